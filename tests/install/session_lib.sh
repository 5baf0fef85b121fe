# Sourced by the session test's cases in the booted container (see
# session_test.sh): checks that count failures in $failed, the copies
# running, waits, and logins and logouts of "user" through PAM, each a
# logind session whose shell is the stand-in desktop (session.desktop).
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
    kill "$desktop" 2>/dev/null # (unless a case ended it)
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
