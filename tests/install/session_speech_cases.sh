# The cases of install_session_speech, run in the booted container with the
# helpers of session_lib.sh and Debian's own speech-dispatcher installed
# (its espeak-ng module and its configuration, which plays through
# PulseAudio): a machine without a sound server, where that server accepts
# every message and never plays one; and, last, a user who set it to play
# through ALSA, so that the server the program starts plays and is kept.
#
# ALSA's default output is a file, where what the embedded voice plays is
# heard; "service" another, for a speech-dispatcher told to play through
# ALSA there (the last case).
cat >/etc/asound.conf <<'EOT'
pcm.!default { type file; slave.pcm "null"; file "/tmp/heard.raw"; format "raw" }
pcm.service { type file; slave.pcm "null"; file "/tmp/service.raw"; format "raw" }
EOT
systemctl disable --now speech-dispatcherd.service >/dev/null 2>&1
# heard [FILE]: more than a moment of sound in what the embedded voice (or
# the server, in FILE) played.
heard() { [ -f "${1:-/tmp/heard.raw}" ] && [ "$(tr -d '\000' <"${1:-/tmp/heard.raw}" | wc -c)" -gt 8000 ]; }
# The speech-dispatcher processes running: servers and their output modules.
servers() {
    n=0
    for comm in /proc/[0-9]*/comm; do
        case $(cat "$comm" 2>/dev/null) in speech-dispatch* | sd_*) n=$((n + 1)) ;; esac
    done
    echo $n
}
no_servers() { [ "$(servers)" -eq 0 ]; }
# The speech-dispatcher running (the server alone, not its modules).
server_pid() {
    for comm in /proc/[0-9]*/comm; do
        [ "$(cat "$comm" 2>/dev/null)" != speech-dispatch ] || { pid=${comm#/proc/} && echo "${pid%/comm}"; }
    done
}
end_servers() {
    for comm in /proc/[0-9]*/comm; do
        case $(cat "$comm" 2>/dev/null) in speech-dispatch* | sd_*) pid=${comm#/proc/} && kill -9 "${pid%/comm}" ;; esac
    done 2>/dev/null
    until_ no_servers
}
# within SECONDS COMMAND...: COMMAND comes true within SECONDS.
within() {
    tries=$(($1 * 10))
    shift
    until "$@"; do tries=$((tries - 1)); [ $tries -gt 0 ] || return 1; sleep 0.1; done
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# gone_within MS WHAT: the login's desktop ended as a logout ends it (its
# target left as it is), and every copy gone within MS milliseconds.
gone_within() {
    start=$(now_ms)
    kill "$desktop"
    until_ copies_are 0
    took=$(($(now_ms) - start))
    check "$2: the copy gone within $1 ms of the logout (it took $took ms)" [ "$took" -le "$1" ]
    check_copies 0 "$2: none left"
}

echo "no sound server: the server the program started cannot play"
rm -f /tmp/heard.raw
log_in graphical
until_ copies_are 1
check "the greeting is heard through the embedded voice" until_ heard
check "the program ended the server it started" until_ no_servers
log_out
sleep 15
check "no speech-dispatcher 15 s after the program ended" no_servers
end_servers

echo "a logout in the middle of a sentence waiting for another client's server, without a user manager"
systemctl mask user@1000.service
log_in speech entry
until_ copies_are 1
sleep 3 # the greeting sent, and waiting for its end
gone_within 2000 "without a user manager"
end_servers # (the desktop's, which holds its session)
log_out
systemctl unmask user@1000.service

echo "a logout in the middle of a sentence waiting for another client's server, with a user manager"
log_in speech graphical
until_ copies_are 1
settle
other="$su $session $desktop"
log_in # a second login keeps the user manager, and the graphical session's target
kept="$su $session $desktop"
read -r su session desktop <<EOT
$other
EOT
sleep 3
gone_within 2000 "with a user manager"
end_servers
log_out
read -r su session desktop <<EOT
$kept
EOT
log_out

echo "the package removed while a copy and a server it started run"
log_in graphical
until_ copies_are 1
settle
other="$su $session $desktop"
log_in # a second login keeps the user manager
kept="$su $session $desktop"
sleep 3
dpkg -r voltiphon >/dev/null
user_ctl daemon-reload
read -r su session desktop <<EOT
$other
EOT
log_out
# (systemd's own bound on a stop is 90 s)
check "the unit's stop is short: 10 s at most" within 10 sh -c '! runuser -u user -- \
    env XDG_RUNTIME_DIR=/run/user/1000 systemctl --user is-active -q voltiphon.service'
dpkg -i /usr/local/lib/session-test/voltiphon.deb >/dev/null
user_ctl daemon-reload
log_in graphical
check "the next login starts a copy" until_ copies_are 1
log_out
read -r su session desktop <<EOT
$kept
EOT
log_out
end_servers

echo "the package removed while a copy and a server it started that plays run"
# The user's own configuration: ALSA (no sound server needed), and an idle
# timeout as long as a screen reader's connection would keep the server.
mkdir -p /home/user/.config/speech-dispatcher
{ cat /etc/speech-dispatcher/speechd.conf; printf 'AudioOutputMethod "alsa"\nAudioALSADevice "service"\nTimeout 60\n'; } \
    >/home/user/.config/speech-dispatcher/speechd.conf
chown -R user:user /home/user/.config
rm -f /tmp/heard.raw /tmp/service.raw
log_in graphical
until_ copies_are 1
settle
copy=$(pidof voltiphon)
check "the greeting is heard through the speech service" until_ heard /tmp/service.raw
server=$(server_pid)
check "the program kept the server it started" [ -n "$server" ]
# Every process of the server (its modules too) in a scope of the user's
# manager, none in the unit's control group.
in_scope() {
    [ -n "$server" ] || return 1
    for comm in /proc/[0-9]*/comm; do
        case $(cat "$comm" 2>/dev/null) in speech-dispatch* | sd_*) ;; *) continue ;; esac
        group=$(sed -n 's/^0:://p' "${comm%/comm}/cgroup")
        case $group in
            /user.slice/user-1000.slice/user@1000.service/*/run-*.scope | \
                /user.slice/user-1000.slice/user@1000.service/run-*.scope) ;;
            *) pid=${comm#/proc/} && echo "      $(cat "$comm") ${pid%/comm} in $group" && return 1 ;;
        esac
    done
}
check "the server and its modules run in a scope of their own, outside the unit" in_scope
check "the program says in the journal that it speaks through the service" sh -c \
    'journalctl -q -o cat _PID="$1" | grep -q "^speaking through the speech service at "' - "$copy"
dpkg -r voltiphon >/dev/null
user_ctl daemon-reload
# (systemd has forgotten the unit's settings: its stop kills the whole group)
check "after the removal the unit is not found" sh -c '[ "$(runuser -u user -- env XDG_RUNTIME_DIR=/run/user/1000 \
    systemctl --user show -p LoadState --value voltiphon.service)" = not-found ]'
start=$(now_ms)
user_ctl stop voltiphon.service 2>/dev/null
took=$(($(now_ms) - start))
# (systemd's own bound on a stop is 90 s)
check "after the removal the unit's stop is short: 10 s at most (it took $took ms)" [ "$took" -le 10000 ]
running() { kill -0 "${server:-0}" 2>/dev/null; }
check "the stop left the server running" running
# (emptied, not removed: a module may hold it open)
: >/tmp/service.raw
# Another client (a screen reader, say) speaks through the same server.
speaks_through_it() {
    timeout 20 runuser -u user -- env XDG_RUNTIME_DIR=/run/user/1000 spd-say -w "still here" &&
        heard /tmp/service.raw && [ "$(server_pid)" = "$server" ]
}
check "and another client speaks through it" speaks_through_it
silent() { ! heard; }
check "the embedded voice said nothing meanwhile" silent
log_out
dpkg -i /usr/local/lib/session-test/voltiphon.deb >/dev/null
log_in graphical
check "the next login starts a copy" until_ copies_are 1
log_out
rm -r /home/user/.config/speech-dispatcher
end_servers
