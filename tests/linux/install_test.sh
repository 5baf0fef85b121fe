#!/bin/sh
# `cmake --install` into a staging folder: the program in bin/, the XDG
# autostart entry and the systemd user unit, both starting the installed
# program by its full path.
#   install_test.sh BUILD_DIR PREFIX BINDIR SYSCONFDIR   (the configured full paths)
set -eu
build=$1 prefix=$2 bindir=$3 sysconfdir=$4
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" >/dev/null
fail() { echo "install: $*" >&2; exit 1; }
[ -x "$stage$bindir/voltiphon" ] || fail "no program at $bindir/voltiphon"
desktop=$stage$sysconfdir/xdg/autostart/voltiphon.desktop
unit=$stage$prefix/lib/systemd/user/voltiphon.service
grep -qx "Exec=$bindir/voltiphon" "$desktop" || fail "autostart entry $desktop does not start $bindir/voltiphon"
grep -qx "Type=Application" "$desktop" || fail "autostart entry is not an application"
grep -qx "ExecStart=$bindir/voltiphon" "$unit" || fail "user unit $unit does not start $bindir/voltiphon"
grep -qx "WantedBy=default.target" "$unit" || fail "user unit cannot be enabled for the login session"
echo "installed: $bindir/voltiphon, $sysconfdir/xdg/autostart/voltiphon.desktop, $prefix/lib/systemd/user/voltiphon.service"
