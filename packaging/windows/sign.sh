#!/bin/bash
# Copies IN to OUT (they may be the same file) and, when the release owner
# gives a code-signing certificate and its key, signs OUT in place with
# Authenticode (SHA-256, osslsigncode): the exe, the uninstaller, the setup,
# the MSI's custom-action DLL and the MSI are all signed this way as they
# are built. Without a certificate OUT is IN, byte for byte.
#
# usage: sign.sh IN OUT
#
# From the environment:
#   VOLTIPHON_SIGN_CERT           the certificate (chain): a PEM file's path, or the PEM text itself
#   VOLTIPHON_SIGN_KEY            its private key, likewise
#   VOLTIPHON_SIGN_PASSWORD       the key's password, if it has one
#   VOLTIPHON_SIGN_TIMESTAMP_URL  an RFC 3161 timestamp server, so that the
#                                 signature outlives the certificate (optional)
# The password reaches osslsigncode through a pipe, and PEM text given in a
# variable through a file only its owner can read, in memory where there is
# /dev/shm, removed as soon as the file is signed: never the tree, the build
# folder, the command line or the log. osslsigncode reads a key more than
# once, so a pipe would not do for it.
set -euo pipefail
in=${1:?usage: sign.sh IN OUT}
out=${2:?usage: sign.sh IN OUT}
cert=${VOLTIPHON_SIGN_CERT:-}
key=${VOLTIPHON_SIGN_KEY:-}
if [ -z "$cert" ] && [ -z "$key" ]; then
    [ "$in" -ef "$out" ] || cp "$in" "$out"
    exit 0
fi
# A failure leaves no unsigned OUT behind for the next build to take as done.
fail() {
    echo "sign.sh: $*" >&2
    rm -f "$out"
    exit 1
}
[ -n "$cert" ] && [ -n "$key" ] || fail "give both VOLTIPHON_SIGN_CERT and VOLTIPHON_SIGN_KEY, or neither"
command -v osslsigncode >/dev/null || fail "osslsigncode is needed to sign"

umask 077
secrets=$(mktemp -d "$( [ -d /dev/shm ] && [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/voltiphon-sign.XXXXXX")
trap 'rm -rf "$secrets"' EXIT
# A file's path as it is; PEM text into a file of its own.
file_of() { # file_of VALUE NAME
    case $1 in
        -----BEGIN*) printf '%s\n' "$1" >"$secrets/$2"; echo "$secrets/$2" ;;
        *) [ -f "$1" ] || { echo "sign.sh: $2 is neither PEM text nor a file" >&2; return 1; }
           echo "$1" ;;
    esac
}
cert_file=$(file_of "$cert" VOLTIPHON_SIGN_CERT) || fail "no certificate"
key_file=$(file_of "$key" VOLTIPHON_SIGN_KEY) || fail "no key"

args=(-h sha256 -n Voltiphon -certs "$cert_file" -key "$key_file" -in "$in" -out "$secrets/signed")
[ -z "${VOLTIPHON_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$VOLTIPHON_SIGN_TIMESTAMP_URL")
if [ -n "${VOLTIPHON_SIGN_PASSWORD:-}" ]; then
    osslsigncode sign "${args[@]}" -readpass <(printf '%s' "$VOLTIPHON_SIGN_PASSWORD") </dev/null >/dev/null ||
        fail "osslsigncode could not sign $(basename "$in")"
else
    osslsigncode sign "${args[@]}" </dev/null >/dev/null || fail "osslsigncode could not sign $(basename "$in")"
fi
# Not mv: OUT keeps IN's folder's ownership and nothing of the secrets' folder.
cat "$secrets/signed" >"$out.signed" && mv "$out.signed" "$out"
echo "signed $(basename "$out")"
