#!/bin/sh
# Builds the Debian source package in a clean system of this machine's
# Debian release, with nothing there but what its Build-Depends (and
# build-essential) bring: the build must succeed and give a package with the
# same files and the same Depends as the one scripts/dist built.
#
# usage: source_build_test.sh voltiphon_VERSION.dsc voltiphon_VERSION_amd64.deb
#
# The clean system is clean_system.sh's. Needs root; exits 77 (skipped)
# without.
set -eu
dsc=${1:?usage: source_build_test.sh PACKAGE.dsc PACKAGE.deb}
deb=${2:?usage: source_build_test.sh PACKAGE.dsc PACKAGE.deb}

if [ "$dsc" = --inside ]; then
    root=$CLEAN_ROOT dsc=$2 deb=$3
    in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
    apt() { flock "$CLEAN_CACHE/lock" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive apt-get -q -y "$@" >/dev/null; }
    mkdir "$root/tmp/src"
    tarball=$(sed -n 's/^ [0-9a-f]\{64\} [0-9]* \(.*\.tar\.[a-z]*\)$/\1/p' "$dsc" | head -n 1)
    cp "$dsc" "$(dirname "$dsc")/$tarball" "$root/tmp/src/"
    echo "installing the build dependencies of $(basename "$dsc") with apt-get build-dep"
    apt update
    apt build-dep "/tmp/src/$(basename "$dsc")"
    echo "building it with dpkg-buildpackage"
    in_root sh -c 'cd /tmp/src && dpkg-source -x "$1" build >/dev/null && cd build && dpkg-buildpackage -b --no-sign' \
        - "$(basename "$dsc")" >"$root/tmp/build.log" 2>&1 || {
        tail -n 40 "$root/tmp/build.log"; echo "FAIL: the package does not build from its Build-Depends"; exit 1; }
    built=$root/tmp/src/$(basename "$deb")
    [ -f "$built" ] || { echo "FAIL: no $(basename "$deb") built"; exit 1; }
    failed=0
    files() { dpkg-deb -c "$1" | awk '{ print $1, $6 }'; }
    if [ "$(files "$built")" = "$(files "$deb")" ]; then echo "ok    the same files"; else
        echo "FAIL  other files:"; files "$built" | diff - "$(files "$deb" >"$root/tmp/want"; echo "$root/tmp/want")" || true
        failed=1
    fi
    depends() { dpkg-deb -f "$1" Depends Recommends; }
    if [ "$(depends "$built")" = "$(depends "$deb")" ]; then echo "ok    the same Depends and Recommends"; else
        echo "FAIL  other Depends: $(depends "$built")"; failed=1
    fi
    exit $failed
fi

[ -f "$dsc" ] || { echo "SKIP: no $dsc: run scripts/dist"; exit 77; }
[ -f "$deb" ] || { echo "SKIP: no $deb: run scripts/dist"; exit 77; }
exec sh "$(dirname "$0")/clean_system.sh" sh "$(readlink -f "$0")" --inside "$(readlink -f "$dsc")" "$(readlink -f "$deb")"
