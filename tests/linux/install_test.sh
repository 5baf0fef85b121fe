#!/bin/sh
# `cmake --install` into a staging folder: the program in bin/, the XDG
# autostart entry and the systemd user unit, both starting the installed
# program by its full path; and how a graphical session starts them, as
# systemd's own tools read them:
# - the entry is valid, and systemd's autostart generator makes a unit of
#   it, which starts the user unit (the program itself only when no systemd
#   user manager answers, nothing when the unit is masked): enabled as
#   well, the unit is still run once; it names the program in TryExec=, and
#   its Icon= resolves in the hicolor theme, at every usual size;
# - the unit, enabled, is started by graphical-session.target alone;
# - the README's two ways of switching the entry off (for one user, for
#   everyone) give valid entries that the generator skips.
#   install_test.sh BUILD_DIR PREFIX BINDIR SYSCONFDIR   (the configured full paths)
set -eu
build=$1 prefix=$2 bindir=$3 sysconfdir=$4
readme=$(dirname "$(readlink -f "$0")")/../../README.md
for tool in desktop-file-validate systemctl /usr/lib/systemd/user-generators/systemd-xdg-autostart-generator; do
    command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install desktop-file-utils systemd" >&2; exit 1; }
done
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage/root cmake --install "$build" >/dev/null
fail() { echo "install: $*" >&2; exit 1; }
root=$stage/root
[ -x "$root$bindir/voltiphon" ] || fail "no program at $bindir/voltiphon"
autostart=$root$sysconfdir/xdg/autostart
desktop=$autostart/voltiphon.desktop
unit=$root$prefix/lib/systemd/user/voltiphon.service
grep -q "^Exec=.*$bindir/voltiphon" "$desktop" || fail "autostart entry $desktop does not start $bindir/voltiphon"
grep -qx "Type=Application" "$desktop" || fail "autostart entry is not an application"
grep -qx "ExecStart=$bindir/voltiphon" "$unit" || fail "user unit $unit does not start $bindir/voltiphon"
desktop-file-validate "$desktop" || fail "desktop-file-validate finds fault with the autostart entry"
# Keys with which some desktop leaves the entry out (GNOME, MATE and
# Cinnamon read X-GNOME-Autostart-enabled, systemd's generator the X-systemd
# and HiddenUnderSystemd ones) or hides it from its startup dialog (NoDisplay).
# Spaces around the = are no part of the key or the value, as they read it.
for key in Hidden=true NoDisplay=true X-GNOME-Autostart-enabled=false X-MATE-Autostart-enabled=false \
    X-systemd-skip=true X-GNOME-HiddenUnderSystemd=true OnlyShowIn= NotShowIn=; do
    pattern="^${key%%=*}[[:space:]]*=[[:space:]]*${key#*=}"
    ! grep -qi "$pattern" "$desktop" || fail "the autostart entry says $(grep -i "$pattern" "$desktop"): some desktop leaves it out or hides it"
done

# The entry's icon: its Icon= a name, not a path, which resolves in the
# hicolor theme as the theme's index.theme lays it out: a PNG of each size
# the theme has an apps folder for, among them the sizes desktops ask for.
theme=/usr/share/icons/hicolor/index.theme
[ -f "$theme" ] || fail "missing $theme: apt-get install hicolor-icon-theme"
icon=$(sed -n 's/^Icon[[:space:]]*=[[:space:]]*//p' "$desktop")
case $icon in
    "" | */* | *.png | *.svg | *.xpm) fail "the autostart entry's Icon=$icon is not an icon name" ;;
esac
# The folders the theme lists and the size each is for.
folders=$(awk -F= '/^Directories=/ { n = split($2, d, ","); for (i = 1; i <= n; i++) listed[d[i]] = 1 }
    /^\[/ { folder = substr($0, 2, length($0) - 2) } /^Size=/ && folder in listed { print folder, $2 }' "$theme")
sizes=
for png in "$root$prefix"/share/icons/hicolor/*/apps/"$icon".png; do
    [ -f "$png" ] || fail "no $icon.png in $prefix/share/icons/hicolor"
    folder=${png#"$root$prefix"/share/icons/hicolor/} folder=${folder%/*}
    size=$(printf '%s\n' "$folders" | awk -v f="$folder" '$1 == f { print $2 }')
    [ -n "$size" ] || fail "$folder is not a folder of the hicolor theme"
    # A PNG's width and height, big-endian, at bytes 16 to 23.
    [ "$(od -An -tx1 -j1 -N3 "$png" | tr -d ' ')" = 504e47 ] || fail "$png is not a PNG"
    pixels=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 "x" $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
    [ "$pixels" = "${size}x$size" ] || fail "$png is $pixels, in the theme's folder for $size"
    sizes="$sizes $size"
done
for size in 16 22 24 32 48 64 128 256; do
    case "$sizes " in *" $size "*) ;; *) fail "no ${size}x$size icon (there are:$sizes)" ;; esac
done

# The program and systemctl stand-ins, which only write down that they ran.
# The generator skips an entry whose program is not there, so the staged
# entry names the stand-in from here on.
mkdir "$stage/bin"
# The systemctl stand-in answers as a user manager does whose unit is in
# the LoadState $UNIT_STATE, or as none does ($UNIT_STATE empty).
printf '#!/bin/sh\necho "$*" >>%s/calls\n[ -n "$UNIT_STATE" ] || exit 1\n[ "$2" != show ] || echo LoadState=$UNIT_STATE\n' \
    "$stage" >"$stage/bin/systemctl"
