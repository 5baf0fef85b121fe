#!/bin/sh
# The Debian package in a booted clean Debian system (systemd-nspawn -b, with
# systemd, logind and a user manager that pam_systemd starts at each login):
# how many copies each kind of session starts and leaves behind.
#
# A login is `su -l user` from a service in the container, a real logind
# session; its shell is a stand-in desktop (session.desktop below), which
# runs the autostart entry as a desktop does (skipped when its TryExec is
# missing) and/or starts the graphical session as a desktop under systemd
# does (a target bound to graphical-session.target that wants
# xdg-desktop-autostart.target, whose units systemd's generator made of the
# entry). The program runs on a simulated battery; the container has no
# sound.
#
# usage: session_test.sh voltiphon_VERSION_amd64.deb
#
# Needs root and systemd-nspawn; exits 77 (skipped) without.
set -eu
deb=${1:?usage: session_test.sh PACKAGE.deb}
here=$(dirname "$(readlink -f "$0")")

# In the container, as its service at boot: the cases.
if [ "$deb" = --in-container ]; then
    exec >/results/log 2>&1
    # Every case runs and says how it went; the container powers off at the end, whatever happened.
    set +e
    trap 'echo "${failed:-1}" >/results/failed; systemctl poweroff' EXIT
    failed=0
    check() { # check DESCRIPTION COMMAND...
        what=$1; shift
        if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=$((failed + 1)); fi
    }
    copies() {
        n=0
        for comm in /proc/[0-9]*/comm; do [ "$(cat "$comm" 2>/dev/null)" = voltiphon ] && n=$((n + 1)); done
        echo $n
    }
    # Waits until COMMAND succeeds: a login, a logout or a unit takes a
    # second or two; only a fault takes the 30 s.
    until_() { tries=0; until "$@"; do tries=$((tries + 1)); [ $tries -le 300 ] || return 1; sleep 0.1; done; }
    copies_are() { [ "$(copies)" -eq "$1" ]; }
    # check_copies N DESCRIPTION: and where any copies run, when they are not N.
    check_copies() {
        want=$1; shift
        check "$*" copies_are "$want"
        copies_are "$want" || for pid in $(pidof voltiphon); do
            echo "      copy $pid in $(tail -n 1 "/proc/$pid/cgroup"), from $(tr '\0' ' ' <"/proc/$pid/cmdline")"
        done
    }
    user_ctl() { runuser -u user -- env XDG_RUNTIME_DIR=/run/user/1000 systemctl --user "$@"; }
    # Nothing left queued in the user manager, and the entry's generated unit done.
    settled() {
        user_ctl list-jobs 2>/dev/null | grep -q "No jobs running" &&
            ! user_ctl is-active -q app-voltiphon@autostart.service 2>/dev/null
    }
    login=0
    # login STEP...: logs user in; the desktop does the steps, then waits.
    # A graphical login is of the type a display manager gives it, which
    # pam_systemd takes from XDG_SESSION_TYPE: logind's "display" session.
    log_in() {
        login=$((login + 1))
        rm -f /tmp/desktop-ready
        case " $* " in *" graphical "*) type=wayland ;; *) type=tty ;; esac
        XDG_SESSION_TYPE=$type su -l user -c "/usr/local/bin/session.desktop $*" >"/results/desktop.$login" 2>&1 &
        su=$!
        session=none desktop=none runtime=none
        until_ [ -e /tmp/desktop-ready ] && read -r session desktop runtime </tmp/desktop-ready
        # A real login every time: a logind session of its own and its
        # runtime folder, or the cases after it count nothing worth knowing.
        if [ "$runtime" != /run/user/1000 ]; then
            echo "FAIL  login $login got no logind session or runtime folder ($session $desktop $runtime); the journal meanwhile:"
            failed=$((failed + 1))
            journalctl -q --no-pager -o short-monotonic -n 40 | sed 's/^/      /'
        fi
    }
    # Ends the login as a desktop's logout does: the graphical session's
    # target stopped (when it was started), then the desktop; su then
    # closes the session, and logind keeps it closing while any process of
    # it is left.
    log_out() {
        user_ctl stop test-desktop.target 2>/dev/null
        kill "$desktop"
        wait "$su"
        # Gone from logind, not only closing: closing, it still counts as
        # the user's (a process of it left is a fault the checks report).
        until_ sh -c '! loginctl show-session "$1" >/dev/null 2>&1' - "$session" || {
            echo "FAIL  session $session of login $login still there 30 s after its logout:"
            failed=$((failed + 1))
            loginctl show-session "$session" | sed 's/^/      still: /'
        }
        # The last login gone, the user too (user@1000 and the runtime
        # folder stopped): a login made while they are being stopped gets
        # no session and no user manager. The next one starts afresh.
        # logind lets the user go once user@1000 has stopped; the runtime
        # folder's unit stops after it, and a login while it is unmounted
        # gets no XDG_RUNTIME_DIR, so no bus and no user manager.
        # The user's slice is stopped last, once nothing needs it: a
        # session's scope started while that stop is queued fails, and
        # the login with it.
        if [ -z "$(loginctl show-user user -p Sessions --value 2>/dev/null)" ]; then
            until_ sh -c '! loginctl show-user user >/dev/null 2>&1 || exit 1
                for unit in user-runtime-dir@1000.service user-1000.slice; do
                    systemctl show -p ActiveState --value "$unit" | grep -qx "inactive\|failed" || exit 1
                done' || {
                echo "FAIL  the user still there 30 s after logout $login:"
                failed=$((failed + 1))
                { loginctl show-user user; systemctl status --no-pager user@1000.service user-runtime-dir@1000.service \
                    user-1000.slice; systemctl list-jobs; } 2>&1 | sed 's/^/      still: /'
            }
        fi
        # Every copy ends with its login: a copy left would be counted in the next case.
        until_ copies_are 0 || { check_copies 0 "no copy 30 s after logout $login"; }
    }
    settle() { until_ settled && sleep 0.5; }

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

    echo "a speech service the program started outlives the unit's stop"
    # A stand-in of speech-dispatcher --spawn, which leaves a server
    # running in the background, here one that never answers.
    cp /bin/sleep /usr/local/bin/stand-in-server
    printf '#!/bin/sh\n[ "$1" != --spawn ] || setsid stand-in-server 300 </dev/null >/dev/null 2>&1 &\n' \
        >/usr/bin/speech-dispatcher
    chmod 755 /usr/bin/speech-dispatcher
    log_in graphical
    until_ copies_are 1
    check "the program started the service" until_ pidof -q stand-in-server
    user_ctl stop voltiphon.service
    until_ copies_are 0
    check "the service runs on after the unit's stop" pidof -q stand-in-server
    pkill -x stand-in-server 2>/dev/null || kill $(pidof stand-in-server) 2>/dev/null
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

    echo "$failed failed checks"
    exit
