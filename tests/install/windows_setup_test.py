#!/usr/bin/python3
"""Installs and uninstalls the Windows setup exe silently under Wine.

usage: windows_setup_test.py SETUP.exe VERSION

Runs in a new Wine prefix with its own home folder, so nothing reaches the
real one, and on a display of its own (Xvfb) so that the program the
installer starts stays up: with no battery it shows its message box and
waits, which is the running program the uninstaller has to end. Needs
Debian's wine64, xvfb and python3-pefile.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import pefile

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Voltiphon"
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)
    return ok


def wine(*args, check_rc=True):
    # Output through a file, not a pipe: the program the installer starts, and
    # the wine server, inherit it and would keep a pipe open for good.
    with tempfile.TemporaryFile("w+", errors="replace") as out:
        run = subprocess.run(["wine", *args], env=ENV, stdout=out, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL)
        out.seek(0)
        run.stdout = out.read()
    if check_rc and run.returncode != 0:
        sys.exit(f"wine {' '.join(args)} exited {run.returncode}:\n{run.stdout}")
    return run


def reg_values(key):
    """The values of a registry key as a dict, or None if there is no such key."""
    run = wine("reg", "query", key, check_rc=False)
    if run.returncode != 0:
        return None
    values = {}
    for line in run.stdout.splitlines():
        m = re.match(r"^\s+(.+?)\s+(REG_\w+)\s+(.*?)\s*$", line)
        if m:
            name, kind, data = m.groups()
            values[name] = int(data, 16) if kind == "REG_DWORD" else data
    return values


def unix_path(windows_path):
    return wine("winepath", "-u", windows_path).stdout.strip()


def shortcut_target(lnk):
    """The local path a .lnk points to (the LinkInfo of the shell link format)."""
    data = open(lnk, "rb").read()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    offset = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    if not flags & 0x2:  # HasLinkInfo
        return None
    base = offset + struct.unpack_from("<I", data, offset + 16)[0]
    return data[base:data.index(b"\0", base)].decode("latin-1")


def resources(exe):
    """The version strings, the fixed file version and the manifest of an exe."""
    pe = pefile.PE(exe)
    found = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                found.update({k.decode(): v.decode() for k, v in table.entries.items()})
    if hasattr(pe, "VS_FIXEDFILEINFO"):
        ms, ls = pe.VS_FIXEDFILEINFO[0].FileVersionMS, pe.VS_FIXEDFILEINFO[0].FileVersionLS
        found["(fixed file version)"] = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    kinds = pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []
    for kind in kinds:
        for entry in kind.directory.entries:
            # RT_MANIFEST (24), resource 1: the one Windows reads at process start.
            if kind.id == 24 and entry.id == 1:
                data = entry.directory.entries[0].data.struct
                found["(manifest)"] = pe.get_data(data.OffsetToData, data.Size).decode()
            # RT_GROUP_ICON (14)
            if kind.id == 14:
                found["(icon)"] = "yes"
    return found


def running_from(exe_windows_path):
    """Process ids in this Wine prefix whose command line starts with the exe."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cmdline = open(f"/proc/{pid}/cmdline", "rb").read().decode(errors="replace")
            environ = open(f"/proc/{pid}/environ", "rb").read().split(b"\0")
        except OSError:
            continue
        if (f"WINEPREFIX={PREFIX}".encode() in environ
                and cmdline.lower().startswith(exe_windows_path.lower())):
            found.append(pid)
    return found


