#!/bin/bash
# What the native program costs: while nothing changes, its wakeups
# (voluntary context switches, all threads) and CPU time beside those of a
# loop that only waits 5 ms at a time, both over the same 30 s, and its
# peak resident memory; then how soon it reads the files after a power
# supply's uevent. The battery is simulated (a tmpfs over
# /sys/class/power_supply in private namespaces, so root only: the uevents
# stay in a network namespace of the benchmark's own) and the sound goes to
# ALSA's null device.
#   cost.sh PROGRAM BARE_WAIT_LOOP UEVENT_REACTION
set -eu
program=$1 bare=$2 reaction=$3 seconds=30 warm_up=3 changes=${VOLTIPHON_BENCH_CHANGES:-250}

if [ "$(id -u)" != 0 ]; then
    echo "bench-linux: needs root, for private namespaces with a simulated battery" >&2
    exit 1
fi
if [ -z "${VOLTIPHON_BENCH_NAMESPACE:-}" ]; then
    # A user namespace of its own keeps the machine's uevents out of the
    # network namespace: the program hears none of them.
    exec env VOLTIPHON_BENCH_NAMESPACE=1 unshare -U --map-root-user -m -n --propagation private "$0" "$@"
fi

. "$(dirname "$(readlink -f "$0")")/simulated_battery.sh"
simulated_battery voltiphon-bench

# Both on the same CPU, so that they wake in the same surroundings (idle
# states, caches, other work) and the figures do not drift apart by chance.
cpu_number=$(($(nproc) - 1))
home=$(mktemp -d)
printf 'pcm.!default { type null }\n' >"$home/.asoundrc"
# No speech service started for it: the embedded voice, as without one.
mkdir -p "$home/.config/speech-dispatcher"
echo DisableAutoSpawn >"$home/.config/speech-dispatcher/speechd.conf"
export HOME=$home XDG_RUNTIME_DIR=$home PULSE_SERVER=unix:$home/no-pulse
taskset -c $cpu_number "$program" </dev/null >"$home/output" 2>&1 &
program_pid=$!
taskset -c $cpu_number "$bare" &
bare_pid=$!
trap 'kill $program_pid $bare_pid 2>/dev/null || true; rm -rf "$home"' EXIT

# Nanoseconds on a CPU, and voluntary context switches, all threads.
cpu() { cat /proc/"$1"/task/*/schedstat | awk '{ ns += $1 } END { print ns }'; }
wakeups() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches:/ { n += $2 } END { print n }'; }

# The greeting and the first announcements are start-up, not the steady cost.
sleep $warm_up
start_program=$(cpu $program_pid) start_bare=$(cpu $bare_pid)
wake_program=$(wakeups $program_pid) wake_bare=$(wakeups $bare_pid)
sleep $seconds
end_program=$(cpu $program_pid) end_bare=$(cpu $bare_pid)
woke_program=$(($(wakeups $program_pid) - wake_program)) woke_bare=$(($(wakeups $bare_pid) - wake_bare))
if ! kill -0 $program_pid 2>/dev/null; then
    echo "bench-linux: the program ended by itself" >&2
    exit 1
fi
peak_kib=$(awk '/^VmHWM:/ { print $2 }' /proc/$program_pid/status)
kill $program_pid $bare_pid; wait $program_pid $bare_pid 2>/dev/null || true

if [ -s "$home/output" ]; then
    echo "bench-linux: the program printed:" >&2
    cat "$home/output" >&2
fi
awk -v p=$((end_program - start_program)) -v b=$((end_bare - start_bare)) -v s=$seconds \
    -v wp=$woke_program -v wb=$woke_bare -v startup=$start_program -v peak=$peak_kib 'BEGIN {
    printf "over %d s on a steady battery:\n", s
    printf "                          voltiphon   bare 5 ms loop   ratio\n"
    printf "  wakeups per second:      %8.2f        %8.1f   %6.3f  (target at most 2)\n", wp / s, wb / s, wp / wb
    printf "  CPU per second:          %8.3f ms     %8.3f ms %6.3f  (target at most 0.1)\n", p / 1e6 / s, b / 1e6 / s, p / b
    printf "  voltiphon peak RSS:      %8.1f MiB (target at most 16)\n", peak / 1024
    printf "  voltiphon start-up CPU:  %8.1f ms (first %d s, not counted)\n", startup / 1e6, '$warm_up'
}'

"$reaction" "$program" "$changes" </dev/null 2>&1 | grep -v '^$' || exit 1
