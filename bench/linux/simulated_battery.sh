# Sourced by the Linux benchmarks: a laptop's battery in files, discharging
# at 60 per cent, on a tmpfs over /sys/class/power_supply (in the caller's
# private mount namespace). NAME names the mount.
#   simulated_battery NAME
simulated_battery() {
    supplies=/sys/class/power_supply
    mount -t tmpfs "$1" "$supplies"
    mkdir "$supplies/AC" "$supplies/BAT0"
    echo Mains >"$supplies/AC/type"
    echo 0 >"$supplies/AC/online"
    echo Battery >"$supplies/BAT0/type"
    echo 1 >"$supplies/BAT0/present"
    echo Discharging >"$supplies/BAT0/status"
    echo 60 >"$supplies/BAT0/capacity"
}
