#!/bin/sh
# Runs the package's own tests (debian/tests) with autopkgtest against the
# built package, on a clean system of this machine's Debian release (the
# chroot virtualisation server on clean_system.sh's tree): autopkgtest
# installs the package and what the tests depend on there, and runs them.
#
# usage: autopkgtest_test.sh voltiphon_VERSION_amd64.changes
#
# Needs root; exits 77 (skipped) without.
set -eu
changes=${1:?usage: autopkgtest_test.sh PACKAGE.changes}

if [ "$changes" = --inside ]; then
    changes=$2
    # apt runs in the tree, on the package folder shared with the other
    # tests: one at a time.
    exec flock "$CLEAN_CACHE/lock" autopkgtest --setup-commands "apt-get -q update" \
        --output-dir "$CLEAN_ROOT/../autopkgtest" "$changes" -- chroot "$CLEAN_ROOT"
fi

[ -f "$changes" ] || { echo "SKIP: no $changes: run scripts/dist"; exit 77; }
command -v autopkgtest >/dev/null || { echo "missing autopkgtest: apt-get install autopkgtest" >&2; exit 1; }
exec sh "$(dirname "$0")/clean_system.sh" sh "$(readlink -f "$0")" --inside "$(readlink -f "$changes")"
