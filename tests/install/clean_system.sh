#!/bin/sh
# A clean system of this machine's Debian release, for the tests of the
# package: runs PROGRAM with CLEAN_ROOT set to a throwaway overlay of a
# minbase debootstrap tree, with /proc, /dev, the host's resolv.conf, an
# empty /sys/class/power_supply (no battery, whatever the host has) and apt's
# package folder shared between runs, all inside a mount namespace of its
# own, so that the tree stays clean and no mount outlives the test.
#
# usage: clean_system.sh PROGRAM [ARGUMENT...]
#
# The tree is made once per machine under $VOLTIPHON_CHROOT_CACHE (default
# /var/cache/voltiphon-test) from the Debian mirror this machine's apt uses.
# PROGRAM gets CLEAN_CACHE, the folder whose "lock" every apt run in the
# tree holds. Needs root; exits 77 (skipped) without.
set -eu
[ $# -gt 0 ] || { echo "usage: clean_system.sh PROGRAM [ARGUMENT...]" >&2; exit 2; }

if [ "$1" = --inside ]; then # --inside LOWER WORK PROGRAM...
    lower=$2 work=$3
    shift 3
    root=$work/root
    mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/upper,workdir=$work/work" "$root"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=0755 tmpfs "$root/sys"
    mkdir -p "$root/sys/class/power_supply"
    # Packages fetched once stay for the next run.
    mkdir -p "$CLEAN_CACHE/archives/partial"
    mount --bind "$CLEAN_CACHE/archives" "$root/var/cache/apt/archives"
    CLEAN_ROOT=$root exec "$@"
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the clean system needs root (debootstrap, chroot, mounts)"
    exit 77
fi
for tool in debootstrap unshare chroot flock; do
    command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install debootstrap util-linux" >&2; exit 1; }
done

. /etc/os-release
# Another release (VOLTIPHON_CLEAN_RELEASE, a codename) comes from the same mirror.
codename=${VOLTIPHON_CLEAN_RELEASE:-$VERSION_CODENAME}
CLEAN_CACHE=${VOLTIPHON_CHROOT_CACHE:-/var/cache/voltiphon-test}/$codename
export CLEAN_CACHE
base=$CLEAN_CACHE/minbase

# The Debian mirror of this machine's apt sources (deb822 first, then the
# one-line form): the clean system comes from where this one's packages do.
mirror() {
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v want="$VERSION_CODENAME" '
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
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk -v want="$VERSION_CODENAME" '
        $1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ } if ($(i + 1) == want) { print $i; exit } }'
}

mkdir -p "$CLEAN_CACHE"
# One maker of the tree at a time; a half-made tree is never left as the base.
exec 9>"$CLEAN_CACHE/lock"
flock 9
if [ ! -x "$base/usr/bin/apt-get" ]; then
    url=$(mirror | head -n 1)
    [ -n "$url" ] || { echo "no Debian $VERSION_CODENAME mirror in /etc/apt sources" >&2; exit 1; }
    echo "making a clean $codename system in $base (once per machine)"
    rm -rf "$base.new"
    debootstrap --variant=minbase "$codename" "$base.new" "$url" >"$CLEAN_CACHE/debootstrap.log" 2>&1 || {
        tail -n 20 "$CLEAN_CACHE/debootstrap.log" >&2; exit 1; }
    chroot "$base.new" apt-get clean
    mv "$base.new" "$base"
fi
flock -u 9
exec 9>&-

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/upper" "$work/work" "$work/root"
# The mounts live in this namespace alone and go with it.
unshare --mount --propagation private sh "$(readlink -f "$0")" --inside "$base" "$work" "$@"
