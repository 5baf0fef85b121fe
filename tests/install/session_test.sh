#!/bin/sh
# The Debian package in a booted clean Debian system (systemd-nspawn -b, with
# systemd, logind and a user manager that pam_systemd starts at each login),
# running the cases of CASES there (default session_cases.sh: how many
# copies each kind of session starts and leaves behind), with the helpers of
# session_lib.sh, and the Debian packages named after CASES installed too.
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
# usage: session_test.sh voltiphon_VERSION_amd64.deb [CASES [PACKAGE...]]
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
    . /usr/local/lib/session-test/lib.sh
    . /usr/local/lib/session-test/cases.sh
    echo "$failed failed checks"
    exit
fi

# The part that prepares the clean system (with CLEAN_ROOT and CLEAN_CACHE
# from clean_system.sh) and boots it.
if [ "$deb" = --inside ]; then
    root=$CLEAN_ROOT deb=$2 cases=$3 work=$(dirname "$CLEAN_ROOT")
    shift 3
    cp "$deb" "$root/tmp/voltiphon.deb"
    flock "$CLEAN_CACHE/lock" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive sh -c 'apt-get -q update >/dev/null &&
            apt-get -q -y --no-install-recommends install systemd systemd-sysv dbus-user-session libpam-systemd \
                "$@" /tmp/voltiphon.deb >/dev/null 2>&1' - "$@" ||
        { echo "cannot install the packages in the clean system"; exit 1; }
    chroot "$root" useradd -m user
    install -m 755 "$here/session_test.sh" "$root/usr/local/bin/session-test"
    install -m 755 "$here/session.desktop" "$root/usr/local/bin/session.desktop"
    install -D -m 644 "$here/session_lib.sh" "$root/usr/local/lib/session-test/lib.sh"
    install -D -m 644 "$cases" "$root/usr/local/lib/session-test/cases.sh"
    # (for the cases that install it again; the container's /tmp is its own)
    cp "$deb" "$root/usr/local/lib/session-test/voltiphon.deb"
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
cases=$(readlink -f "${2:-$here/session_cases.sh}")
shift
[ $# -eq 0 ] || shift
exec sh "$here/clean_system.sh" sh "$here/session_test.sh" --inside "$(readlink -f "$deb")" "$cases" "$@"
