#!/bin/sh
# Fails unless the exe is an x86_64 GUI-subsystem program that imports only
# DLLs every Windows has.
set -eu
exe=${1:?usage: check_pe.sh voltiphon.exe}
[ -f "$exe" ] || { echo "missing $exe: build the windows preset first" >&2; exit 1; }
headers=$(x86_64-w64-mingw32-objdump -p "$exe")

echo "$headers" | grep -q '^Magic[[:space:]]*020b' || { echo "not a PE32+ image" >&2; exit 1; }
echo "$headers" | grep -q 'file format pei-x86-64' || { echo "not an x86_64 image" >&2; exit 1; }
# Subsystem 2 is the Windows GUI; 3 would be the console.
echo "$headers" | grep -Eq '^Subsystem[[:space:]]+0*2[[:space:]]' || {
    echo "not a GUI-subsystem image:" >&2
    echo "$headers" | grep '^Subsystem' >&2
    exit 1
}

dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
[ -n "$dlls" ] || { echo "no imports found" >&2; exit 1; }
status=0
for dll in $dlls; do
    case $dll in
        kernel32.dll | user32.dll | ole32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
        *) echo "imports a DLL that not every Windows has: $dll" >&2; status=1 ;;
    esac
done
echo "imports:" $dlls
exit $status
