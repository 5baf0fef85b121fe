#!/bin/bash
# Builds the release twice from SOURCE_DIR's work tree as it is (the files
# git tracks, uncommitted changes included), with scripts/dist, each time in
# a fresh clone in a folder of another name and depth (so that nothing built
# in SOURCE_DIR, and not its path, reaches the artifacts), one after the other, and fails unless the two dist/ folders are the
# same byte for byte (SHA256SUMS and every file in them). The first is built
# under umask 0022, in UTC and LANG=C.UTF-8, the second under umask 0002
# (group-writable files, as Debian gives users in their own group), in
# another time zone and LANG=POSIX. The build time, the folder, the umask,
# the time zone, the language or the clone's file times leaking into any
# artifact would make them differ. Then checks that the dates inside the artifacts are the commit's,
# which catches a build date too coarse to differ between the two builds: the
# clones' commit is the work tree committed and dated 2001 (same tree, same
# commit in both), so that no date of today can pass for the commit's. The
# builds are unsigned whatever certificate the caller's environment gives.
#
# usage: reproducible.sh SOURCE_DIR "MAINTAINER <address>"
set -euo pipefail
src=${1:?usage: reproducible.sh SOURCE_DIR MAINTAINER}
maintainer=${2:?usage: reproducible.sh SOURCE_DIR MAINTAINER}
for tool in git cmake dpkg-buildpackage makensis x86_64-w64-mingw32-g++ dpkg-deb python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool: scripts/install-deps installs it"; exit 77; }
done
git -C "$src" rev-parse --verify -q HEAD >/dev/null || { echo "SKIP: $src is not a git checkout"; exit 77; }
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/voltiphon-release.XXXXXX")
trap 'rm -rf "$work"' EXIT

release() { # release FOLDER UMASK TZ LANG: scripts/dist in a new clone there
    local clone=$1
    umask "$2"
    mkdir -p "$(dirname "$clone")"
    sh "$here/work_tree_clone.sh" "$src" "$clone"
    GIT_COMMITTER_NAME=release-test GIT_COMMITTER_EMAIL=release-test GIT_COMMITTER_DATE=$old \
        git -C "$clone" commit -q --amend --no-edit --allow-empty --no-verify --date="$old"
    echo "building the release in $clone"
    # Only the artifacts: the tests' own programs are not released.
    if ! (cd "$clone" && cmake --preset windows -DBUILD_TESTING=OFF &&
        env -u SOURCE_DATE_EPOCH -u LC_ALL -u VOLTIPHON_SIGN_CERT -u VOLTIPHON_SIGN_KEY TZ="$3" LANG="$4" VOLTIPHON_MAINTAINER="$maintainer" scripts/dist) \
        >"$clone.log" 2>&1; then
        tail -n 40 "$clone.log"
        echo "FAIL: scripts/dist failed in $clone" >&2
        exit 1
    fi
}
old="2001-02-03T04:05:06Z"
first=$work/one/voltiphon
second=$work/second-clone/of/the/release
start=$SECONDS
release "$first" 0022 UTC C.UTF-8
release "$second" 0002 Pacific/Chatham POSIX
umask 0022
echo "both built in $((SECONDS - start)) s"

for clone in "$first" "$second"; do
    echo "$clone/dist/SHA256SUMS:"
    sed 's/^/  /' "$clone/dist/SHA256SUMS"
done
status=0
if diff -r "$first/dist" "$second/dist"; then
    echo "ok    the two dist/ folders are the same"
else
    echo "FAIL  the two builds differ"
    status=1
fi

# Every date inside is the commit's.
[ "$(git -C "$first" rev-parse HEAD)" = "$(git -C "$second" rev-parse HEAD)" ] || {
    echo "the clones' commits differ" >&2; exit 1; }
when=$(git -C "$first" log -1 --format=%ct)
dist=$first/dist
version=$(sed -n "s/^CMAKE_PROJECT_VERSION:STATIC=//p" "$first/build/windows/CMakeCache.txt")
date_check() { # date_check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; status=1; fi
}
date_check "the zip's members are dated $(date -u -d "@$when")" python3 -c '
import sys, time, zipfile
want = time.gmtime(int(sys.argv[2]) // 2 * 2)[:6]
sys.exit(any(m.date_time != want for m in zipfile.ZipFile(sys.argv[1]).infolist()))' \
    "$dist/voltiphon-$version-windows-x86_64.zip" "$when"
deb=$dist/voltiphon_${version}_amd64.deb
date_check "the package's files are dated $(date -u -d "@$when")" sh -c '
    dpkg-deb --fsys-tarfile "$1" | tar -t -v --full-time --utc | awk -v want="$2" "\$4 \" \" \$5 != want { bad = 1 } END { exit bad }"' \
    - "$deb" "$(date -u -d "@$when" '+%Y-%m-%d %H:%M:%S')"
mkdir "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
date_check "the manual page is dated $(date -u -d "@$when" +%F)" \
    sh -c 'zcat "$1" | grep -q "^\.TH VOLTIPHON 1 $2 "' - "$work/deb/usr/share/man/man1/voltiphon.1.gz" \
    "$(date -u -d "@$when" +%F)"
# The changelog is the tree's: no entry re-dated, the newest signed by the
# maintainer who cut the release.
date_check "the changelog's entries keep their dates, the newest signed by $maintainer" \
    cmp -s <(zcat "$work/deb/usr/share/doc/voltiphon/changelog.gz") \
    <(git -C "$first" show HEAD:debian/changelog |
        awk -v m="$maintainer" '/^ -- .*>  / && !done { sub(/^ -- .*>  /, " -- " m "  "); done = 1 } { print }')
date_check "the source tarball's files are dated $(date -u -d "@$when")" sh -c '
    tar -t -v --full-time --utc -f "$1" | awk -v want="$2" "\$4 \" \" \$5 != want { bad = 1 } END { exit bad }"' \
    - "$dist/voltiphon_$version.tar.xz" "$(date -u -d "@$when" '+%Y-%m-%d %H:%M:%S')"
# Whatever the umask: nothing writable by group or others, in either package
# of either build.
for clone in "$first" "$second"; do
    date_check "no file or folder in $clone's packages is writable by group or others" sh -c '
        { dpkg-deb --fsys-tarfile "$1" | tar -t -v; tar -t -v -f "$2"; } | awk "substr(\$1, 6, 1) == \"w\" || substr(\$1, 9, 1) == \"w\" { print; bad = 1 } END { exit bad }"' \
        - "$clone/dist/voltiphon_${version}_amd64.deb" "$clone/dist/voltiphon_$version.tar.xz"
done
exit $status
