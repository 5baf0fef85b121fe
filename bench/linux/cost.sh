#!/bin/bash
# What the native program costs while nothing changes: its CPU time beside
# that of a loop that only waits 5 ms at a time, both over the same 30 s,
# and its peak resident memory. The battery is simulated (a tmpfs over
# /sys/class/power_supply in a private mount namespace, so root only) and
# the sound goes to ALSA's null device.
#   cost.sh PROGRAM BARE_WAIT_LOOP
set -eu
program=$1 bare=$2 seconds=30 warm_up=3

if [ "$(id -u)" != 0 ]; then
    echo "bench-linux: needs root, for a private mount namespace with a simulated battery" >&2
    exit 1
fi
if [ -z "${VOLTIPHON_BENCH_NAMESPACE:-}" ]; then
    exec env VOLTIPHON_BENCH_NAMESPACE=1 unshare -m --propagation private "$0" "$@"
fi

supplies=/sys/class/power_supply
mount -t tmpfs voltiphon-bench "$supplies"
mkdir "$supplies/AC" "$supplies/BAT0"
echo Mains >"$supplies/AC/type"
echo 0 >"$supplies/AC/online"
echo Battery >"$supplies/BAT0/type"
echo 1 >"$supplies/BAT0/present"
echo Discharging >"$supplies/BAT0/status"
echo 60 >"$supplies/BAT0/capacity"

# Both on the same CPU, so that they wake in the same surroundings (idle
# states, caches, other work) and the figures do not drift apart by chance.
cpu_number=$(($(nproc) - 1))
home=$(mktemp -d)
printf 'pcm.!default { type null }\n' >"$home/.asoundrc"
HOME=$home XDG_RUNTIME_DIR=$home PULSE_SERVER=unix:$home/no-pulse taskset -c $cpu_number "$program" </dev/null >"$home/output" 2>&1 &
program_pid=$!
taskset -c $cpu_number "$bare" &
bare_pid=$!
trap 'kill $program_pid $bare_pid 2>/dev/null; rm -rf "$home"' EXIT

# Nanoseconds on a CPU, all threads.
cpu() { cat /proc/"$1"/task/*/schedstat | awk '{ ns += $1 } END { print ns }'; }

# The greeting and the first announcements are start-up, not the steady cost.
sleep $warm_up
start_program=$(cpu $program_pid) start_bare=$(cpu $bare_pid)
sleep $seconds
end_program=$(cpu $program_pid) end_bare=$(cpu $bare_pid)
if ! kill -0 $program_pid 2>/dev/null; then
    echo "bench-linux: the program ended by itself" >&2
    exit 1
fi
peak_kib=$(awk '/^VmHWM:/ { print $2 }' /proc/$program_pid/status)

if [ -s "$home/output" ]; then
    echo "bench-linux: the program printed:" >&2
    cat "$home/output" >&2
fi
awk -v p=$((end_program - start_program)) -v b=$((end_bare - start_bare)) -v s=$seconds \
    -v startup=$start_program -v peak=$peak_kib 'BEGIN {
    printf "over %d s of polling with a 5 ms wait:\n", s
    printf "  voltiphon CPU time:        %8.1f ms\n", p / 1e6
    printf "  bare 5 ms wait loop CPU:   %8.1f ms\n", b / 1e6
    printf "  ratio:                     %8.2f  (target at most 1.5)\n", p / b
    printf "  voltiphon peak RSS:        %8.1f MiB (target at most 16)\n", peak / 1024
    printf "  voltiphon start-up CPU:    %8.1f ms (first %d s, not in the ratio)\n", startup / 1e6, '$warm_up'
}'
