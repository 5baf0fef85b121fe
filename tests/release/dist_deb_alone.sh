#!/bin/bash
# scripts/dist-deb run alone, as the README offers it, in a fresh clone
# (nothing built there yet) holding the work tree's files as they are now,
# uncommitted changes included: it builds the Debian source and binary
# packages into build/debian/, the binary holding the program and naming
# the given maintainer.
#
# usage: dist_deb_alone.sh SOURCE_DIR "MAINTAINER <address>"
set -euo pipefail
src=${1:?usage: dist_deb_alone.sh SOURCE_DIR MAINTAINER}
maintainer=${2:?usage: dist_deb_alone.sh SOURCE_DIR MAINTAINER}
command -v dpkg-buildpackage >/dev/null || { echo "SKIP: no dpkg-buildpackage: scripts/install-deps installs it"; exit 77; }
git -C "$src" rev-parse --verify -q HEAD >/dev/null || { echo "SKIP: $src is not a git checkout"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/voltiphon-dist-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
sh "$(dirname "$0")/work_tree_clone.sh" "$src" "$work/voltiphon"
rc=0
(cd "$work/voltiphon" && VOLTIPHON_MAINTAINER=$maintainer scripts/dist-deb) >"$work/out" 2>&1 || rc=$?
status=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; status=1; fi
}
out=$work/voltiphon/build/debian
version=$(sed -n 's/^project(voltiphon VERSION \([^ ]*\) .*/\1/p' "$src/CMakeLists.txt")
deb=$out/voltiphon_${version}_amd64.deb
check "scripts/dist-deb succeeded" test "$rc" -eq 0
for file in "voltiphon_$version.dsc" "voltiphon_$version.tar.xz" "voltiphon_${version}_amd64.changes"; do
    check "it built $file" test -s "$out/$file"
done
check "its package holds the program" sh -c 'dpkg-deb -c "$1" | grep -q " ./usr/bin/voltiphon$"' - "$deb"
check "its maintainer is the one given" test "$(dpkg-deb -f "$deb" Maintainer 2>/dev/null)" = "$maintainer"
[ "$status" -eq 0 ] || tail -n 20 "$work/out" | sed 's/^/  dist-deb: /'
exit $status
