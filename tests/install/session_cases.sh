# The cases of install_session, run in the booted container with the
# helpers of session_lib.sh: how many copies each kind of session starts
# and leaves behind, and what the journal says.
echo "a graphical session under systemd (the generator's unit of the entry)"
log_in graphical
until_ copies_are 1
settle
check_copies 1 "the generated unit starts one copy"
check "it runs as voltiphon.service" user_ctl is-active -q voltiphon.service
log_out
until_ copies_are 0
echo "a graphical session under systemd whose desktop also runs the entry"
log_in graphical entry
until_ copies_are 1
settle
check_copies 1 "still one copy"
check "nothing failed" [ -z "$(user_ctl --failed --no-legend)" ]
journal=$(journalctl -q -o cat _SYSTEMD_USER_UNIT=voltiphon.service)
echo "its journal:"
printf '%s\n' "$journal" | sed 's/^/    /'
check "the journal's first line says how it speaks" [ "$(printf '%s\n' "$journal" | head -n 1)" = \
    "speaking with the embedded voice: no speech service answers at unix_socket:/run/user/1000/speech-dispatcher/speechd.sock" ]
check "the journal says that no audio output can be opened, and why" \
    sh -c 'printf "%s\n" "$1" | grep -q "^no audio output can be opened: ."' - "$journal"
check "the journal holds no sentence" \
    sh -c '! printf "%s\n" "$1" | grep -qi "started\.\|charging\|battery\|capacity"' - "$journal"
log_out
until_ copies_are 0
check_copies 0 "none left after the session"

echo "a desktop that runs the entry itself, with a user manager"
log_in entry
until_ copies_are 1
settle
check_copies 1 "the entry starts one copy"
check "it runs as voltiphon.service" user_ctl is-active -q voltiphon.service
log_out
until_ copies_are 0

echo "masked by the user (systemctl --user mask)"
log_in mask graphical entry
settle
check_copies 0 "no copy in a session that runs the entry and the generator's unit"
check "and nothing failed" [ -z "$(user_ctl --failed --no-legend)" ]
log_out
check_copies 0 "none after the session"
echo "masked for everyone (systemctl --global mask)"
log_in unmask
log_out
systemctl --global mask voltiphon.service
log_in graphical entry
settle
check_copies 0 "no copy"
log_out
check_copies 0 "none after the session"
systemctl --global unmask voltiphon.service

echo "the unit ends after exit codes 0 and 1, for good"
log_in
mount -t tmpfs none /sys/class/power_supply # no battery
user_ctl start voltiphon.service || true
until_ sh -c '[ "$(XDG_RUNTIME_DIR=/run/user/1000 runuser -u user -- systemctl --user show -p ActiveState,SubState --value voltiphon.service | tr "\n" " ")" = "inactive dead " ]'
check "without a battery: ended, not restarted" [ "$(user_ctl show -p NRestarts --value voltiphon.service)" = 0 ]
umount /sys/class/power_supply
voices=$(dirname "$(find /usr/lib -name espeak-ng-data -type d | head -n 1)")/espeak-ng-data
mount -t tmpfs none "$voices" # no voice
user_ctl reset-failed voltiphon.service 2>/dev/null || true
user_ctl start voltiphon.service || true
until_ sh -c '[ "$(XDG_RUNTIME_DIR=/run/user/1000 runuser -u user -- systemctl --user show -p ActiveState --value voltiphon.service)" = failed ]'
check "without a voice: failed, not restarted" [ "$(user_ctl show -p NRestarts --value voltiphon.service)" = 0 ]
umount "$voices"
user_ctl reset-failed voltiphon.service 2>/dev/null || true
log_out

echo "a speech service the program started that never answers"
# A stand-in of speech-dispatcher --spawn, which returns once it has left a
# server running in a session of its own with the arguments it was given,
# as the real one does, here one that never answers: the program gives it
# up and ends it, and speaks with the embedded voice.
printf '#!/bin/sh\necho $$ >/tmp/spawned.new\nmv /tmp/spawned.new /tmp/spawned\nsleep 300\n' \
    >/usr/local/bin/stand-in-server
cat >/usr/bin/speech-dispatcher <<'EOT'
#!/bin/sh
[ "$1" = --spawn ] || exit 0
setsid /usr/local/bin/stand-in-server "$@" </dev/null >/dev/null 2>&1 &
until [ -s /tmp/spawned ]; do sleep 0.05; done
EOT
chmod 755 /usr/local/bin/stand-in-server
chmod 755 /usr/bin/speech-dispatcher
rm -f /tmp/spawned
log_in graphical
until_ copies_are 1
check "the program started the service" until_ [ -s /tmp/spawned ]
check "and ended it, as it never answered" until_ sh -c '! kill -0 "$(cat /tmp/spawned)" 2>/dev/null'
check_copies 1 "the copy runs on"
check "the unit's stop is short" timeout 10 runuser -u user -- env XDG_RUNTIME_DIR=/run/user/1000 \
    systemctl --user stop voltiphon.service
until_ copies_are 0
journalctl -q -o cat _SYSTEMD_USER_UNIT=voltiphon.service | tail -n 3 | sed 's/^/    /'
kill -9 "-$(cat /tmp/spawned)" 2>/dev/null
rm /usr/bin/speech-dispatcher /usr/local/bin/stand-in-server
log_out

echo "a login without a user manager"
systemctl mask user@1000.service
log_in entry
until_ copies_are 1
check_copies 1 "the entry starts the program itself"
log_out
until_ copies_are 0
check_copies 0 "no copy after the logout"
log_in entry
until_ copies_are 1
sleep 1
check_copies 1 "one copy at the next login"
check "it printed nothing where the desktop keeps its output" [ ! -s "/results/desktop.$login" ]
log_out
until_ copies_are 0
# Nothing to ask, but a mask in the folders the manager would read.
systemctl --global mask voltiphon.service
log_in entry
sleep 1
check_copies 0 "no copy where it is masked for everyone"
log_out
systemctl --global unmask voltiphon.service
runuser -u user -- sh -c 'mkdir -p ~/.config/systemd/user && ln -s /dev/null ~/.config/systemd/user/voltiphon.service'
log_in entry
sleep 1
check_copies 0 "no copy where the user masked it"
log_out
rm ~user/.config/systemd/user/voltiphon.service
systemctl unmask user@1000.service

echo "a copy under the unit, the package removed while it runs"
log_in graphical
until_ copies_are 1
settle
other="$su $session $desktop"
log_in # a second login keeps the user manager
dpkg -r voltiphon >/dev/null
user_ctl daemon-reload
kept="$su $session $desktop"
read -r su session desktop <<EOT
$other
EOT
log_out
until_ copies_are 0
check_copies 0 "the copy ends with its graphical session"
check "and says so in the journal" sh -c 'journalctl -q -o cat _SYSTEMD_USER_UNIT=voltiphon.service |
    tail -n 1 | grep -qx "login session $1 ended: ending"' - "$session"
echo "the next login after the removal"
log_in graphical entry
settle
check_copies 0 "no copy"
check "nothing failed" [ -z "$(user_ctl --failed --no-legend)" ]
check "the desktop ran nothing that failed" [ ! -s "/results/desktop.$login" ]
log_out
read -r su session desktop <<EOT
$kept
EOT
log_out