def main():
    setup, version = sys.argv[1], sys.argv[2]
    if not os.path.isfile(setup):
        sys.exit(f"missing {setup}: build it with `cmake --build build/windows --target installer`")

    print("making a new Wine prefix")
    wine("wineboot", "-i")

    print(f"installing {os.path.basename(setup)} /S")
    wine(setup, "/S")

    # Where this Windows keeps the user's folders.
    folders = {name.lower(): path for name, path in reg_values(SHELL_FOLDERS).items()}
    programs, startup = folders["programs"], folders["startup"]
    install_dir = folders["local appdata"] + r"\Programs\Voltiphon"
    exe = install_dir + r"\voltiphon.exe"
    uninstaller = install_dir + r"\uninstall.exe"
    shortcuts = {"Start-menu entry": programs + r"\Voltiphon.lnk",
                 "Startup shortcut": startup + r"\Voltiphon.lnk"}

    exe_file = unix_path(exe)
    installed = [exe_file, unix_path(uninstaller), unix_path(install_dir)]
    installed += [unix_path(lnk) for lnk in shortcuts.values()]
    if check(os.path.isfile(exe_file), f"program installed as {exe}"):
        res = resources(exe_file)
        check(res.get("ProductName") == "Voltiphon", f"ProductName {res.get('ProductName')!r}")
        check(res.get("ProductVersion") == version,
              f"ProductVersion {res.get('ProductVersion')!r}, project version {version!r}")
        check(res.get("FileVersion") == version, f"FileVersion {res.get('FileVersion')!r}")
        fixed = ".".join((version.split(".") + ["0"] * 4)[:4])
        check(res.get("(fixed file version)") == fixed,
              f"fixed file version {res.get('(fixed file version)')}, expected {fixed}")
        manifest = res.get("(manifest)", "")
        check('level="asInvoker"' in manifest, "manifest asks for the invoker's rights")
        check("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in manifest,
              "manifest declares Windows 10 and 11")
        check("Microsoft.Windows.Common-Controls" in manifest, "manifest uses Common Controls 6")
        check("(icon)" in res, "program has an icon")
    check(os.path.isfile(unix_path(uninstaller)), f"uninstaller installed as {uninstaller}")
    for what, lnk in shortcuts.items():
        lnk_file = unix_path(lnk)
        if check(os.path.isfile(lnk_file), f"{what} {lnk}"):
            target = shortcut_target(lnk_file)
            check(target is not None and target.lower() == exe.lower(), f"{what} points to {target}")

    entry = reg_values(UNINSTALL_KEY) or {}
    check(bool(entry), f"uninstall entry {UNINSTALL_KEY}")
    expected = {
        "DisplayName": "Voltiphon",
        "DisplayVersion": version,
        "InstallLocation": install_dir,
        "DisplayIcon": exe + ",0",
        "UninstallString": f'"{uninstaller}"',
        "QuietUninstallString": f'"{uninstaller}" /S',
        "NoModify": 1,
        "NoRepair": 1,
    }
    for name, value in expected.items():
        check(entry.get(name) == value, f"uninstall entry {name} = {entry.get(name)!r}")
    check(bool(entry.get("Publisher")), f"uninstall entry Publisher = {entry.get('Publisher')!r}")

    check(bool(running_from(exe)), "the installer started the program")

    # The way Settings or an administrator removes it: the entry's own command.
    quiet = re.match(r'^"([^"]+)"\s+(.*)$', entry.get("QuietUninstallString", ""))
    if not quiet:
        sys.exit("no quiet uninstall command to run")
    print(f"uninstalling with {quiet.group(0)}")
    wine(quiet.group(1), *quiet.group(2).split())
    # The uninstaller hands over to a copy of itself in the temp folder and
    # returns at once; once that copy is done and the program ended, no Wine
    # process is left and the wine server exits. The time limit only keeps a
    # program the uninstaller failed to end from hanging the test.
    try:
        subprocess.run(["wineserver", "-w"], env=ENV, timeout=120)
    except subprocess.TimeoutExpired:
        check(False, "the uninstaller finished and left no process running "
              f"(still running from the install folder: {running_from(exe)})")

    check(not running_from(exe), "the uninstaller ended the program")
    for path in installed:
        check(not os.path.exists(path), f"removed {path}")
    check(reg_values(UNINSTALL_KEY) is None, "uninstall entry removed")


def start_display():
    """Starts Xvfb on a free display number, which it picks and reports itself."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as reported:
        number = reported.readline().strip()
    if not number:
        sys.exit("Xvfb did not start: apt-get install xvfb")
    return server, ":" + number


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    scratch = tempfile.mkdtemp(prefix="voltiphon-wine-")
    PREFIX = os.path.join(scratch, "prefix")
    display, DISPLAY = start_display()
    ENV = dict(os.environ,
               DISPLAY=DISPLAY,
               WINEPREFIX=PREFIX, WINEARCH="win64", WINEDEBUG="-all",
               # No Mono or Gecko prompts, and no menu entries for the host desktop.
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
               # Wine links the prefix's user folders to the home folder's.
               HOME=scratch, XDG_CONFIG_HOME=os.path.join(scratch, ".config"),
               XDG_DATA_HOME=os.path.join(scratch, ".local/share"))
    try:
        main()
    finally:
        subprocess.run(["wineserver", "-k"], env=ENV, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=ENV, stderr=subprocess.DEVNULL)
        display.terminate()
        display.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{'FAILED' if failures else 'passed'}: {len(failures)} failed checks")
    sys.exit(1 if failures else 0)
