#!/usr/bin/python3
"""The per-user Windows installer and its uninstaller, run as a user and an
administrator would, under Wine on a simulated power supply.

usage: windows_setup_test.py SETUP.exe VERSION NSI LICENSE

- With a battery, /S installs the program, its licence, the Start-menu entry
  and the Startup shortcut, the uninstall entry, and starts it; the quiet
  uninstall command removes all of it before it returns.
- Upgrades from an older version (built here from the same script with a
  lower version) end the running copy and start the new one, leave one
  uninstall entry, keep a Startup shortcut switched off in Task Manager off
  and one that the user deleted deleted.
- With no battery, /S makes no Startup shortcut and starts nothing; run
  interactively the installer asks first, and installed anyway, starts
  nothing either.
- Installed with /D= into a folder of the user's, an upgrade with /S goes
  to the same folder, and the uninstaller leaves the user's own files there.
- Where the per-machine install starts the program at sign-in, /S makes no
  Startup shortcut of its own, removes one it made before, starts nothing;
  one the user had deleted stays deleted once the per-machine install goes.
- Ending a running copy waits until it has gone (a relay trace shows it).

The silent switch of the first install is the one the winget manifest gives.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

from windows_common import (STARTUP_APPROVED, UNINSTALL, Prefix, check, check_version_strings,
                            check_waits_for_ended, enter, finish, harness, no_power_supply, shortcut_target,
                            silent_switches, wait_until)

OLD_VERSION = "0.9.0"
# What Task Manager writes when Startup apps > Disable is chosen: 3, then a time.
DISABLED = "030000000000000000000000"
# What the MSI writes where it made its Startup shortcut for every user.
MACHINE_STARTUP = (r"HKLM\Software\Voltiphon", "StartupShortcut")


class Install:
    """Where this prefix's user gets the program, and the checks on it."""

    def __init__(self, prefix, folder=None):
        self.p = prefix
        folders = prefix.folders("HKCU")
        self.default_dir = folders["local appdata"] + r"\Programs\Voltiphon"
        self.dir = folder or self.default_dir
        self.exe = self.dir + r"\voltiphon.exe"
        self.uninstaller = self.dir + r"\uninstall.exe"
        self.licence = self.dir + r"\LICENSE.txt"
        self.start_menu = folders["programs"] + r"\Voltiphon.lnk"
        self.startup = folders["startup"] + r"\Voltiphon.lnk"
        self.key = "HKCU\\" + UNINSTALL + r"\Voltiphon"

    def run(self, setup, *args, debug="-all"):
        started = time.monotonic()
        rc, output = self.p.wine(setup, *args, check_rc=False, debug=debug)
        check(rc == 0, f"{os.path.basename(setup)} {' '.join(args)} exited {rc} "
              f"after {time.monotonic() - started:.1f} s {output.strip()[-300:]}")
        return output

    def quiet_uninstall(self):
        """Runs the uninstall entry's quiet command; returns its exit code."""
        quiet = re.match(r'^"([^"]+)"\s+(.*)$', self.entry().get("QuietUninstallString", ""))
        if not quiet:
            sys.exit("no quiet uninstall command to run")
        started = time.monotonic()
        # No waiting for the wine server here: its exit must mean done.
        rc, _ = self.p.wine(quiet.group(1), *quiet.group(2).split(), check_rc=False)
        print(f"   {quiet.group(0)} returned {rc} after {time.monotonic() - started:.2f} s")
        return rc

    def has(self, windows_path):
        return os.path.exists(self.p.unix_path(windows_path))

    def entry(self):
        return self.p.reg_values(self.key) or {}

    def voltiphon_entries(self):
        """The uninstall entries of this user named Voltiphon."""
        names = self.p.subkeys("HKCU\\" + UNINSTALL)
        return [n for n in names
                if (self.p.reg_values("HKCU\\" + UNINSTALL + "\\" + n) or {}).get("DisplayName") == "Voltiphon"]

    def check_shortcut(self, what, lnk, present=True):
        if not present:
            return check(not self.has(lnk), f"no {what} {lnk}")
        if check(self.has(lnk), f"{what} {lnk}"):
            target = shortcut_target(self.p.unix_path(lnk))
            check(target is not None and target.lower() == self.exe.lower(), f"{what} points to {target}")

    def check_no_starter(self, record, made=0):
        """After an install that must make no Startup shortcut and start nothing."""
        check(self.has(self.exe), "the program is installed")
        self.check_shortcut("Start-menu entry", self.start_menu)
        self.check_shortcut("Startup shortcut", self.startup, present=False)
        check(self.entry().get("StartupShortcutMade") == made, record)
        # A started copy would show its box within a moment; give it two seconds.
        time.sleep(2)
        check(not self.p.running_from(self.exe), "nothing started")


