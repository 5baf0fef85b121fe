#!/bin/sh
# Runs lintian, Debian's own check of packages, at its strictest on the
# upload that scripts/dist builds (the .changes: the source package and the
# binary ones): no error, no warning and no pedantic tag; among the info
# tags, no hardening-* one (a program built without Debian's hardening
# flags) and no binary-has-unneeded-section (the compiler's notes left in
# the program). A tag overridden in the package counts as reported.
#
# usage: lintian.sh voltiphon_VERSION_amd64.changes
set -eu
changes=${1:?usage: lintian.sh PACKAGE.changes}
[ -f "$changes" ] || { echo "SKIP: no $changes: run scripts/dist"; exit 77; }
command -v lintian >/dev/null || { echo "missing lintian: apt-get install lintian" >&2; exit 1; }

# Exit status 2 only says that tags were found; 1 is lintian failing.
rc=0
report=$(lintian --pedantic -I -E --show-overrides "$changes" 2>&1) || rc=$?
report=$(printf '%s\n' "$report" | grep -v '^running with root privileges is not recommended!$' || true)
echo "lintian --pedantic -I -E $(basename "$changes"):"
printf '%s\n' "${report:-(nothing)}"
[ "$rc" -eq 0 ] || [ "$rc" -eq 2 ] || { echo "lintian failed ($rc)" >&2; exit 1; }
# The package follows the policy of Debian 13, which Debian 12's lintian
# does not know yet: only that is no fault.
bad=$(printf '%s\n' "$report" | grep -vx 'W: voltiphon source: newer-standards-version 4\.7\.2 (current is 4\.6\.2)' |
    grep -E '^(E|W|P|O): |^I: [^ ]+ (hardening-|binary-has-unneeded-section)' || true)
[ -z "$bad" ] || { echo "FAIL: lintian reports:" >&2; printf '%s\n' "$bad" >&2; exit 1; }
echo "ok    no error, no warning, no pedantic tag, no hardening or unneeded-section tag"
