#!/bin/sh
# A newcomer's first commands on a clean system of this machine's Debian
# release, in a copy of the files git tracks (as a clone has them):
# scripts/run-linux installs what it needs, builds the program and starts
# it, which, without a battery, says "No system battery found!" and ends
# with 0; then the Debian package built the README's way, with nothing but
# its Build-Depends: apt-get build-dep ./ and dpkg-buildpackage.
#
# usage: newcomer_test.sh SOURCE_DIR   (VOLTIPHON_CLEAN_RELEASE: another release, e.g. trixie)
#
# The clean system is clean_system.sh's. Needs root; exits 77 (skipped)
# without.
set -eu
src=${1:?usage: newcomer_test.sh SOURCE_DIR}

if [ "$src" = --inside ]; then
    root=$CLEAN_ROOT src=$2
    mkdir -p "$root/root/voltiphon"
    (cd "$src" && git ls-files -z | xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' - |
        tar --null -T - -cf -) | tar -xf - -C "$root/root/voltiphon"
    # As a newcomer types them, at a root shell; apt holds the shared package
    # folder's lock throughout.
    as_newcomer() {
        flock "$CLEAN_CACHE/lock" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive sh -c "cd /root/voltiphon && $1" </dev/null
    }
    failed=0
    rc=0
    as_newcomer scripts/run-linux >"$root/tmp/run-linux.log" 2>&1 || rc=$?
    if [ "$rc" -eq 0 ] && grep -q "No system battery found!" "$root/tmp/run-linux.log"; then
        echo "ok    scripts/run-linux installs, builds and starts the program"
    else
        echo "FAIL  scripts/run-linux exited $rc:"; tail -n 30 "$root/tmp/run-linux.log"; failed=1
    fi
    rc=0
    as_newcomer 'apt-get -q update && apt-get -q -y build-dep ./ && dpkg-buildpackage -b --no-sign' \
        >"$root/tmp/package.log" 2>&1 || rc=$?
    if [ "$rc" -eq 0 ] && ls "$root"/root/voltiphon_*_amd64.deb >/dev/null 2>&1; then
        echo "ok    the package builds from its Build-Depends: $(cd "$root/root" && ls voltiphon_*_amd64.deb)"
    else
        echo "FAIL  the README's package build exited $rc:"; tail -n 30 "$root/tmp/package.log"; failed=1
    fi
    exit $failed
fi

command -v git >/dev/null || { echo "SKIP: no git"; exit 77; }
exec sh "$(dirname "$0")/clean_system.sh" sh "$(readlink -f "$0")" --inside "$(readlink -f "$src")"