def save_installed_apps(name, fields):
    """What the installer wrote in Installed apps, for the winget test."""
    apps = os.environ.get("VOLTIPHON_INSTALLED_APPS")
    if apps:
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, name), "w") as out:
            json.dump(fields, out)


def harness_windows(p, title):
    """The visible windows with this title."""
    run = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
                         env=dict(os.environ, DISPLAY=p.session.display), capture_output=True, text=True)
    return run.stdout.split()


def setup_manifest(setup):
    """The manifest of the setup exe, which says how Windows is to treat it."""
    import pefile
    pe = pefile.PE(setup)
    for kind in getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None).entries:
        if kind.id == 24:  # RT_MANIFEST
            data = kind.directory.entries[0].directory.entries[0].data.struct
            return pe.get_data(data.OffsetToData, data.Size).decode()
    return ""


def build_old_setup(nsi, licence, out):
    """The same installer with a lower version: what an upgrade replaces."""
    build = os.environ["VOLTIPHON_WINDOWS_BUILD_DIR"]
    generated = os.path.join(build, "packaging", "windows")
    subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", f"-DVERSION={OLD_VERSION}",
                    f"-DVERSION_QUAD={OLD_VERSION}.0", f"-DPROGRAM={build}/voltiphon.exe",
                    f"-DUNINSTALLER={build}/release/uninstall.exe", f"-DLICENSE={licence}",
                    f"-DICON={generated}/voltiphon.ico", f"-DOUTFILE={out}", nsi], check=True)


def fresh_install_and_uninstall(setup, version, licence):
    print("-- with a battery: /S, then the quiet uninstall command")
    with Prefix("setup-fresh") as p:
        harness.Battery()
        i = Install(p)
        i.run(setup, *silent_switches("nullsoft", "/S"))
        check(i.has(i.exe), f"program installed as {i.exe}")
        if i.has(i.exe):
            check_version_strings(p.unix_path(i.exe), version, "Voltiphon")
        check(i.has(i.uninstaller), f"uninstaller installed as {i.uninstaller}")
        check(i.has(i.licence) and open(p.unix_path(i.licence), "rb").read() == open(licence, "rb").read(),
              f"licence installed as {i.licence}")
        i.check_shortcut("Start-menu entry", i.start_menu)
        i.check_shortcut("Startup shortcut", i.startup)
        entry = i.entry()
        expected = {
            "DisplayName": "Voltiphon", "DisplayVersion": version, "Publisher": "the Voltiphon developers",
            "InstallLocation": i.dir, "DisplayIcon": i.exe + ",0",
            "UninstallString": f'"{i.uninstaller}"', "QuietUninstallString": f'"{i.uninstaller}" /S',
            "NoModify": 1, "NoRepair": 1, "StartupShortcutMade": 1,
        }
        for name, value in expected.items():
            check(entry.get(name) == value, f"uninstall entry {name} = {entry.get(name)!r}")
        check(isinstance(entry.get("EstimatedSize"), int) and entry["EstimatedSize"] > 0,
              f"uninstall entry EstimatedSize = {entry.get('EstimatedSize')!r}")
        check(len(p.wait_running(i.exe)) == 1, "the installer started the program")
        # The uninstall key's name is what winget knows the install by.
        keys = i.voltiphon_entries()
        save_installed_apps("nullsoft.json", {"ProductCode": keys[0] if len(keys) == 1 else keys,
                                              **{k: entry.get(k) for k in ("DisplayName", "Publisher",
                                                                           "DisplayVersion")}})

        # Task Manager's switch for the shortcut, which the uninstaller also removes.
        p.wine("reg", "add", STARTUP_APPROVED, "/v", "Voltiphon.lnk", "/t", "REG_BINARY", "/d", DISABLED, "/f")
        check(i.quiet_uninstall() == 0, "the uninstaller exited 0")
        check(not p.running_from(i.exe), "when it returned, the program was ended")
        for path in (i.exe, i.licence, i.start_menu, i.startup):
            check(not i.has(path), f"when it returned, {path} was gone")
        # Under Wine the uninstaller cannot move its own running exe away, so
        # a copy removes it and the folder as soon as the uninstaller has ended.
        for path in (i.uninstaller, i.dir):
            check(wait_until(lambda: not i.has(path)), f"then {path} went too")
        check(p.reg_values(i.key) is None, "when it returned, the uninstall entry was gone")
        check("Voltiphon.lnk" not in (p.reg_values(STARTUP_APPROVED) or {}),
              "when it returned, Task Manager's Startup switch was gone")


