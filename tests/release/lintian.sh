#!/bin/sh
# Runs lintian, Debian's own check of packages, on the Debian package: at its
# default settings no error and no warning, and among its info tags no
# hardening-* one (a program built without Debian's hardening flags) and no
# binary-has-unneeded-section (the compiler's notes left in the program).
#
# usage: lintian.sh voltiphon_VERSION_amd64.deb
set -eu
deb=${1:?usage: lintian.sh PACKAGE.deb}
[ -f "$deb" ] || { echo "SKIP: no $deb: run scripts/dist (or cpack in the native build)"; exit 77; }
command -v lintian >/dev/null || { echo "SKIP: no lintian: apt-get install lintian"; exit 77; }

# Exit status 2 only says that tags were found; 1 is lintian failing.
rc=0
report=$(lintian --display-info "$deb" 2>&1) || rc=$?
report=$(printf '%s\n' "$report" | grep -v '^running with root privileges is not recommended!$' || true)
echo "lintian --display-info $(basename "$deb"):"
printf '%s\n' "${report:-(nothing)}"
[ "$rc" -eq 0 ] || [ "$rc" -eq 2 ] || { echo "lintian failed ($rc)" >&2; exit 1; }
bad=$(printf '%s\n' "$report" | grep -E '^(E|W): |^I: [^ ]+ (hardening-|binary-has-unneeded-section)' || true)
[ -z "$bad" ] || { echo "FAIL: lintian reports:" >&2; printf '%s\n' "$bad" >&2; exit 1; }
echo "ok    no error, no warning, no hardening or unneeded-section tag"