fi

# The part that prepares the clean system (with CLEAN_ROOT and CLEAN_CACHE
# from clean_system.sh) and boots it.
if [ "$deb" = --inside ]; then
    root=$CLEAN_ROOT deb=$2 work=$(dirname "$CLEAN_ROOT")
    cp "$deb" "$root/tmp/voltiphon.deb"
    flock "$CLEAN_CACHE/lock" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive sh -c 'apt-get -q update >/dev/null &&
            apt-get -q -y --no-install-recommends install systemd systemd-sysv dbus-user-session libpam-systemd \
                /tmp/voltiphon.deb >/dev/null 2>&1' || { echo "cannot install the packages in the clean system"; exit 1; }
    chroot "$root" useradd -m user
    install -m 755 "$here/session_test.sh" "$root/usr/local/bin/session-test"
    install -m 755 "$here/session.desktop" "$root/usr/local/bin/session.desktop"
    cat >"$root/etc/systemd/user/test-desktop.target" <<'EOT'
[Unit]
Description=The test's desktop session, as a desktop under systemd starts it
BindsTo=graphical-session.target
Wants=xdg-desktop-autostart.target
EOT
    cat >"$root/etc/systemd/system/session-test.service" <<'EOT'
[Unit]
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/usr/local/bin/session-test --in-container
[Install]
WantedBy=multi-user.target
EOT
    chroot "$root" systemctl enable session-test.service >/dev/null 2>&1
    # The user manager goes as soon as the last login does.
    mkdir -p "$root/etc/systemd/logind.conf.d"
    printf '[Login]\nUserStopDelaySec=0\n' >"$root/etc/systemd/logind.conf.d/test.conf"
    # A laptop's battery in files, on line power.
    mkdir -p "$work/supplies/AC" "$work/supplies/BAT0" "$work/results"
    echo Mains >"$work/supplies/AC/type"
    echo 1 >"$work/supplies/AC/online"
    echo Battery >"$work/supplies/BAT0/type"
    echo "Not charging" >"$work/supplies/BAT0/status"
    echo 80 >"$work/supplies/BAT0/capacity"
    # nspawn mounts its own.
    umount "$root/var/cache/apt/archives" "$root/proc" "$root/sys"
    umount -R "$root/dev"
    # The container's systemd takes the control group nspawn runs in as its
    # own root: a group of this run's own, so that two runs side by side (or
    # a run beside another container) share none, and none of it is left.
    own=
    for hierarchy in $(findmnt -rn -t cgroup2 -o TARGET) $(findmnt -rn -t cgroup -O name=systemd -o TARGET); do
        case $(findmnt -rn -o FSTYPE "$hierarchy") in cgroup2) key= ;; *) key=name=systemd ;; esac
        parent=$hierarchy$(awk -F: -v key="$key" '$2 == key { print $3; exit }' /proc/self/cgroup)
        parent=${parent%/}
        # (other runs' groups come and go)
        groups() { ls "$1" | grep -v '^voltiphon-session-'; }
        groups "$parent" >"$work/groups$(echo "$parent" | tr / _)"
        mkdir "$parent/voltiphon-session-$$" && echo $$ >"$parent/voltiphon-session-$$/cgroup.procs" &&
            own="$own $parent"
    done
    [ -n "$own" ] || { echo "cannot make a control group of the test's own"; exit 1; }
    leave_groups() {
        for parent in $own; do
            echo $$ >"$parent/cgroup.procs"
            find "$parent/voltiphon-session-$$" -depth -type d -exec rmdir {} + 2>/dev/null
        done
    }
    trap leave_groups EXIT
    rc=0
    timeout 900 systemd-nspawn -q -D "$root" -b --register=no --keep-unit --machine="voltiphon-$$" \
        --bind-ro="$work/supplies:/sys/class/power_supply" --bind="$work/results:/results" \
        </dev/null >"$work/console" 2>&1 || rc=$?
    cat "$work/results/log" 2>/dev/null || { echo "the container ran no test (nspawn exited $rc):"; tail -n 30 "$work/console"; }
    [ "$rc" -ne 124 ] || echo "the container was still running after 15 minutes"
    leave_groups
    trap - EXIT
    left=
    for parent in $own; do
        [ ! -e "$parent/voltiphon-session-$$" ] || left="$left $parent/voltiphon-session-$$"
        for group in $(groups "$parent" | comm -13 "$work/groups$(echo "$parent" | tr / _)" -); do
            left="$left $parent/$group"
        done
    done
    [ -z "$left" ] || { echo "FAIL  the container left control groups:$left"; exit 1; }
    [ "$(cat "$work/results/failed" 2>/dev/null)" = 0 ] && exit
    for desktop in "$work"/results/desktop.*; do
        [ ! -s "$desktop" ] || { echo "the stand-in desktop of login ${desktop##*.} printed:"; cat "$desktop"; }
    done
    exit 1
    exit
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: booting a container needs root"
    exit 77
fi
command -v systemd-nspawn >/dev/null || { echo "SKIP: no systemd-nspawn (apt-get install systemd-container)"; exit 77; }
[ -f "$deb" ] || { echo "SKIP: no $deb: run scripts/dist"; exit 77; }
exec sh "$here/clean_system.sh" sh "$here/session_test.sh" --inside "$(readlink -f "$deb")"
