#!/bin/bash
# A release signed with a throwaway certificate made here: the Windows build,
# in a folder of its own, given the certificate as a file and its key as PEM
# text with a password, as a release owner may give them (sign.sh). Every
# file it signs must verify against that certificate with osslsigncode, and
# not against another one; the zip and the MSI must carry the signed exe.
#
# usage: signing_test.sh SOURCE_DIR VERSION
set -euo pipefail
src=${1:?usage: signing_test.sh SOURCE_DIR VERSION}
version=${2:?usage: signing_test.sh SOURCE_DIR VERSION}
for tool in osslsigncode openssl makensis wixl msiextract x86_64-w64-mingw32-gcc python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool (scripts/packages.txt lists its package)"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/voltiphon-signing.XXXXXX")
trap 'rm -rf "$work"' EXIT

throwaway() { # throwaway NAME: a self-signed code-signing certificate, its key under a password
    openssl req -x509 -newkey rsa:2048 -days 2 -subj "/CN=Voltiphon $1 test signer" \
        -addext "extendedKeyUsage=codeSigning" -passout pass:"test password $1" \
        -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
}
throwaway release
throwaway other

build=$work/build
echo "building the Windows release in $build, signed"
if ! (cd "$src" && cmake --preset windows -B "$build" -DBUILD_TESTING=OFF &&
      VOLTIPHON_SIGN_CERT=$work/release.pem VOLTIPHON_SIGN_KEY=$(cat "$work/release.key") \
      VOLTIPHON_SIGN_PASSWORD="test password release" \
      cmake --build "$build" --target installer msi zip -j 8) >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log"
    echo "FAIL: the signed build failed" >&2
    exit 1
fi
if grep -q "test password\|PRIVATE KEY" "$work/build.log"; then
    echo "FAIL: the key or its password is in the build's output" >&2
    exit 1
fi
if grep -rqs "test password\|PRIVATE KEY" "$build"; then
    echo "FAIL: the key or its password is in the build folder" >&2
    exit 1
fi

status=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@" >"$work/check.log" 2>&1; then echo "ok    $what"; else echo "FAIL  $what"; sed 's/^/      /' "$work/check.log"; status=1; fi
}
fails() { ! "$@"; }
for file in release/voltiphon.exe release/uninstall.exe release/end_voltiphon.dll \
            "voltiphon-$version-setup.exe" "voltiphon-$version-x64.msi"; do
    check "$file is signed with the release's certificate" \
        osslsigncode verify -CAfile "$work/release.pem" -in "$build/$file"
    check "$file does not verify against another certificate" \
        fails osslsigncode verify -CAfile "$work/other.pem" -in "$build/$file"
done
check "the zip carries the signed exe" python3 -c '
import sys, zipfile
sys.exit(zipfile.ZipFile(sys.argv[1]).read("voltiphon.exe") != open(sys.argv[2], "rb").read())' \
    "$build/voltiphon-$version-windows-x86_64.zip" "$build/release/voltiphon.exe"
mkdir "$work/msi"
(cd "$work/msi" && msiextract "$build/voltiphon-$version-x64.msi" >/dev/null)
check "the MSI carries the signed exe" \
    cmp "$(find "$work/msi" -iname voltiphon.exe | head -n 1)" "$build/release/voltiphon.exe"
exit $status
