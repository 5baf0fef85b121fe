#!/bin/sh
# Installs the Debian package on a clean system of this machine's Debian
# release, checks where its files are and that the program runs there, then
# removes and purges it.
#
# usage: deb_test.sh voltiphon_VERSION_amd64.deb VERSION
#
# The clean system is a minbase debootstrap tree, made once per machine under
# $VOLTIPHON_CHROOT_CACHE (default /var/cache/voltiphon-test) from the Debian
# mirror this machine's apt uses. Every run works on a throwaway overlay of
# it, inside a mount namespace of its own, so the tree stays clean and no
# mount outlives the test. Needs root; exits 77 (skipped) without.
set -eu

deb=${1:?usage: deb_test.sh PACKAGE.deb VERSION}
version=${2:?usage: deb_test.sh PACKAGE.deb VERSION}

# The part that runs inside the mount namespace: $0 --inside ROOT DEB VERSION
if [ "$deb" = --inside ]; then
    root=$2 deb=$3 version=$4
    in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
    # The package folder is shared between runs, and takes one apt at a time.
    apt() { flock "$CACHE/lock" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive apt-get -q -y "$@" >/dev/null; }
    failed=0
    check() { # check DESCRIPTION COMMAND...
        what=$1; shift
        if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=$((failed + 1)); fi
    }
    status() { in_root dpkg-query -W -f '${Status}' voltiphon 2>/dev/null || true; }

    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    # No battery: an empty power-supply class, whatever the host has.
    mount -t tmpfs tmpfs "$root/sys"
    mkdir -p "$root/sys/class/power_supply"
    # Packages fetched once stay for the next run.
    mkdir -p "$CACHE/archives/partial"
    mount --bind "$CACHE/archives" "$root/var/cache/apt/archives"
    cp "$deb" "$root/tmp/"

    echo "installing $(basename "$deb") with apt-get"
    apt update
    # Only Depends, as a minimal installation would: the program must run without
    # anything the package does not ask for.
    apt --no-install-recommends install "/tmp/$(basename "$deb")"

    check "installed" [ "$(status)" = "install ok installed" ]
    check "version $version" [ "$(in_root dpkg-query -W -f '${Version}' voltiphon)" = "$version" ]
    owned=$(in_root dpkg -L voltiphon)
    for file in /usr/bin/voltiphon /usr/lib/systemd/user/voltiphon.service /etc/xdg/autostart/voltiphon.desktop \
        /usr/share/man/man1/voltiphon.1.gz /usr/share/doc/voltiphon/copyright /usr/share/doc/voltiphon/changelog.gz; do
        check "$file is the package's" sh -c 'printf "%s\n" "$1" | grep -qx "$2" && [ -f "$3$2" ]' - "$owned" "$file" "$root"
    done
    check "/usr/bin/voltiphon is executable" [ -x "$root/usr/bin/voltiphon" ]
    check "the autostart entry starts /usr/bin/voltiphon" \
        grep -qx 'Exec=/usr/bin/voltiphon' "$root/etc/xdg/autostart/voltiphon.desktop"
    check "the user unit starts /usr/bin/voltiphon" \
        grep -qx 'ExecStart=/usr/bin/voltiphon' "$root/usr/lib/systemd/user/voltiphon.service"
    check "the copyright file holds the MIT licence" \
        grep -q '^License: Expat$' "$root/usr/share/doc/voltiphon/copyright"
    check "nothing under /usr/local" sh -c '! printf "%s\n" "$1" | grep -q "^/usr/local"' - "$owned"

    # With no battery the program reports it and ends at once with 0; the time
    # limit only keeps a program that found one from running forever.
    rc=0
    output=$(timeout 60 chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root \
        /usr/bin/voltiphon </dev/null 2>&1) || rc=$?
    echo "voltiphon printed: $output"
    check "voltiphon exits 0 (was $rc)" [ "$rc" -eq 0 ]
    check "voltiphon reports the missing battery" \
        sh -c 'printf "%s\n" "$1" | grep -qx "Error: No system battery found!"' - "$output"

    echo "removing"
    apt remove voltiphon
    check "removed, the autostart entry kept as the administrator's" \
        [ "$(status)" = "deinstall ok config-files" ]
    check "/usr/bin/voltiphon removed" [ ! -e "$root/usr/bin/voltiphon" ]
    check "user unit removed" [ ! -e "$root/usr/lib/systemd/user/voltiphon.service" ]
    check "manual page and documents removed" \
        [ ! -e "$root/usr/share/man/man1/voltiphon.1.gz" -a ! -e "$root/usr/share/doc/voltiphon" ]
    echo "purging"
    in_root dpkg -P voltiphon >/dev/null
    check "purged" [ -z "$(status)" -o "$(status)" = "unknown ok not-installed" ]
    check "autostart entry removed" [ ! -e "$root/etc/xdg/autostart/voltiphon.desktop" ]
    left=$(find "$root" -xdev -path "$root/tmp" -prune -o -name '*voltiphon*' -print)
    check "no file of the package left anywhere${left:+: }$left" [ -z "$left" ]
    echo "$failed failed checks"
    [ "$failed" -eq 0 ]
    exit
fi

[ -f "$deb" ] || { echo "SKIP: no $deb: run scripts/dist (or cpack in the native build)"; exit 77; }
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the package test needs root (debootstrap, chroot, mounts)"
    exit 77
fi
for tool in debootstrap unshare chroot; do
    command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install debootstrap util-linux" >&2; exit 1; }
done

. /etc/os-release
codename=$VERSION_CODENAME
CACHE=${VOLTIPHON_CHROOT_CACHE:-/var/cache/voltiphon-test}/$codename
export CACHE
base=$CACHE/minbase

# The Debian mirror of this machine's apt sources (deb822 first, then the
# one-line form): the clean system comes from where this one's packages do.
mirror() {
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v want="$codename" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && (suites " ") ~ (" " want " ") && enabled != "no" && uri != "") {
                    print uri; done = 1; exit
                }
                types = suites = uri = enabled = ""
            }
            /^[[:space:]]*$/ { flush(); next }
            /^[[:space:]]*#/ { next }
            tolower($1) == "types:" { $1 = ""; types = $0 }
            tolower($1) == "suites:" { $1 = ""; suites = $0 }
            tolower($1) == "uris:" { uri = $2 }
            tolower($1) == "enabled:" { enabled = tolower($2) }
            END { if (!done) flush() }' "$file"
    done
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk -v want="$codename" '
        $1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ } if ($(i + 1) == want) { print $i; exit } }'
}

mkdir -p "$CACHE"
# One maker of the tree at a time; a half-made tree is never left as the base.
exec 9>"$CACHE/lock"
flock 9
if [ ! -x "$base/usr/bin/apt-get" ]; then
    url=$(mirror | head -n 1)
    [ -n "$url" ] || { echo "no Debian $codename mirror in /etc/apt sources" >&2; exit 1; }
    echo "making a clean $codename system in $base (once per machine)"
    rm -rf "$base.new"
    debootstrap --variant=minbase "$codename" "$base.new" "$url" >"$CACHE/debootstrap.log" 2>&1 || {
        tail -n 20 "$CACHE/debootstrap.log" >&2; exit 1; }
    chroot "$base.new" apt-get clean
    mv "$base.new" "$base"
fi
flock -u 9

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/upper" "$work/work" "$work/root"
# The mounts live in this namespace alone and go with it.
unshare --mount --propagation private sh -c '
    mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$2/root" &&
    exec sh "$3" --inside "$2/root" "$4" "$5"' - "$base" "$work" "$(readlink -f "$0")" "$(readlink -f "$deb")" "$version"
