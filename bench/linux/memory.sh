#!/bin/bash
# What the native program holds in memory, speaking through a private
# speech-dispatcher and through the embedded voice; what it holds after many
# reconnections to a service that is killed and started again; and what a
# speech-dispatcher of the user's own configuration costs while it idles
# beside the program, and how soon it ends by itself once no client is
# connected. The battery is simulated (a tmpfs over /sys/class/power_supply
# in a private mount namespace, so root only); all sound goes to ALSA's null
# device. It prints figures; it is not a test.
#   memory.sh PROGRAM
# VOLTIPHON_BENCH_RECONNECTIONS (default 40) and VOLTIPHON_BENCH_IDLE_SECONDS
# (default 60) set the number of reconnections and the idle span.
set -eu
program=$1 reconnections=${VOLTIPHON_BENCH_RECONNECTIONS:-40} idle_seconds=${VOLTIPHON_BENCH_IDLE_SECONDS:-60}

if [ "$(id -u)" != 0 ]; then
    echo "bench-linux-memory: needs root, for a private mount namespace with a simulated battery" >&2
    exit 1
fi
if [ -z "${VOLTIPHON_BENCH_NAMESPACE:-}" ]; then
    exec env VOLTIPHON_BENCH_NAMESPACE=1 unshare -m --propagation private "$0" "$@"
fi

. "$(dirname "$(readlink -f "$0")")/simulated_battery.sh"
simulated_battery voltiphon-bench

