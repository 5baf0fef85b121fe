# The cases of install_session_speech, run in the booted container with the
# helpers of session_lib.sh and Debian's own speech-dispatcher installed
# (its espeak-ng module and its configuration, which plays through
# PulseAudio): a machine without a sound server, where that server accepts
# every message and never plays one.
#
# ALSA's default output is a file, where what the embedded voice plays is
# heard.
cat >/etc/asound.conf <<'EOT'
pcm.!default { type file; slave.pcm "null"; file "/tmp/heard.raw"; format "raw" }
EOT
systemctl disable --now speech-dispatcherd.service >/dev/null 2>&1
# More than a moment of sound in what the embedded voice played.
heard() { [ -f /tmp/heard.raw ] && [ "$(tr -d '\000' </tmp/heard.raw | wc -c)" -gt 8000 ]; }
# The speech-dispatcher processes running: servers and their output modules.
servers() {
    n=0
    for comm in /proc/[0-9]*/comm; do
        case $(cat "$comm" 2>/dev/null) in speech-dispatch* | sd_*) n=$((n + 1)) ;; esac
    done
    echo $n
}
no_servers() { [ "$(servers)" -eq 0 ]; }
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
