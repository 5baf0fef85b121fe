#!/usr/bin/python3
"""The MSI under Wine, as an administrator deploys it: msiexec /i /qn, a
major upgrade from an older version while a copy of it runs, msiexec /x /qn,
the Startup shortcut with and without a battery and as STARTUPSHORTCUT
decides, and the installing user's per-user Startup shortcut removed where
the MSI makes its own (recorded as not made, unless the user had deleted
it), never by its removal. Each build has a package code of its own. Its tables are read with msitools' msiinfo, for what
Wine cannot show: the end of the running copies is deferred and not impersonated, so
that it can end every user's copies, and sits in the install script before
the old version is removed and before any file is touched; the removal of
the per-user Startup shortcut is impersonated, so that it sees the installing
user's HKCU and Startup folder, not LocalSystem's.

usage: msi_test.py MSI VERSION WXS BUILD_MSI LICENSE

The older version is built here from the same .wxs with version 0.9.0 and an
exe that differs (the new one with bytes appended, which Windows ignores), so
that the test can tell which exe an upgrade left. What the installs write in
Installed apps is saved for the winget test (VOLTIPHON_INSTALLED_APPS).
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

from windows_common import (PENDING_RENAMES, UNINSTALL, Prefix, check, check_waits_for_ended, enter, finish,
                            harness, no_power_supply, shortcut_target, silent_switches, wait_until)

OLD_VERSION = "0.9.0"
UPGRADE_CODE = uuid.UUID("64E2DAB9-1D9A-4A49-9179-1D64ABF5E3E0")
RELEASE_URL = "https://example.invalid/voltiphon/releases/test"
# Custom action type bits.
DEFERRED, NO_IMPERSONATE = 0x400, 0x800
# Actions of the install script that must come one after the other.
SCRIPT_ORDER = ("InstallInitialize", "EndVoltiphon", "RemoveExistingProducts", "RemoveShortcuts", "RemoveFiles",
                "InstallFiles")
# Battery present, STARTUPSHORTCUT given, Startup shortcut made.
STARTUP_CASES = [(False, None, False), (False, "1", True), (True, "0", False), (True, None, True)]
# Over the per-user install: STARTUPSHORTCUT given, whether the user had
# deleted the per-user Startup shortcut, whether it is kept.
PER_USER_CASES = [("1", False, False), ("0", False, True), ("1", True, False)]


def product_code(version):
    """The same derivation as msi.cmake's string(UUID ... TYPE SHA1)."""
    return "{" + str(uuid.uuid5(UPGRADE_CODE, version)).upper() + "}"


class Machine:
    def __init__(self, p):
        self.p = p
        folders = p.folders("HKLM")
        program_files = p.reg_values(r"HKLM\Software\Microsoft\Windows\CurrentVersion")["ProgramFilesDir"]
        self.dir = program_files + r"\Voltiphon"
        self.exe = self.dir + r"\voltiphon.exe"
        self.licence = self.dir + r"\LICENSE.txt"
        # Windows Installer puts a per-machine package's shortcuts in the
        # common folders; Wine's puts them in the installing user's.
        user = p.folders("HKCU")
        self.shortcut_places = {"Start-menu entry": (folders["common programs"], user["programs"]),
                                "Startup shortcut": (folders["common startup"], user["startup"])}

    def has(self, path):
        return os.path.exists(self.p.unix_path(path))

    def shortcuts(self):
        """What -> the .lnk found, or None."""
        found = {}
        for what, places in self.shortcut_places.items():
            found[what] = next((d + r"\Voltiphon.lnk" for d in places if self.has(d + r"\Voltiphon.lnk")), None)
        return found

    def entries(self):
        """Installed-apps entries named Voltiphon, per machine: key name -> values."""
        out = {}
        for name in self.p.subkeys("HKLM\\" + UNINSTALL):
            values = self.p.reg_values("HKLM\\" + UNINSTALL + "\\" + name) or {}
            if values.get("DisplayName") == "Voltiphon":
                out[name] = values
        return out

    def msiexec(self, *args):
        rc, output = self.p.wine("msiexec", *args, check_rc=False)
        check(rc == 0, f"msiexec {' '.join(args)} exited {rc} {output.strip()[-300:]}")

    def pending_renames(self):
        key, value = PENDING_RENAMES
        return (self.p.reg_values(key) or {}).get(value, "")


