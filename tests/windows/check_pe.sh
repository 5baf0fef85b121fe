#!/bin/sh
# Fails unless the exe is an x86_64 GUI-subsystem program that imports only
# DLLs every Windows has, and is the release exe: no debug sections, and no
# link time in its header (which would make every build's bytes differ).
# Prints its size, at most 96 KiB. Exits 77 (skipped) when the exe was not built.
set -eu
exe=${1:?usage: check_pe.sh voltiphon.exe}
[ -f "$exe" ] || { echo "SKIP: no $exe: build the windows preset first (scripts/build)"; exit 77; }
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
echo "size: $(stat -c %s "$exe") bytes"
# One small file, its translations in it: each costs about 1 KiB (its
# texts, the English ids they translate and their tables).
size=$(stat -c %s "$exe")
[ "$size" -le 98304 ] || {
    echo "larger than 96 KiB ($size bytes): see what grew (x86_64-w64-mingw32-size, and the catalogs in" \
         "build/windows/catalogs/); keep out of the exe what the program never reads, or, where every byte" \
         "is needed (more translations, say), raise the bound here and in the README" >&2
    exit 1
}

echo "$headers" | grep -q '^Magic[[:space:]]*020b' || { echo "not a PE32+ image" >&2; exit 1; }
echo "$headers" | grep -q 'file format pei-x86-64' || { echo "not an x86_64 image" >&2; exit 1; }
# Subsystem 2 is the Windows GUI; 3 would be the console.
echo "$headers" | grep -Eq '^Subsystem[[:space:]]+0*2[[:space:]]' || {
    echo "not a GUI-subsystem image:" >&2
    echo "$headers" | grep '^Subsystem' >&2
    exit 1
}

debug=$(x86_64-w64-mingw32-objdump -h "$exe" | awk '$2 ~ /^\.debug/ { print $2 }')
[ -z "$debug" ] || { echo "debug sections left in:" $debug >&2; exit 1; }
echo "$headers" | grep -Eq '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' || {
    echo "a link time in the header:" >&2
    echo "$headers" | grep '^Time/Date' >&2
    exit 1
}

dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
[ -n "$dlls" ] || { echo "no imports found" >&2; exit 1; }
status=0
for dll in $dlls; do
    case $dll in
        kernel32.dll | user32.dll | ole32.dll | oleaut32.dll | rpcrt4.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
        *) echo "imports a DLL that not every Windows has: $dll" >&2; status=1 ;;
    esac
done
echo "imports:" $dlls
exit $status