def upgrade_over_normal_install(setup, old_setup, version):
    print("-- upgrade over a running install whose Startup shortcut is switched off in Task Manager")
    with Prefix("setup-upgrade") as p:
        harness.Battery()
        i = Install(p)
        i.run(old_setup, "/S")
        old = p.wait_running(i.exe)
        check(len(old) == 1 and i.entry().get("DisplayVersion") == OLD_VERSION,
              f"{OLD_VERSION} installed and running ({old})")
        p.wine("reg", "add", STARTUP_APPROVED, "/v", "Voltiphon.lnk", "/t", "REG_BINARY", "/d", DISABLED, "/f")
        p.wine("reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/d",
               "TerminateProcess;WaitForSingleObject", "/f")
        check_waits_for_ended(i.run(setup, "/S", debug="+pid,+relay"), 1)
        now = p.wait_running(i.exe)
        check(not set(old) & set(now), f"the running {OLD_VERSION} was ended (before {old}, now {now})")
        check(len(now) == 1, f"the new version was started, once ({now})")
        i.check_shortcut("Startup shortcut", i.startup)
        check((p.reg_values(STARTUP_APPROVED) or {}).get("Voltiphon.lnk", "").upper() == DISABLED,
              "the shortcut is still switched off in Task Manager")
        entries = i.voltiphon_entries()
        check(entries == ["Voltiphon"], f"one uninstall entry ({entries})")
        check(i.entry().get("DisplayVersion") == version, f"with version {i.entry().get('DisplayVersion')!r}")


def upgrade_over_deleted_shortcut(setup, old_setup):
    # The second row: an installer that kept no record of having made the
    # shortcut, as the first release's did not.
    for record in (True, False):
        print(f"-- upgrade over an install whose Startup shortcut the user deleted "
              f"({'with' if record else 'without'} the installer's record)")
        with Prefix("setup-deleted") as p:
            harness.Battery()
            i = Install(p)
            i.run(old_setup, "/S")
            if check(i.has(i.startup), f"{OLD_VERSION} made the Startup shortcut"):
                os.remove(p.unix_path(i.startup))
            if not record:
                p.wine("reg", "delete", i.key, "/v", "StartupShortcutMade", "/f")
            i.run(setup, "/S")
            i.check_shortcut("Startup shortcut", i.startup, present=False)
            i.check_shortcut("Start-menu entry", i.start_menu)
            check(i.entry().get("StartupShortcutMade") == 1, "the record says it was made once")