def table(msi, name):
    """A table of the MSI as a list of dicts, by its column names."""
    rows = subprocess.run(["msiinfo", "export", msi, name], check=True, capture_output=True,
                          text=True).stdout.splitlines()
    columns = rows[0].split("\t")
    return [dict(zip(columns, row.split("\t"))) for row in rows[3:]]


def check_tables(msi, exe):
    import pefile
    fixed = pefile.PE(exe).VS_FIXEDFILEINFO[0]
    exe_version = ".".join(str(n) for n in (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                                            fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF))
    files = {row["File"]: row for row in table(msi, "File")}
    exe_row = files.get("voltiphon.exe", {})
    check(exe_row.get("Version") == exe_version and exe_row.get("Language"),
          f"File table: voltiphon.exe has the exe's version {exe_version} ({exe_row.get('Version')!r}) "
          f"and a language ({exe_row.get('Language')!r})")
    names = ([row["FileName"] for row in files.values()] + [row["DefaultDir"] for row in table(msi, "Directory")
                                                            if row["Directory"] == "INSTALLFOLDER"]
             + [row["Name"] for row in table(msi, "Shortcut")])
    for name in names:
        short = name.split("|")[0]
        check(re.fullmatch(r"[A-Z0-9_~-]{1,8}(\.[A-Z0-9_~-]{1,3})?", short.upper()) is not None
              and ("|" in name or short == name), f"a short name for {name!r}")
    actions = {row["Action"]: row for row in table(msi, "CustomAction")}
    kind = int(actions.get("EndVoltiphon", {}).get("Type", 0))
    check(kind & DEFERRED and kind & NO_IMPERSONATE,
          f"EndVoltiphon is deferred and not impersonated (type {kind})")
    check(actions.get("EndVoltiphonFolder", {}).get("Source") == "EndVoltiphon",
          "and gets the install folder as its CustomActionData")
    sequence = {row["Action"]: int(row["Sequence"]) for row in table(msi, "InstallExecuteSequence")}
    order = [sequence.get(action, -1) for action in SCRIPT_ORDER]
    check(order == sorted(order) and len(set(order)) == len(order) and -1 not in order,
          f"in the install script, in this order: {', '.join(SCRIPT_ORDER)} ({order})")
    check(sequence.get("EndVoltiphonFolder", 9999) < sequence.get("EndVoltiphon", 0),
          "the folder is handed on before the action is scheduled")
    kind = int(actions.get("RemoveUserStartup", {}).get("Type", 0))
    check(kind & DEFERRED and not kind & NO_IMPERSONATE,
          f"RemoveUserStartup is deferred and impersonated (type {kind})")
    check(sequence.get("InstallFiles", 9999) < sequence.get("RemoveUserStartup", -1)
          < sequence.get("CreateShortcuts", -1), "and runs between InstallFiles and CreateShortcuts")
    check(sequence.get("CheckBattery", 9999) < sequence.get("CostFinalize", 0),
          "the battery is checked before the Startup shortcut's condition is evaluated")
    properties = {row["Property"]: row["Value"] for row in table(msi, "Property")}
    check("STARTUPSHORTCUT" in properties.get("SecureCustomProperties", "").split(";"),
          "STARTUPSHORTCUT is passed on by a managed install")


def package_code(msi):
    """The summary information's package code (its revision number)."""
    info = subprocess.run(["msiinfo", "suminfo", msi], check=True, capture_output=True, text=True).stdout
    found = re.search(r"^Revision number \(UUID\): (\{[0-9A-F-]{36}\})$", info, re.M)
    return found.group(1) if found else None


