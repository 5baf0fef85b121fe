#!/bin/sh
# The Debian package's manual page voltiphon(1): it renders with no warning
# from groff (all warnings on) or from man as lintian runs it, has the
# sections a user looks for, and names every file the package installs.
#
# usage: man_page.sh voltiphon_VERSION_amd64.deb
set -eu
deb=${1:?usage: man_page.sh PACKAGE.deb}
[ -f "$deb" ] || { echo "SKIP: no $deb: run scripts/dist"; exit 77; }
for tool in groff man dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool: apt-get install groff man-db dpkg"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
page=$work/usr/share/man/man1/voltiphon.1.gz
[ -f "$page" ] || { echo "FAIL: no /usr/share/man/man1/voltiphon.1.gz in the package" >&2; exit 1; }

failed=0
check() { # check DESCRIPTION COMMAND...
    what=$1; shift
    if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=$((failed + 1)); fi
}
groff_says=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$groff_says" ] || echo "groff: $groff_says"
check "groff -man -Tutf8 -ww: no warning" [ -z "$groff_says" ]
man_says=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
[ -z "$man_says" ] || echo "man: $man_says"
check "man --warnings -l: no warning" [ -z "$man_says" ]

# Plain text on long lines, so that no name is broken across two.
text=$(zcat "$page" | groff -man -Tascii -P-cbou -rLL=300n 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES "SEE ALSO"; do
    check "section $section" sh -c 'printf "%s\n" "$1" | grep -qx "$2"' - "$text" "$section"
done
for file in $(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }'); do
    check "names $file" sh -c 'printf "%s\n" "$1" | grep -qF -- "$2"' - "$text" "$file"
done
echo "$failed failed checks"
[ "$failed" -eq 0 ]