printf '#!/bin/sh\necho voltiphon >>%s/calls\n' "$stage" >"$stage/bin/voltiphon"
chmod +x "$stage/bin/systemctl" "$stage/bin/voltiphon"
sed -i "s|$bindir/voltiphon|$stage/bin/voltiphon|g" "$desktop"

# What a session manager under systemd runs of the entry: the generator's
# unit, when HOME and XDG_CONFIG_DIRS are these.
generate() { # generate HOME XDG_CONFIG_DIRS OUT
    mkdir -p "$1" "$3"
    env -i HOME="$1" XDG_CONFIG_DIRS="$2" /usr/lib/systemd/user-generators/systemd-xdg-autostart-generator "$3" "$3" "$3"
}
generate "$stage/home" "$root$sysconfdir/xdg" "$stage/units"
generated=$stage/units/app-voltiphon@autostart.service
[ -f "$generated" ] && [ -L "$stage/units/xdg-desktop-autostart.target.wants/app-voltiphon@autostart.service" ] ||
    fail "systemd's autostart generator starts nothing of the entry (switched off for some desktops?)"
grep -qx 'PartOf=graphical-session.target' "$generated" || fail "the generated unit is not bound to the session"
# Its command, run with a user manager that has the unit (a session under
# systemd), one where it is masked (switched off: nothing starts, and that
# is no failure), and none at all (the program itself).
command=$(sed -n 's|^ExecStart=:*||p' "$generated")
asked="--user show-environment;--user show -p LoadState voltiphon.service"
for case in "loaded 0 $asked;--user --no-block start voltiphon.service" "masked 0 $asked" \
    " 0 --user show-environment;voltiphon"; do
    state=${case%% *} rest=${case#* }
    rm -f "$stage/calls"
    rc=0
    # (systemd's quoting, as this command uses it, is the shell's)
    UNIT_STATE=$state PATH=$stage/bin:$PATH sh -c "$command" || rc=$?
    ran=$(tr '\n' ';' <"$stage/calls")
    [ "$rc ${ran%;}" = "$rest" ] ||
        fail "the entry, with the unit ${state:-without a user manager}, ran: $ran and exited $rc (wanted: $rest)"
done
# Without a user manager, a mask the user made by hand (or before the
# manager went) still switches it off.
mkdir -p "$stage/home/.config/systemd/user"
ln -s /dev/null "$stage/home/.config/systemd/user/voltiphon.service"
rm -f "$stage/calls"
rc=0
HOME=$stage/home UNIT_STATE= PATH=$stage/bin:$PATH sh -c "$command" || rc=$?
ran=$(tr '\n' ';' <"$stage/calls")
[ "$rc ${ran%;}" = "0 --user show-environment" ] ||
    fail "the entry, without a user manager and masked in the user's folder, ran: $ran and exited $rc"
rm -r "$stage/home/.config/systemd"
grep -qx "TryExec=$stage/bin/voltiphon" "$desktop" ||
    fail "the autostart entry has no TryExec= of the program: once it is removed, every login runs a failing command"

# The unit enabled for everyone, as systemctl --global enable does it.
systemctl --root="$root" --global enable voltiphon.service >/dev/null 2>&1 || fail "systemctl cannot enable the unit"
wants=$(cd "$root/etc/systemd/user" && find . -type l | sort)
[ "$wants" = "./graphical-session.target.wants/voltiphon.service" ] ||
    fail "the enabled unit is wanted by $(echo $wants), not by graphical-session.target alone"
grep -qx 'PartOf=graphical-session.target' "$unit" || fail "the unit does not stop with the graphical session"

# The README's switch-offs, run on the staged entry (as root, without sudo).
switches=$(grep -o '`[^`]*Hidden=true[^`]*`' "$readme" | tr -d '`')
[ "$(printf '%s\n' "$switches" | grep -c .)" -eq 2 ] || fail "the README does not give two ways to switch it off"
printf '%s\n' "$switches" | while read -r switch; do
    copy=$stage/switch
    rm -rf "$copy" && cp -a "$root" "$copy"
    run=$(printf '%s\n' "$switch" | sed "s|sudo ||g; s|/etc/xdg/autostart|$copy$sysconfdir/xdg/autostart|g")
    HOME=$copy/home sh -c "$run" >/dev/null || fail "cannot run the README's $switch"
    for entry in "$copy/home/.config/autostart/voltiphon.desktop" "$copy$sysconfdir/xdg/autostart/voltiphon.desktop"; do
        [ ! -f "$entry" ] || desktop-file-validate "$entry" || fail "after $switch, $entry is not valid"
    done
    generate "$copy/home" "$copy$sysconfdir/xdg" "$copy/units"
    [ -z "$(ls "$copy/units")" ] || fail "after $switch the generator still starts it: $(ls "$copy/units")"
done
echo "installed: $bindir/voltiphon, $sysconfdir/xdg/autostart/voltiphon.desktop, $prefix/lib/systemd/user/voltiphon.service, the icon at$sizes"
echo "one copy per session: the entry starts the unit, enabled only for graphical-session.target; both switch-offs valid"
