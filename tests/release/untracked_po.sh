#!/bin/bash
# A po file that git does not track stops the release before anything is
# built, naming it (scripts/dist-deb, alone and as scripts/dist runs it
# first), as it would be in the Windows programs but not in the Debian
# source package; once it is committed, the check lets the release go on.
# In a fresh clone of the work tree's files, committed there.
#
# usage: untracked_po.sh SOURCE_DIR "MAINTAINER <address>"
set -euo pipefail
src=${1:?usage: untracked_po.sh SOURCE_DIR MAINTAINER}
maintainer=${2:?usage: untracked_po.sh SOURCE_DIR MAINTAINER}
for tool in git dpkg-parsechangelog dh dpkg-buildpackage; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool: scripts/install-deps installs it"; exit 77; }
done
git -C "$src" rev-parse --verify -q HEAD >/dev/null || { echo "SKIP: $src is not a git checkout"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/voltiphon-untracked-po.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The tree as it is now, tracked files only, as one commit of its own.
tree=$work/voltiphon
mkdir "$tree"
(cd "$src" && git ls-files -z | while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -xf - -C "$tree"
git -C "$tree" init -q
git -C "$tree" add -A
git -C "$tree" -c user.name=test -c user.email=test@voltiphon.invalid commit -q -m tree

status=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; status=1; fi
}
run() { # run NAME COMMAND...: its exit code and output in $work/NAME.*
    local name=$1
    shift
    local rc=0
    (cd "$tree" && VOLTIPHON_MAINTAINER=$maintainer "$@") >"$work/$name.out" 2>&1 || rc=$?
    echo "$rc" >"$work/$name.rc"
}

run tracked scripts/dist-deb --check
check "every po file tracked: the check passes" [ "$(cat "$work/tracked.rc")" = 0 ]

# A translator's new file, not yet added (ISO 639 keeps qaa for local use).
msginit --no-translator -l qaa -i "$tree/po/voltiphon.pot" -o "$tree/po/qaa.po" >/dev/null 2>&1 ||
    cp "$tree/po/voltiphon.pot" "$tree/po/qaa.po"
for how in "--check" ""; do
    name=untracked${how:+-check}
    run "$name" scripts/dist-deb $how
    check "dist-deb $how: stops" [ "$(cat "$work/$name.rc")" = 1 ]
    check "dist-deb $how: names the file and says what to do" \
        grep -q 'po/qaa.po not in git.*Add it (git add, git commit) or move it out of po/' "$work/$name.out"
    check "dist-deb $how: built nothing" [ ! -e "$tree/build/debian" ]
done
run dist scripts/dist
check "dist: stops" [ "$(cat "$work/dist.rc")" != 0 ]
check "dist: names the file" grep -q 'po/qaa.po not in git' "$work/dist.out"
check "dist: built nothing" test ! -e "$tree/build/windows" -a ! -e "$tree/dist"

git -C "$tree" add po/qaa.po
git -C "$tree" -c user.name=test -c user.email=test@voltiphon.invalid commit -q -m qaa
run committed scripts/dist-deb --check
check "once committed: the check passes" [ "$(cat "$work/committed.rc")" = 0 ]
[ "$status" = 0 ] || for out in "$work"/*.out; do echo "--- $(basename "$out")"; tail -5 "$out"; done
exit $status
