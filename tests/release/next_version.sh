#!/bin/bash
# The next release, cut the way the README says: in a fresh clone holding
# the work tree's files as they are now (a release is cut from a clean
# tree, and this one commits there), the version raised in CMakeLists.txt and a changelog
# entry added with the README's dch command, then the Debian packages built
# with scripts/dist-deb. lintian must find them clean (it reports an entry
# that is not newer than the one before it), and the package's changelog
# must be the tree's: the new entry signed by the maintainer who cut it, and
# every earlier one with the sign-off and the date it was given. The same
# entry left UNRELEASED is no release: scripts/dist stops before it builds.
#
# usage: next_version.sh SOURCE_DIR "MAINTAINER <address>"
set -euo pipefail
src=${1:?usage: next_version.sh SOURCE_DIR MAINTAINER}
maintainer=${2:?usage: next_version.sh SOURCE_DIR MAINTAINER}
here=$(dirname "$(readlink -f "$0")")
for tool in git dch dpkg-buildpackage dpkg-deb lintian; do
    command -v "$tool" >/dev/null || { echo "missing $tool: scripts/install-deps installs it" >&2; exit 1; }
done
git -C "$src" rev-parse --verify -q HEAD >/dev/null || { echo "SKIP: $src is not a git checkout"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/voltiphon-next.XXXXXX")
trap 'rm -rf "$work"' EXIT
clone=$work/voltiphon
sh "$here/work_tree_clone.sh" "$src" "$clone"
cd "$clone"

version=$(sed -n 's/^project(voltiphon VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
next=${version%.*}.$((${version##*.} + 1))
# The README's command, with the new version and a text filled in.
command=$(grep -o '`dch --maintmaint --newversion [^`]*`' README.md | tr -d '`' || true)
[ "$(printf '%s\n' "$command" | wc -l)" -eq 1 ] && [ -n "$command" ] ||
    { echo "FAIL: the README does not give one dch command for a new entry" >&2; exit 1; }
command=${command//<new version>/$next}
command=${command//<what changed>/The next release.}
echo "next release $next: $command"
sed -i "s/^project(voltiphon VERSION $version /project(voltiphon VERSION $next /" CMakeLists.txt
eval "$command"
git -c user.name=release-test -c user.email=release-test commit -q -a -m "Release $next"

VOLTIPHON_MAINTAINER=$maintainer scripts/dist-deb >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log"; echo "FAIL: scripts/dist-deb failed" >&2; exit 1; }
status=0
sh "$here/lintian.sh" "build/debian/voltiphon_${next}_amd64.changes" || status=1

check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; status=1; fi
}
mkdir "$work/deb"
dpkg-deb -x "build/debian/voltiphon_${next}_amd64.deb" "$work/deb"
zcat "$work/deb/usr/share/doc/voltiphon/changelog.gz" >"$work/shipped"
entries() { awk '/^voltiphon \(/ { n++ } n >= 2' "$1"; }
check "the earlier entries are as they were written" cmp -s <(entries "$work/shipped") "$src/debian/changelog"
check "the new entry is $next, dated as dch wrote it" \
    test "$(head -n 1 "$work/shipped")" = "voltiphon ($next) unstable; urgency=medium" -a \
    "$(grep -m 1 '^ -- ' "$work/shipped" | sed 's/.*>  //')" = "$(grep -m 1 '^ -- ' debian/changelog | sed 's/.*>  //')"
check "the new entry is signed by $maintainer" test "$(grep -m 1 '^ -- ' "$work/shipped" | sed 's/^ -- \(.*>\)  .*/\1/')" = "$maintainer"

sed -i '1s/) unstable;/) UNRELEASED;/' debian/changelog
git -c user.name=release-test -c user.email=release-test commit -q -a -m "Not yet $next"
rc=0
VOLTIPHON_MAINTAINER=$maintainer scripts/dist >"$work/unreleased.log" 2>&1 || rc=$?
check "scripts/dist refuses the UNRELEASED entry (exit $rc)" test "$rc" -ne 0
check "and says why" grep -q "UNRELEASED" "$work/unreleased.log"
check "and releases nothing" test ! -e dist -a ! -e build/windows
[ "$status" -eq 0 ] || tail -n 5 "$work/unreleased.log"
exit $status
