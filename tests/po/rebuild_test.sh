#!/bin/sh
# A configured tree follows its po folder: a po file added, renamed (its
# date kept) or removed changes the catalogs of the next build, and a file
# no locale could choose stops it with the reason.
# usage: rebuild_test.sh SOURCE_DIR CMAKE
set -eu
source=$1
cmake=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/po"
cat >"$tree/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(catalogs NONE)
include($source/cmake/translations.cmake)
voltiphon_catalogs(\${PROJECT_BINARY_DIR}/translations.cpp \${PROJECT_SOURCE_DIR}/po)
add_custom_target(catalogs ALL DEPENDS \${PROJECT_BINARY_DIR}/translations.cpp)
EOF
# Older than anything the build makes, as a file copied or renamed may be.
cp "$source/po/de.po" "$tree/po/de.po"
touch -d '2000-01-01' "$tree/po/de.po"
"$cmake" -S "$tree" -B "$tree/build" >/dev/null
failed=0

# The languages the built source carries, in order, after the next build.
expect() {
    "$cmake" --build "$tree/build" >/dev/null
    got=$(sed -n 's/^    {"\([^"]*\)", k_.*/\1/p' "$tree/build/translations.cpp" | tr '\n' ' ')
    if [ "$got" = "$2" ]; then echo "ok    $1: $got"; else echo "FAIL  $1: built '$got', not '$2'"; failed=1; fi
}

expect "configured" "de "
cp -p "$source/po/fr.po" "$tree/po/fr.po" && touch -d '2000-01-01' "$tree/po/fr.po"
expect "fr.po added" "de fr "
mv "$tree/po/de.po" "$tree/po/sv_SE.po"
expect "de.po renamed sv_SE.po" "fr sv_SE "
rm "$tree/po/fr.po"
expect "fr.po removed" "sv_SE "
rm "$tree/po/sv_SE.po"
expect "the last removed" ""

# A po file msgfmt refuses where a good one was built: the build stops, and
# leaves no catalog for it, not even the good one's, which a later build
# would carry in its place if the file came back with an older date.
cp "$source/po/de.po" "$tree/po/de.po"
expect "de.po added again" "de "
printf '\nmsgid "Error"\nmsgstr "Fehler\n' >>"$tree/po/de.po"
if out=$("$cmake" --build "$tree/build" 2>&1); then
    echo "FAIL  a refused de.po built"; failed=1
elif ! echo "$out" | grep -q "de.po: msgfmt --check refused it"; then
    echo "FAIL  de.po refused without the reason:"; echo "$out"; failed=1
elif [ -e "$tree/build/catalogs/de.mo" ]; then
    echo "FAIL  de.po refused, but the good one's catalog is still in the build tree"; failed=1
else
    echo "ok    a refused de.po leaves no catalog"
fi
cp "$source/po/de.po" "$tree/po/de.po"
expect "de.po good again" "de "
rm "$tree/po/de.po"
expect "de.po removed" ""

# Names no locale could choose.
for name in de-DE en_GB; do
    cp "$source/po/de.po" "$tree/po/$name.po"
    if out=$("$cmake" --build "$tree/build" 2>&1); then
        echo "FAIL  $name.po built"; failed=1
    elif echo "$out" | grep -q "$name.po: \(not named as gettext names a language\|English is the program's own\)"; then
        echo "ok    $name.po refused"
    else
        echo "FAIL  $name.po refused without the reason:"; echo "$out"; failed=1
    fi
    rm "$tree/po/$name.po"
done
exit $failed