def check_reproducible(wxs, build_msi, exe, licence, icon, action, msi):
    """Two builds from the same inputs, in two folders a second apart, give
    the same bytes: wixl's time of build and random package code are gone.
    A package that differs (another version) has a package code of its own,
    as Windows Installer takes two packages with one code for the same."""
    digests, codes = [], {package_code(msi)}
    with tempfile.TemporaryDirectory(prefix="voltiphon-msi-twice-") as work:
        for n, version in ((1, "1.2.3"), (2, "1.2.3"), (3, "1.2.4")):
            os.makedirs(os.path.join(work, str(n)))
            out = os.path.join(work, str(n), "voltiphon.msi")
            subprocess.run([sys.executable, build_msi, out, wxs, version, product_code(version), exe, licence, icon,
                            action],
                           check=True, stderr=subprocess.DEVNULL, env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
            digests.append(hashlib.sha256(open(out, "rb").read()).hexdigest())
            codes.add(package_code(out))
            if n == 1:
                time.sleep(1.1)
    check(digests[0] == digests[1], f"two builds of the MSI are the same bytes {digests[:2]}")
    check(len(codes) == 3 and None not in codes and "{00000000-0000-0000-0000-000000000000}" not in codes,
          f"the release's MSI, 1.2.3's and 1.2.4's have package codes of their own {sorted(map(str, codes))}")


def main():
    msi, version, wxs, build_msi, licence = sys.argv[1:6]
    stale = os.path.join(os.environ.get("VOLTIPHON_INSTALLED_APPS", ""), "wix.json")
    if os.path.exists(stale):
        os.remove(stale)
    build = os.environ["VOLTIPHON_WINDOWS_BUILD_DIR"]
    setup = os.path.join(build, f"voltiphon-{version}-setup.exe")
    enter([msi, setup])
    exe = os.path.join(build, "voltiphon.exe")
    icon = os.path.join(build, "packaging", "windows", "voltiphon.ico")
    action = os.path.join(build, "msi_actions.dll")
    check_tables(msi, exe)
    check_reproducible(wxs, build_msi, exe, licence, icon, action, msi)
    with tempfile.TemporaryDirectory(prefix="voltiphon-old-msi-") as work, Prefix("msi") as p:
        old_exe = os.path.join(work, "voltiphon.exe")
        shutil.copyfile(exe, old_exe)
        with open(old_exe, "ab") as f:
            f.write(b"\0older version")
        old_msi = os.path.join(work, f"voltiphon-{OLD_VERSION}-x64.msi")
        subprocess.run([sys.executable, build_msi, old_msi, wxs, OLD_VERSION, product_code(OLD_VERSION),
                        old_exe, licence, icon, action], check=True, stderr=subprocess.DEVNULL)
        new_msi = os.path.join(work, f"voltiphon-{version}-x64.msi")
        subprocess.run([sys.executable, build_msi, new_msi, wxs, version, product_code(version), exe, licence, icon,
                        action], check=True, stderr=subprocess.DEVNULL, env=dict(os.environ,
                                                                                 VOLTIPHON_RELEASE_URL=RELEASE_URL))
        harness.Battery()
        m = Machine(p)

        print(f"-- msiexec /i {os.path.basename(old_msi)} /qn")
        m.msiexec("/i", harness.windows_path(old_msi), *silent_switches("wix", "/qn"))
        check(m.has(m.exe), f"program installed as {m.exe}")
        check(m.has(m.licence) and open(p.unix_path(m.licence), "rb").read() == open(licence, "rb").read(),
              f"licence installed as {m.licence}")
        for what, lnk in m.shortcuts().items():
            if check(lnk is not None, f"{what} {lnk}"):
                target = shortcut_target(p.unix_path(lnk))
                check(target is not None and target.lower() == m.exe.lower(), f"{what} points to {target}")
        entries = m.entries()
        check(list(entries) == [product_code(OLD_VERSION)], f"one Installed-apps entry per machine {list(entries)}")
        check(not p.running_from(m.exe), "the MSI started nothing")

        print(f"-- upgrade to {version} with msiexec /i /qn while {OLD_VERSION} runs, and a copy from elsewhere")
        running = p.start(m.exe, log=os.path.join(work, "running.log"))
        old = p.wait_running(m.exe)
        check(len(old) == 1, f"a copy of {OLD_VERSION} runs ({old})")
        # Like one started from the zip: not the installer's to end.
        elsewhere = r"C:\zip\voltiphon.exe"
        os.makedirs(p.unix_path(r"C:\zip"), exist_ok=True)
        shutil.copyfile(exe, p.unix_path(elsewhere))
        other = p.start(elsewhere, log=os.path.join(work, "other.log"))
        check(len(p.wait_running(elsewhere)) == 1, f"a copy runs from {elsewhere}")
        # Traced: the action must wait for each copy it ends.
        p.wine("reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/d",
               "TerminateProcess;WaitForSingleObject", "/f")
        rc, trace = p.wine("msiexec", "/i", harness.windows_path(new_msi), "/qn", check_rc=False,
                           debug="+pid,+relay")
        check(rc == 0, f"msiexec /i {os.path.basename(new_msi)} /qn exited {rc}")
        check(wait_until(lambda: running.poll() is not None), "the running copy was ended")
        check_waits_for_ended(trace, 1)
        installed = open(p.unix_path(m.exe), "rb").read() if m.has(m.exe) else b""
        check(installed == open(exe, "rb").read(), "the new exe is in place")
        check(not m.pending_renames(), f"no file left for a reboot ({m.pending_renames()!r})")
        entries = m.entries()
        code = product_code(version)
        check(list(entries) == [code], f"one Installed-apps entry, the new version's {list(entries)}")
        entry = entries.get(code, {})
        for name, value in (("DisplayVersion", version), ("Publisher", "the Voltiphon developers"),
                            ("InstallLocation", m.dir + "\\"), ("URLInfoAbout", RELEASE_URL),
                            ("HelpLink", RELEASE_URL)):
            check(entry.get(name) == value, f"entry {name} = {entry.get(name)!r}")
        check(all(m.shortcuts().values()), "both shortcuts still there")
        check(not p.running_from(m.exe), "the MSI started nothing")
        apps = os.environ.get("VOLTIPHON_INSTALLED_APPS")
        if apps:
            os.makedirs(apps, exist_ok=True)
            with open(os.path.join(apps, "wix.json"), "w") as out:
                json.dump({"ProductCode": code, **{k: entry.get(k) for k in
                                                  ("DisplayName", "Publisher", "DisplayVersion")}}, out)

        print("-- msiexec /x /qn while a copy runs")
        running = p.start(m.exe, log=os.path.join(work, "running2.log"))
        check(len(p.wait_running(m.exe)) == 1, "a copy runs")
        m.msiexec("/x", harness.windows_path(new_msi), "/qn")
        check(wait_until(lambda: running.poll() is not None), "the running copy was ended")
        for path in (m.exe, m.licence, m.dir):
            check(not m.has(path), f"removed {path}")
        check(not any(m.shortcuts().values()), f"shortcuts removed {m.shortcuts()}")
        check(not m.entries(), "Installed-apps entry removed")
        check(not m.pending_renames(), "no file left for a reboot")
        check(other.poll() is None, f"the copy from {elsewhere} still runs")

        for battery, chosen, made in STARTUP_CASES:
            given = [f"STARTUPSHORTCUT={chosen}"] if chosen is not None else []
            print(f"-- {'a' if battery else 'no'} battery: msiexec /i /qn {' '.join(given)}")
            if battery:
                harness.Battery()
            else:
                no_power_supply()
            m.msiexec("/i", harness.windows_path(msi), "/qn", *given)
            found = m.shortcuts()
            check((found["Startup shortcut"] is not None) == made,
                  f"{'a' if made else 'no'} Startup shortcut ({found['Startup shortcut']})")
            check(found["Start-menu entry"] is not None, "the Start-menu entry all the same")
            check(not p.running_from(m.exe), "the MSI started nothing")
            m.msiexec("/x", harness.windows_path(msi), "/qn")
            check(not any(m.shortcuts().values()) and not m.has(m.dir), "and removed again")
        over_per_user_install(p, m, msi, setup)
    finish()


def over_per_user_install(p, m, msi, setup):
    """One starter per user: the MSI over the installing user's per-user
    install, which has made its own Startup shortcut (with a battery)."""
    harness.Battery()
    user_exe = p.folders("HKCU")["local appdata"] + r"\Programs\Voltiphon\voltiphon.exe"
    user_lnk = p.folders("HKCU")["startup"] + r"\Voltiphon.lnk"
    key = "HKCU\\" + UNINSTALL + r"\Voltiphon"

    def user_lnk_target():
        return (shortcut_target(p.unix_path(user_lnk)) or "").lower() if m.has(user_lnk) else None

    def setup_silently():
        rc, output = p.wine(setup, "/S", check_rc=False)
        check(rc == 0, f"the per-user setup /S exited {rc} {output.strip()[-300:]}")
        p.session.stop_all()

    def msiexec_logged(*args):
        """msiexec with a log; returns the custom actions of ours that ran,
        in the order they ran (the UI sequence's, then the script's)."""
        log = p.unix_path(r"C:\msiexec.log")
        m.msiexec(*args, "/l*v", harness.windows_path(log))
        ran = re.findall(r"^Action start [^:]*:[^:]*:[^:]*: (\w+)\.$", open(log, errors="replace").read(), re.M)
        os.remove(log)
        return [action for action in ran if action in ("CheckBattery", "EndVoltiphon", "RemoveUserStartup")]

    took = False
    for chosen, deleted, kept in PER_USER_CASES:
        print(f"-- over the per-user install: msiexec /i /qn STARTUPSHORTCUT={chosen}"
              f"{', the user had deleted its Startup shortcut' if deleted else ''}")
        if took:  # see below: as a first install, which makes it
            p.wine("reg", "delete", key, "/f")
        # After the row before, whose MSI is gone, the setup makes it again.
        setup_silently()
        check(user_lnk_target() == user_exe.lower(), f"the per-user Startup shortcut {user_lnk}")
        check((p.reg_values(key) or {}).get("StartupShortcutMade") == 1, "recorded as made")
        if deleted:
            os.remove(p.unix_path(user_lnk))
        ran = msiexec_logged("/i", harness.windows_path(msi), "/qn", f"STARTUPSHORTCUT={chosen}")
        check(("RemoveUserStartup" in ran) == (chosen == "1"), f"RemoveUserStartup run as asked ({ran})")
        # Wine's Windows Installer makes the common shortcut in the user's
        # folder, under the same name: what matters is where it points.
        target = user_lnk_target()
        check((target == user_exe.lower()) == kept,
              f"the per-user Startup shortcut {'kept' if kept else 'not there'} (now to {target})")
        # Removed by the MSI: not the user's choice. Deleted by the user: theirs.
        made = (p.reg_values(key) or {}).get("StartupShortcutMade")
        check(made == (0 if chosen == "1" and not deleted else 1), f"StartupShortcutMade = {made}")
        mine = [d for d in m.shortcut_places["Startup shortcut"] if m.has(d + r"\Voltiphon.lnk")
                and (shortcut_target(p.unix_path(d + r"\Voltiphon.lnk")) or "").lower() == m.exe.lower()]
        check(bool(mine) != kept, f"the MSI's Startup shortcut as asked ({mine})")
        # The user's own shortcut is not the MSI's to remove: its removal
        # runs no RemoveUserStartup. What is left cannot show it here: Wine's
        # Windows Installer registers the Startup component even where its
        # condition kept it out, and removes its shortcut, in the user's
        # folder, on removal (Windows keeps it in the common one).
        ran = msiexec_logged("/x", harness.windows_path(msi), "/qn")
        check("EndVoltiphon" in ran and "RemoveUserStartup" not in ran,
              f"msiexec /x runs no RemoveUserStartup ({ran})")
        took = kept
        if deleted:
            setup_silently()
            check(user_lnk_target() is None, "the MSI gone, the per-user upgrade leaves the user's deletion")


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__.strip().splitlines()[3])
    main()