def own_folder(setup, old_setup, version):
    print("-- installed with /D= into a folder of the user's, upgraded with /S, uninstalled")
    with Prefix("setup-own-folder") as p:
        harness.Battery()
        i = Install(p, r"C:\Tools\Voltiphon")
        # NSIS takes /D= last, unquoted, even with spaces.
        i.run(old_setup, "/S", "/D=" + i.dir)
        check(i.has(i.exe) and not i.has(i.default_dir), f"{OLD_VERSION} installed in {i.dir}")
        notes = i.dir + r"\my notes.txt"
        with open(p.unix_path(i.dir) + "/my notes.txt", "w") as f:
            f.write("the user's own\n")
        i.run(setup, "/S")
        check(i.entry().get("DisplayVersion") == version and i.entry().get("InstallLocation") == i.dir,
              f"the upgrade went to the same folder (InstallLocation {i.entry().get('InstallLocation')!r})")
        check(not i.has(i.default_dir), f"and not to {i.default_dir}")
        i.check_shortcut("Startup shortcut", i.startup)
        check(i.quiet_uninstall() == 0, "the uninstaller exited 0")
        for path in (i.exe, i.licence):
            check(not i.has(path), f"{path} removed")
        check(wait_until(lambda: not i.has(i.uninstaller)), f"{i.uninstaller} removed")
        check(i.has(notes), f"the user's {notes} kept, and its folder with it")


def machine_install_starts(setup):
    # The second row: the user had deleted the per-user Startup shortcut.
    for deleted in (False, True):
        print(f"-- where the per-machine install starts it at sign-in: /S"
              f"{' (the user had deleted the Startup shortcut)' if deleted else ''}")
        with Prefix("setup-machine") as p:
            harness.Battery()
            i = Install(p)
            # An earlier per-user install's shortcut, then the MSI's record.
            i.run(setup, "/S")
            check(i.has(i.startup), "a per-user install made its Startup shortcut")
            if deleted:
                os.remove(p.unix_path(i.startup))
            p.wine("reg", "add", MACHINE_STARTUP[0], "/v", MACHINE_STARTUP[1], "/t", "REG_DWORD", "/d", "1", "/f")
            p.session.stop_all()
            i.run(setup, "/S")
            if deleted:
                i.check_no_starter("still recorded as made: the user's deletion", made=1)
            else:
                i.check_no_starter("recorded as not made, for when the MSI goes")
            # The per-machine install removed: the next upgrade makes it
            # again, unless the user had deleted it.
            p.wine("reg", "delete", MACHINE_STARTUP[0], "/f")
            i.run(setup, "/S")
            i.check_shortcut("Startup shortcut", i.startup, present=not deleted)


def no_battery_silent(setup):
    print("-- no battery: /S")
    with Prefix("setup-nobattery") as p:
        no_power_supply()
        i = Install(p)
        i.run(setup, "/S")
        i.check_no_starter("the record says no Startup shortcut was made")
        check(not p.visible_windows(), f"no box shown (windows: {p.visible_windows()})")


