#!/bin/sh
# Installs the Debian package on a clean system of this machine's Debian
# release, checks where its files are and that the program runs there, then
# removes and purges it.
#
# usage: deb_test.sh voltiphon_VERSION_amd64.deb VERSION
#
# The clean system is clean_system.sh's. Needs root; exits 77 (skipped)
# without.
set -eu

deb=${1:?usage: deb_test.sh PACKAGE.deb VERSION}
version=${2:?usage: deb_test.sh PACKAGE.deb VERSION}

# The part that runs in the clean system: $0 --inside DEB VERSION, with
# CLEAN_ROOT and CLEAN_CACHE from clean_system.sh.
if [ "$deb" = --inside ]; then
    root=$CLEAN_ROOT deb=$2 version=$3
    in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
    # The package folder is shared between runs, and takes one apt at a time.
    apt() { flock "$CLEAN_CACHE/lock" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive apt-get -q -y "$@"; }
    failed=0
    check() { # check DESCRIPTION COMMAND...
        what=$1; shift
        if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=$((failed + 1)); fi
    }
    status() { in_root dpkg-query -W -f '${Status}' voltiphon 2>/dev/null || true; }

    cp "$deb" "$root/tmp/"

    echo "installing $(basename "$deb") with apt-get"
    apt update >/dev/null
    # What apt installs with it on an ordinary installation: the speech
    # service that screen readers speak through, so that Voltiphon speaks
    # in the user's voice and queued behind them.
    would=$(apt -s install "/tmp/$(basename "$deb")")
    check "apt would install speech-dispatcher with it" \
        sh -c 'printf "%s\n" "$1" | grep -q "^Inst speech-dispatcher "' - "$would"
    # Only Depends, as a minimal installation would: the program must run without
    # anything the package does not ask for.
    apt --no-install-recommends install "/tmp/$(basename "$deb")" >/dev/null

    check "installed" [ "$(status)" = "install ok installed" ]
    check "version $version" [ "$(in_root dpkg-query -W -f '${Version}' voltiphon)" = "$version" ]
    owned=$(in_root dpkg -L voltiphon)
    for file in /usr/bin/voltiphon /usr/lib/systemd/user/voltiphon.service /etc/xdg/autostart/voltiphon.desktop \
        /usr/share/man/man1/voltiphon.1.gz /usr/share/doc/voltiphon/copyright /usr/share/doc/voltiphon/changelog.gz; do
        check "$file is the package's" sh -c 'printf "%s\n" "$1" | grep -qx "$2" && [ -f "$3$2" ]' - "$owned" "$file" "$root"
    done
    check "/usr/bin/voltiphon is executable" [ -x "$root/usr/bin/voltiphon" ]
    # Installed as dpkg unpacked them: not writable by a group, whatever the
    # umask of whoever built the package.
    for dir in $(printf '%s\n' "$owned" | while read -r path; do [ -d "$root$path" ] && echo "$path"; done); do
        [ "$dir" = /. ] && continue
        check "$dir is 755" [ "$(stat -c %a "$root$dir")" = 755 ]
    done
    # (what its command does in a session is install_session's to show)
    check "the autostart entry starts the user unit, else /usr/bin/voltiphon" \
        grep -q '^Exec=.* /usr/bin/voltiphon[; ].* voltiphon\.service' "$root/etc/xdg/autostart/voltiphon.desktop"
    check "the autostart entry is skipped without /usr/bin/voltiphon" \
        grep -qx 'TryExec=/usr/bin/voltiphon' "$root/etc/xdg/autostart/voltiphon.desktop"
    # The entry starts the unit: the package enables it for no target.
    check "the user unit is enabled nowhere" \
        sh -c '[ -z "$(find "$1/etc/systemd/user" -name voltiphon.service 2>/dev/null)" ]' - "$root"
    check "the user unit starts /usr/bin/voltiphon" \
        grep -qx 'ExecStart=/usr/bin/voltiphon' "$root/usr/lib/systemd/user/voltiphon.service"
    check "the copyright file holds the MIT licence" \
        grep -q '^License: Expat$' "$root/usr/share/doc/voltiphon/copyright"
    check "nothing under /usr/local" sh -c '! printf "%s\n" "$1" | grep -q "^/usr/local"' - "$owned"

    # With no battery the program reports it and ends at once with 0; the time
    # limit only keeps a program that found one from running forever.
    rc=0
    output=$(timeout 60 chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root \
        /usr/bin/voltiphon </dev/null 2>&1) || rc=$?
    echo "voltiphon printed: $output"
    check "voltiphon exits 0 (was $rc)" [ "$rc" -eq 0 ]
    check "voltiphon reports the missing battery" \
        sh -c 'printf "%s\n" "$1" | grep -qx "Error: No system battery found!"' - "$output"

    echo "removing"
    apt remove voltiphon >/dev/null
    check "removed, the autostart entry kept as the administrator's" \
        [ "$(status)" = "deinstall ok config-files" ]
    check "/usr/bin/voltiphon removed" [ ! -e "$root/usr/bin/voltiphon" ]
    check "user unit removed" [ ! -e "$root/usr/lib/systemd/user/voltiphon.service" ]
    check "manual page and documents removed" \
        [ ! -e "$root/usr/share/man/man1/voltiphon.1.gz" -a ! -e "$root/usr/share/doc/voltiphon" ]
    echo "purging"
    # As the README gives it: apt purge (apt-get for a script).
    apt purge voltiphon >/dev/null
    check "purged" [ -z "$(status)" -o "$(status)" = "unknown ok not-installed" ]
    check "autostart entry removed" [ ! -e "$root/etc/xdg/autostart/voltiphon.desktop" ]
    left=$(find "$root" -xdev -path "$root/tmp" -prune -o -name '*voltiphon*' -print)
    check "no file of the package left anywhere${left:+: }$left" [ -z "$left" ]
    echo "$failed failed checks"
    [ "$failed" -eq 0 ]
    exit
fi

[ -f "$deb" ] || { echo "SKIP: no $deb: run scripts/dist"; exit 77; }
exec sh "$(dirname "$0")/clean_system.sh" sh "$(readlink -f "$0")" --inside "$(readlink -f "$deb")" "$version"
