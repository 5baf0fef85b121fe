"""What the install tests of the Windows installers share: a Wine prefix of
their own (a copy of the one the Wine tests prepare) with the simulated
battery of tests/wine/harness.py, and ways to read what an installer left:
the registry, shortcuts, version resources and running copies.

Needs root (the simulated battery lives in a private mount namespace), Wine,
Xvfb and python3-pefile; without root the tests skip."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
import harness  # noqa: E402

UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
STARTUP_APPROVED = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\StartupFolder"
SHELL_FOLDERS = r"Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"
# What a Wine client prints when the server it connected to goes away.
WINE_CLIENT_CUT_OFF = re.compile(r"^wine client error:\d+: (recvmsg|read|write): Connection reset by peer", re.M)
PENDING_RENAMES = (r"HKLM\System\CurrentControlSet\Control\Session Manager", "PendingFileRenameOperations")

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def finish():
    print(f"{'FAILED' if failures else 'passed'}: {len(failures)} failed checks")
    sys.exit(1 if failures else 0)


class Prefix:
    """A harness.Session (prefix and display) plus the calls the install tests make."""

    def __init__(self, name):
        self.session = harness.Session(name)
        self.session.start_display()
        self.prefix = self.session.prefix

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.session.__exit__(*exc)

    def env(self, debug="-all"):
        return harness.wine_env(self.prefix, self.session.display, debug=debug)

    def wine(self, *args, check_rc=True, debug="-all"):
        """Runs a Wine command to its end; returns (exit code, output). The
        output goes through a file, not a pipe: a program started from it and
        the wine server inherit it and would keep a pipe open for good."""
        for attempt in range(3):
            with tempfile.TemporaryFile("w+", errors="replace") as out:
                run = subprocess.run(["wine", *args], env=self.env(debug), stdout=out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     timeout=harness.PATIENCE * 4)
                out.seek(0)
                output = out.read()
            # A client that connects just as the prefix's wine server ends
            # (it lingers a few seconds after its last client) is cut off,
            # seen on a loaded machine between two quick commands (winepath,
            # reg query): the command is run again, with a server of its own.
            if run.returncode == 0 or not WINE_CLIENT_CUT_OFF.search(output):
                break
        if check_rc and run.returncode != 0:
            sys.exit(f"wine {' '.join(args)} exited {run.returncode}:\n{output}")
        return run.returncode, output

    def start(self, *args, log, debug="-all"):
        """Starts a Wine command without waiting; its output goes to log."""
        with open(log, "w") as out:
            return subprocess.Popen(["wine", *args], env=self.env(debug), stdout=out,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def reg_values(self, key):
        """The values of a registry key as a dict, or None if there is no such key."""
        rc, output = self.wine("reg", "query", key, check_rc=False)
        if rc != 0:
            return None
        values = {}
        for line in output.splitlines():
            m = re.match(r"^\s+(.+?)\s+(REG_\w+)\s*(.*?)\s*$", line)
            if m:
                name, kind, data = m.groups()
                values[name] = int(data, 16) if kind == "REG_DWORD" else data
        return values

    def subkeys(self, key):
        """The names of a key's subkeys (`reg query` lists them, and on
        Windows the key itself first)."""
        rc, output = self.wine("reg", "query", key, check_rc=False)
        path = key.split("\\", 1)[1].lower()
        keys = [line.strip() for line in output.splitlines() if line.startswith("HKEY_")]
        return [k.split("\\")[-1] for k in keys if not k.lower().endswith(path)] if rc == 0 else []

    def unix_path(self, windows_path):
        return self.wine("winepath", "-u", windows_path)[1].strip()

    def folders(self, hive):
        """This Windows's known folders for a hive, by lower-case name."""
        return {name.lower(): path for name, path in self.reg_values(f"{hive}\\{SHELL_FOLDERS}").items()}

    def running_from(self, exe):
        """Process ids in this prefix whose command line starts with the exe."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                cmdline = open(f"/proc/{pid}/cmdline", "rb").read().decode(errors="replace")
                environ = open(f"/proc/{pid}/environ", "rb").read().split(b"\0")
            except OSError:
                continue
            if (f"WINEPREFIX={self.prefix}".encode() in environ
                    and cmdline.lower().startswith(exe.lower())):
                found.append(pid)
        return found

    def wait_running(self, exe, count=1):
        """The pids of the copies running exe, once there are `count` of them
        (a program started by an installer may take a moment to appear)."""
        deadline = time.monotonic() + harness.PATIENCE
        while len(self.running_from(exe)) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.running_from(exe)

    def visible_windows(self):
        run = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                             env=dict(os.environ, DISPLAY=self.session.display),
                             capture_output=True, text=True)
        return run.stdout.split()


def silent_switches(installer_type, default):
    """The Silent switches the winget manifest that scripts/dist wrote gives
    this installer type, as winget would run it; `default` where there is no
    manifest yet."""
    manifest = os.environ.get("VOLTIPHON_WINGET_INSTALLER_MANIFEST", "")
    if not os.path.isfile(manifest):
        print(f"   (no winget manifest at {manifest!r}: {default})")
        return default.split()
    import yaml
    installers = yaml.safe_load(open(manifest))["Installers"]
    return next(i for i in installers if i["InstallerType"] == installer_type)["InstallerSwitches"]["Silent"].split()


def check_waits_for_ended(trace, count):
    """From a relay trace of TerminateProcess and WaitForSingleObject: each
    process ended is then waited for, with no time limit, before anything
    else is done on that thread; and `count` of them were ended."""
    calls = re.findall(r"^([0-9a-f]{4}):([0-9a-f]{4}):Call KERNEL32\.(TerminateProcess|WaitForSingleObject)"
                       r"\(([0-9a-f]+),([0-9a-f]+)\)", trace, re.M)
    ended = [(pid, tid, handle) for pid, tid, name, handle, _ in calls if name == "TerminateProcess"]
    waited = []
    for at, (pid, tid, name, handle, _) in enumerate(calls):
        if name != "TerminateProcess":
            continue
        following = [c for c in calls[at + 1:] if c[:2] == (pid, tid)]
        waited.append(bool(following) and following[0][2:4] == ("WaitForSingleObject", handle)
                      and int(following[0][4], 16) == 0xFFFFFFFF)
    check(len(ended) == count and all(waited),
          f"{count} running cop{'y' if count == 1 else 'ies'} ended, each waited for until gone "
          f"(ended {len(ended)}, waited {waited})")


def no_power_supply():
    """Empties the simulated power-supply folder: a PC with no battery."""
    for name in os.listdir(harness.POWER_SUPPLY):
        shutil.rmtree(os.path.join(harness.POWER_SUPPLY, name))


def wait_until(condition):
    """Whether the condition came true within the harness's patience."""
    deadline = time.monotonic() + harness.PATIENCE
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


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


def version_strings(exe):
    """The StringFileInfo of an exe's version resource as a dict."""
    import pefile
    pe = pefile.PE(exe)
    found = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                found.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return found


def check_version_strings(path, version, description):
    found = version_strings(path)
    name = os.path.basename(path)
    for key, want in (("ProductName", "Voltiphon"), ("FileDescription", description),
                      ("CompanyName", "the Voltiphon developers"), ("ProductVersion", version),
                      ("FileVersion", version)):
        check(found.get(key) == want, f"{name} {key} {found.get(key)!r}")
    check("the Voltiphon developers" in found.get("LegalCopyright", "")
          and "MIT" in found.get("LegalCopyright", ""), f"{name} LegalCopyright {found.get('LegalCopyright')!r}")


def enter(required):
    """Skips unless every artifact is there, then moves into the private
    mount namespace with the simulated power supply (empty: no battery)."""
    for path in required:
        if not os.path.isfile(path):
            harness.skip(f"{path} is not built (scripts/dist builds it)")
    harness.enter_private_mounts()
