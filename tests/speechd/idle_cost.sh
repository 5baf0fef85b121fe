#!/bin/bash
# What the native program costs while nothing changes, with a speech
# service running for it and without one: wakeups (voluntary context
# switches of all its threads), CPU time, and peak resident memory, over
# the same 30 s on a steady simulated battery (a tmpfs over
# /sys/class/power_supply in a private mount namespace, so root only).
# It prints figures; it is not a test.
#   idle_cost.sh PROGRAM
set -eu
program=$1 seconds=30 warm_up=4

if [ "$(id -u)" != 0 ]; then
    echo "idle_cost: needs root, for a private mount namespace with a simulated battery" >&2
    exit 1
fi
if [ -z "${VOLTIPHON_COST_NAMESPACE:-}" ]; then
    exec env VOLTIPHON_COST_NAMESPACE=1 unshare -m --propagation private "$0" "$@"
fi

. "$(dirname "$(readlink -f "$0")")/../../bench/linux/simulated_battery.sh"
simulated_battery voltiphon-cost

home=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && { kill -9 $server_pid; wait $server_pid; } 2>/dev/null; rm -rf "$home"' EXIT
printf 'pcm.!default { type null }\n' >"$home/.asoundrc"
# No service started for the first run: the user's settings switch that off.
mkdir -p "$home/.config/speech-dispatcher"
echo DisableAutoSpawn >"$home/.config/speech-dispatcher/speechd.conf"
mkdir -p "$home/conf/modules" "$home/run"
cp /etc/speech-dispatcher/modules/espeak-ng.conf "$home/conf/modules/"
cat >"$home/conf/speechd.conf" <<EOF
CommunicationMethod "unix_socket"
SocketPath "$home/conf/speechd.sock"
LogLevel 1
LogDir "$home"
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule "espeak-ng"
Timeout 600
EOF

# Sums over all threads of the process.
cpu() { cat /proc/"$1"/task/*/schedstat | awk '{ ns += $1 } END { print ns }'; }
wakeups() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'; }

# run LABEL: the program for warm-up plus 30 s; prints one line of figures.
run() {
    HOME=$home XDG_RUNTIME_DIR=$home/run PULSE_SERVER=unix:$home/no-pulse \
        SPEECHD_ADDRESS=unix_socket:$home/conf/speechd.sock "$program" </dev/null >"$home/output" 2>&1 &
    local pid=$!
    sleep $warm_up
    local cpu0 wake0 cpu1 wake1 threads
    cpu0=$(cpu $pid) wake0=$(wakeups $pid)
    sleep $seconds
    cpu1=$(cpu $pid) wake1=$(wakeups $pid)
    threads=$(ls /proc/$pid/task | wc -l)
    awk -v label="$1" -v c=$((cpu1 - cpu0)) -v w=$((wake1 - wake0)) -v s=$seconds -v t=$threads \
        -v peak="$(awk '/^VmHWM:/ { print $2 }' /proc/$pid/status)" 'BEGIN {
        printf "  %-22s %7.1f ms CPU  %6d wakeups (%5.1f/s)  %2d threads  peak RSS %5.1f MiB\n",
            label, c / 1e6, w, w / s, t, peak / 1024 }'
    kill $pid
    wait $pid 2>/dev/null || true
    if [ -s "$home/output" ]; then
        echo "idle_cost: the program printed:" >&2
        cat "$home/output" >&2
    fi
}

echo "over $seconds s of a steady battery, after $warm_up s of start-up:"
run "embedded voice only"
HOME=$home XDG_RUNTIME_DIR=$home/run speech-dispatcher -s -t 600 -C "$home/conf" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -S "$home/conf/speechd.sock" ] && break; sleep 0.05; done
run "through speechd"