home=$(mktemp -d)
program_pid= server_pid=
# The server and the output modules it started and that still run.
server_processes() {
    [ -n "$server_pid" ] || return 0
    for p in $server_pid $(cat /proc/$server_pid/task/*/children 2>/dev/null); do
        awk '/^State:/ { exit $2 == "Z" }' /proc/$p/status 2>/dev/null && echo $p
    done
}
stop_server() {
    [ -n "$server_pid" ] || return 0
    kill -9 $(server_processes) 2>/dev/null || true
    wait $server_pid 2>/dev/null || true
    server_pid=
}
stop_program() {
    [ -n "$program_pid" ] || return 0
    kill $program_pid 2>/dev/null || true
    wait $program_pid 2>/dev/null || true
    program_pid=
}
trap 'stop_program; stop_server; [ -n "${VOLTIPHON_BENCH_KEEP:-}" ] || rm -rf "$home"' EXIT
printf 'pcm.!default { type null }\n' >"$home/.asoundrc"
mkdir -p "$home/private/modules" "$home/run"
socket=$home/private/speechd.sock
cp /etc/speech-dispatcher/modules/espeak-ng.conf "$home/private/modules/"
cat >"$home/private/speechd.conf" <<EOF
CommunicationMethod "unix_socket"
SocketPath "$socket"
LogLevel 5
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule "espeak-ng"
Timeout 0
EOF
export HOME=$home XDG_RUNTIME_DIR=$home/run PULSE_SERVER=unix:$home/no-pulse

# until SECONDS COMMAND...: true once the command succeeds, false past the time.
until_true() {
    local tries=$(($1 * 20))
    shift
    for _ in $(seq $tries); do "$@" && return 0; sleep 0.05; done
    return 1
}
queued() { cat "$home/log/speech-dispatcher.log" 2>/dev/null | grep -c 'Queueing message' || true; }
more_queued_than() { [ "$(queued)" -gt "$1" ]; }

# start_server CONFIG_DIR: a server with a fresh log.
start_server() {
    rm -rf "$home/log" "$socket"
    mkdir "$home/log"
    speech-dispatcher -s -C "$1" -L "$home/log" >/dev/null 2>&1 &
    server_pid=$!
    # It makes its socket before it answers on it.
    until_true 10 grep -q 'waiting for clients' "$home/log/speech-dispatcher.log" 2>/dev/null ||
        { echo "bench-linux-memory: the server did not start" >&2; exit 1; }
}
start_program() {
    SPEECHD_ADDRESS=unix_socket:$1 "$program" </dev/null >"$home/output" 2>&1 &
    program_pid=$!
}
power=0
toggle_power() { power=$((1 - power)); echo $power >"$supplies/AC/online"; }

# figures PID: what a process holds, from /proc.
figures() {
    awk '/^Pss:/ { pss = $2 } /^Private_Dirty:/ { dirty = $2 } END { printf "PSS %5.2f MiB  private dirty %5.2f MiB  ", pss / 1024, dirty / 1024 }' \
        /proc/$1/smaps_rollup
    awk '/^VmRSS:/ { rss = $2 } /^VmSize:/ { size = $2 } /^Threads:/ { threads = $2 } END {
        printf "RSS %5.2f MiB  VmSize %6.1f MiB  %2d threads  ", rss / 1024, size / 1024, threads }' /proc/$1/status
    echo "$(wc -l </proc/$1/maps) mappings  $(ls /proc/$1/fd | wc -l) fds"
}

# mappings PID: with VOLTIPHON_BENCH_MAPPINGS set, where its private dirty
# memory is, the largest first.
mappings() {
    [ -n "${VOLTIPHON_BENCH_MAPPINGS:-}" ] || return 0
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anonymous " $1 "]" } /^Private_Dirty:/ && $2 > 0 { kib[name] += $2 }
        END { for (n in kib) printf "      %6d KiB  %s\n", kib[n], n }' /proc/$1/smaps | sort -rn | head -n 12
}

echo "the program's memory, 2 s after its greeting:"
start_server "$home/private"
start_program "$socket"
until_true 10 more_queued_than 0 || { echo "bench-linux-memory: the greeting never reached the service" >&2; exit 1; }
sleep 2
echo "  through speech-dispatcher: $(figures $program_pid)"
mappings $program_pid
toggle_power
until_true 5 more_queued_than 1 || true
sleep 0.3
echo "    ... while it speaks:     $(figures $program_pid)"
stop_program

start_program /nonexistent/speechd.sock
sleep 3
echo "  embedded voice:            $(figures $program_pid)"
mappings $program_pid
stop_program

# A server killed and started again, each time: the program's next sentence
# finds the connection cut, the embedded voice says it, and the one after
# connects to the new server.
echo "after reconnections to a server killed and started again:"
start_program "$socket"
until_true 10 more_queued_than 0 || { echo "bench-linux-memory: the greeting never reached the service" >&2; exit 1; }
sleep 1
for cycle in $(seq $reconnections); do
    stop_server
    start_server "$home/private"
    for _ in $(seq 20); do
        toggle_power
        until_true 2 more_queued_than 0 && break
    done
    more_queued_than 0 || { echo "bench-linux-memory: no reconnection in cycle $cycle" >&2; exit 1; }
    if [ $cycle = 10 ] || [ $cycle = $reconnections ]; then
        sleep 1.5
        printf "  %5d: %s\n" $cycle "$(figures $program_pid)"
    fi
done
stop_program
stop_server

# The user's own configuration, as speech-dispatcher's autospawn starts it
# (every installed module), but for the sound and the socket.
cp -r /etc/speech-dispatcher "$home/user"
cat >>"$home/user/speechd.conf" <<EOF
SocketPath "$socket"
LogLevel 5
AudioOutputMethod "alsa"
AudioALSADevice "null"
EOF
default_timeout=$(sed -n 's/^[[:space:]]*Timeout[[:space:]]\+\([0-9]\+\).*/\1/p' /etc/speech-dispatcher/speechd.conf)
cpu() { for p in "$@"; do cat /proc/$p/task/*/schedstat; done 2>/dev/null | awk '{ ns += $1 } END { print ns + 0 }'; }
wakeups() {
    for p in "$@"; do cat /proc/$p/task/*/status; done 2>/dev/null |
        awk '/^voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}
memory() {
    for p in "$@"; do cat /proc/$p/smaps_rollup; done 2>/dev/null |
        awk '/^Rss:/ { rss += $2 } /^Pss:/ { pss += $2 } /^Private_Dirty:/ { dirty += $2 } END {
        printf "PSS %5.1f MiB  private dirty %5.1f MiB  RSS %5.1f MiB", pss / 1024, dirty / 1024, rss / 1024 }'
}
echo "a speech-dispatcher of the user's configuration (Timeout ${default_timeout:-not set, the built-in default}), idle beside the program over $idle_seconds s:"
began=$(date +%s.%N)
start_server "$home/user"
awk -v t="$(echo "$(date +%s.%N) - $began" | bc)" -v c=$(cpu $(server_processes)) 'BEGIN {
    printf "  its start: %.2f s until it answers, %.0f ms CPU of the processes that still run\n", t, c / 1e6 }'
start_program "$socket"
until_true 10 more_queued_than 0 || { echo "bench-linux-memory: the greeting never reached the service" >&2; exit 1; }
sleep 3
servers=$(server_processes)
cpu_server=$(cpu $servers) wake_server=$(wakeups $servers) cpu_program=$(cpu $program_pid) wake_program=$(wakeups $program_pid)
sleep $idle_seconds
servers=$(server_processes)
awk -v c=$(($(cpu $servers) - cpu_server)) -v w=$(($(wakeups $servers) - wake_server)) -v s=$idle_seconds \
    -v n=$(echo $servers | wc -w) -v m="$(memory $servers)" 'BEGIN {
    printf "  the service (%d processes): %7.1f ms CPU  %5.1f wakeups/s  %s\n", n, c / 1e6, w / s, m }'
awk -v c=$(($(cpu $program_pid) - cpu_program)) -v w=$(($(wakeups $program_pid) - wake_program)) -v s=$idle_seconds \
    -v m="$(memory $program_pid)" 'BEGIN {
    printf "  the program:                %7.1f ms CPU  %5.1f wakeups/s  %s\n", c / 1e6, w / s, m }'
stop_program
left=$(date +%s.%N)
server_gone() { ! awk '/^State:/ { exit $2 == "Z" }' /proc/$server_pid/status 2>/dev/null; }
if until_true 120 server_gone; then
    wait $server_pid 2>/dev/null || true
    server_pid=
    echo "  it ended by itself $(echo "$(date +%s.%N) - $left" | bc | xargs printf %.1f) s after the program left"
else
    echo "  it still ran 120 s after the program left"
fi

if [ -s "$home/output" ]; then
    echo "bench-linux-memory: the program printed:" >&2
    cat "$home/output" >&2
fi