def interactive(setup, version, battery):
    """Run as a user does: (no battery: the question, Yes), Escape and No on
    the welcome page, Install, Finish with the finish page as it comes."""
    print(f"-- {'with a battery' if battery else 'no battery'}: run interactively")
    with Prefix("setup-interactive") as p:
        if battery:
            harness.Battery()
        else:
            no_power_supply()
        i = Install(p)
        out = os.environ.get("VOLTIPHON_TEST_OUTPUT") or p.session.tmp
        os.makedirs(out, exist_ok=True)
        log = os.path.join(out, f"setup-interactive-{'battery' if battery else 'none'}.trace")
        # Wine's msgbox channel prints the text of every message box it shows;
        # the relay trace, limited to these calls, every text put in a window.
        p.wine("reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/d",
               "CreateWindowExW;SetWindowTextW;SetDlgItemTextW", "/f")
        setup_process = p.start(setup, log=log, debug="+msgbox,+relay")
        watcher = harness.Run.__new__(harness.Run)
        watcher.process = setup_process
        caption = f"Voltiphon {version} Setup"
        question = "This PC reports no battery."
        send = dict(os.environ, DISPLAY=p.session.display)

        def boxes():
            return re.findall(r'MSGBOX_OnInit L"(.*)"', open(log, errors="replace").read())

        def key(window, name):
            subprocess.run(["xdotool", "key", "--window", window, name], env=send, stderr=subprocess.DEVNULL)

        def new_window(known, what):
            found = []
            watcher.wait_for(lambda: found.extend(w for w in harness_windows(p, caption) if w not in known)
                             or found, what)
            return found[0]

        if not battery:
            watcher.wait_for(lambda: any(question in b for b in boxes()), "the no-battery question")
            box = harness.find_window(p.session, caption, watcher)
            harness.screenshot(p.session, box, os.path.join(out, "setup-question.png"), watcher)
            text = next(b for b in boxes() if question in b)
            print(f"   the box says: {text}")
            for words in ("only show an error each time you sign in", "Install Voltiphon anyway?"):
                check(words in text, f"the question says {words!r}")
            key(box, "y")
            watcher.wait_for(lambda: box not in harness_windows(p, caption), "the question to close")
        wizard = harness.find_window(p.session, caption, watcher)
        # Escape asks before quitting; No goes back to the welcome page.
        key(wizard, "Escape")
        watcher.wait_for(lambda: any("Are you sure you want to quit" in b for b in boxes()), "the question on Escape")
        key(new_window([wizard], "the question's window"), "n")
        watcher.wait_for(lambda: harness_windows(p, caption) == [wizard], "the welcome page again")
        key(wizard, "Return")
        # The finish page comes once the entry is written; Finish.
        watcher.wait_for(lambda: "DisplayVersion" in i.entry(), "the install to finish")
        time.sleep(1)
        key(wizard, "Return")
        check(setup_process.wait(timeout=harness.PATIENCE) == 0, "the installer ended with Finish")
        questions = 1 if battery else 2
        check(len(boxes()) == questions, f"no box but the {questions} question(s) ({boxes()})")
        calls = re.findall(r"Call user32\.(?:CreateWindowExW|SetWindowTextW|SetDlgItemTextW)\((.*)\) ret=",
                           open(log, errors="replace").read())
        texts = [t for call in calls for t in re.findall(r'L"((?:[^"\\]|\\.)*)"', call)]
        half = [t for t in texts if re.match(r"(Size|Files|Folders):", t)]
        check(texts and not half, f"no half-filled status text ({half})")
        finish_text = [t for t in texts if t.startswith("Voltiphon is installed")]
        print(f"   the finish page says: {finish_text}")
        said = finish_text[0] if len(finish_text) == 1 else ""
        check(("It starts by itself each time you sign in." in said) == battery
              and ("reports no battery" in said) != battery and "running." not in said,
              "the finish page says whether it starts at sign-in, and claims no running program")
        check("Start Voltiphon now" in texts, "the finish page has a check box \"Start Voltiphon now\"")
        check(i.has(i.exe), "the program is installed")
        i.check_shortcut("Start-menu entry", i.start_menu)
        i.check_shortcut("Startup shortcut", i.startup, present=battery)
        if battery:
            check(len(p.wait_running(i.exe)) == 1, "Finish started it: the check box was checked")
        else:
            time.sleep(2)
            check(not p.running_from(i.exe), "Finish started nothing")


def main():
    setup, version, nsi, licence = sys.argv[1:5]
    stale = os.path.join(os.environ.get("VOLTIPHON_INSTALLED_APPS", ""), "nullsoft.json")
    if os.path.exists(stale):
        os.remove(stale)
    enter([setup])
    check_version_strings(setup, version, f"Voltiphon {version} Setup")
    manifest = setup_manifest(setup)
    check(re.search(r"<dpiAware[^>]*>\s*true", manifest) is not None, "the setup is marked DPI-aware")
    work = os.path.dirname(os.path.abspath(os.environ.get("VOLTIPHON_TEST_OUTPUT") or "."))
    old_dir = os.path.join(work, "old-setup")
    os.makedirs(old_dir, exist_ok=True)
    old_setup = os.path.join(old_dir, f"voltiphon-{OLD_VERSION}-setup.exe")
    build_old_setup(nsi, licence, old_setup)
    try:
        fresh_install_and_uninstall(setup, version, licence)
        upgrade_over_normal_install(setup, old_setup, version)
        upgrade_over_deleted_shortcut(setup, old_setup)
        no_battery_silent(setup)
        own_folder(setup, old_setup, version)
        machine_install_starts(setup)
        for battery in (False, True):
            interactive(setup, version, battery)
    finally:
        shutil.rmtree(old_dir, ignore_errors=True)
    finish()


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip().splitlines()[2])
    main()
