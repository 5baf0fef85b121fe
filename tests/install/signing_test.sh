#!/bin/bash
# A release signed with a throwaway certificate made here: the Windows build,
# in a folder of its own, given the certificate as a file and its key as PEM
# text with a password, as a release owner may give them (sign.sh). Every
# file it signs must verify against that certificate with osslsigncode, and
# not against another one, with SHA-256 digests only; the zip and the MSI
# must carry the signed exe; the password must never be on osslsigncode's
# command line, where every user sees it. A signing that fails must leave no
# file behind, signed in place or not, so that the next build does not take
# the unsigned one as done.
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

# osslsigncode as sign.sh finds it, writing down its command line first.
mkdir "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/osslsigncode.args"\nexec "%s" "$@"\n' \
    "$work" "$(command -v osslsigncode)" >"$work/bin/osslsigncode"
chmod +x "$work/bin/osslsigncode"
export PATH=$work/bin:$PATH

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
# Every digest of the signature, the file's and the signer's, is SHA-256.
sha256_only() {
    local digests
    digests=$(osslsigncode verify -CAfile "$work/release.pem" -in "$1" | sed -n 's/.*digest algorithm *: *//p' | sort -u)
    echo "digests: $digests"
    [ "$digests" = SHA256 ]
}
for file in release/voltiphon.exe release/uninstall.exe release/msi_actions.dll \
            "voltiphon-$version-setup.exe" "voltiphon-$version-x64.msi"; do
    check "$file is signed with the release's certificate" \
        osslsigncode verify -CAfile "$work/release.pem" -in "$build/$file"
    check "$file does not verify against another certificate" \
        fails osslsigncode verify -CAfile "$work/other.pem" -in "$build/$file"
    check "$file has SHA-256 digests only" sha256_only "$build/$file"
done
check "osslsigncode signed them all" test "$(grep -c '^sign ' "$work/osslsigncode.args")" -ge 5
check "the password was on no osslsigncode command line" fails grep -q "test password" "$work/osslsigncode.args"
check "the zip carries the signed exe" python3 -c '
import sys, zipfile
sys.exit(zipfile.ZipFile(sys.argv[1]).read("voltiphon.exe") != open(sys.argv[2], "rb").read())' \
    "$build/voltiphon-$version-windows-x86_64.zip" "$build/release/voltiphon.exe"
mkdir "$work/msi"
(cd "$work/msi" && msiextract "$build/voltiphon-$version-x64.msi" >/dev/null)
check "the MSI carries the signed exe" \
    cmp "$(find "$work/msi" -iname voltiphon.exe | head -n 1)" "$build/release/voltiphon.exe"

# Signings that fail, in place (as the MSI is signed) and into a file an
# earlier build left: sign.sh fails and OUT is gone.
sign=$src/packaging/windows/sign.sh
signs_nothing() { # signs_nothing IN OUT ENV...: sign.sh fails, and leaves no OUT
    local in=$1 out=$2
    shift 2
    [ "$in" -ef "$out" ] || cp "$in" "$out"
    if env "$@" "$sign" "$in" "$out"; then echo "sign.sh succeeded"; return 1; fi
    if [ -e "$out" ]; then echo "$out is left"; return 1; fi
}
unsigned=$work/unsigned.exe
for how in in-place into-a-left-file; do
    for given in "VOLTIPHON_SIGN_PASSWORD=wrong password" "VOLTIPHON_SIGN_KEY=$work/nothing.key"; do
        cp "$build/voltiphon.exe" "$unsigned"
        out=$unsigned
        [ "$how" = in-place ] || out=$work/left.exe
        check "a failed signing ($how, $given) leaves no file" signs_nothing "$unsigned" "$out" \
            VOLTIPHON_SIGN_CERT="$work/release.pem" VOLTIPHON_SIGN_KEY="$work/release.key" \
            VOLTIPHON_SIGN_PASSWORD="test password release" "$given"
    done
done
# And so the next build tries again, rather than take an unsigned MSI as done.
rm "$build/voltiphon-$version-x64.msi"
for attempt in first second; do
    check "the $attempt build of the MSI with a wrong password fails" fails env \
        VOLTIPHON_SIGN_CERT="$work/release.pem" VOLTIPHON_SIGN_KEY="$work/release.key" \
        VOLTIPHON_SIGN_PASSWORD="wrong password" cmake --build "$build" --target msi
done
check "and leaves no MSI" test ! -e "$build/voltiphon-$version-x64.msi"
exit $status
