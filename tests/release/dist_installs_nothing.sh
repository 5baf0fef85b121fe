#!/bin/bash
# scripts/dist runs in the middle of the tests (scripts/test, and again in
# reproducible.sh), where apt must not run: with every package it needs
# seemingly missing, it must name them and stop, having called neither apt
# nor sudo. Run in a fresh clone holding the work tree's files as they are
# now, as dist empties dist/ first; dpkg-query, apt-get, apt and sudo are stand-ins that only
# write down that they ran.
#
# usage: dist_installs_nothing.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: dist_installs_nothing.sh SOURCE_DIR}
git -C "$src" rev-parse --verify -q HEAD >/dev/null || { echo "SKIP: $src is not a git checkout"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/voltiphon-dist-apt.XXXXXX")
trap 'rm -rf "$work"' EXIT
sh "$(dirname "$0")/work_tree_clone.sh" "$src" "$work/voltiphon"
mkdir "$work/bin"
# No package installed, as dpkg-query would answer on a bare system.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
for tool in apt-get apt sudo; do
    printf '#!/bin/sh\necho "%s $*" >>%s/calls\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
done
chmod +x "$work/bin/"*
rc=0
(cd "$work/voltiphon" && PATH=$work/bin:$PATH VOLTIPHON_MAINTAINER="Voltiphon test build <test@voltiphon.invalid>" \
    scripts/dist) >"$work/out" 2>&1 || rc=$?
status=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; status=1; fi
}
check "scripts/dist called neither apt nor sudo" test ! -e "$work/calls"
[ ! -e "$work/calls" ] || sed 's/^/  ran: /' "$work/calls"
check "scripts/dist stopped (exit $rc)" test "$rc" -ne 0
check "scripts/dist named the missing packages" grep -q '^missing packages: ' "$work/out"
[ "$status" -eq 0 ] || sed 's/^/  dist: /' "$work/out" | tail -n 20
exit $status
