"""The stand-in JAWS of the Wine tests, set up in a prefix of the test's own
(harness.Session's copy): its automation object (jaws_standin.dll) under
JAWS's ProgID, FreedomSci.JawsApi, in the machine's classes, and its main window
(jaws_window.exe, class JFWUI2). Both are built by the windows preset.

    import harness, jaws_standin
    with harness.Session("name") as session:
        jaws = jaws_standin.JawsStandIn(session)
        jaws.register()                 # FreedomSci.JawsApi, ThreadingModel Apartment
        with jaws.window():             # JAWS runs while inside
            run = session.start(env=jaws.env())   # the DLL reads its files from these
            ...
            jaws.set_mode("hang")      # how each later SayString answers:
                                        # say, decline (answers FALSE), refuse (E_FAIL), hang
                                        # (until the mode changes, then answers as that says),
                                        # unavailable (the object is not created)
            jaws.calls()                # [{"text": ..., "flush": 0, "mode": "say", ...}, ...]
        jaws.unregister()

jaws.log() gives every record (create, say, return, bad-call) as dicts in
the order written; each has the writer's "pid" and "time_us" (Unix µs, as
time.time_ns() // 1000). A SayString is recorded when it is called, before
it answers: a hung call is there, followed by no "return" until the mode
changes. The window needs a display: JawsStandIn starts the session's
where it has none, so make it before starting any Wine process of the
session, and give each the session's display (Session.start does). Let one
Wine process be up (start_window returns once the window exists) before
starting another: Debian's Wine 8 sometimes fails one of two processes that
start a prefix's wineserver at the same moment ("wine: chdir to
/tmp/wine-.../server-...: No such file or directory").
jaws.start_window() and jaws.stop_window() do the window's part
by hand; the Session's end stops it too, with every Wine process.
"""

import contextlib
import os
import shutil
import subprocess

import harness

PROGID = "FreedomSci.JawsApi"
CLSID = "{E802DD38-189D-4A07-9487-836EEEC158EC}"  # the stand-in's own
# The machine's classes, where JAWS's setup registers them: Wine 8's COM
# looks up no per-user class (HKEY_CURRENT_USER\Software\Classes).
CLASSES_KEY = "HKEY_LOCAL_MACHINE\\Software\\Classes"


class JawsStandIn:
    def __init__(self, session, name="jaws"):
        self.session = session
        self.dll = os.path.join(session.build, "tests", "wine", "jaws_standin.dll")
        self.window_exe = os.path.join(session.build, "tests", "wine", "jaws_window.exe")
        for path in (self.dll, self.window_exe):
            if not os.path.isfile(path):
                harness.skip(f"{os.path.abspath(path)} is not built: build the windows preset first")
        self.log_path = os.path.join(session.outdir, f"{name}.log")
        self.control_path = os.path.join(session.tmp, f"{name}.control")
        for stale in (self.log_path, self.control_path):
            if os.path.exists(stale):
                os.remove(stale)
        self._window = None
        # The window needs a display, and so does every process of the
        # prefix started before it: Wine's desktop takes the display of the
        # first one that asks for it.
        if session.display is None:
            if shutil.which("Xvfb") is None:
                harness.skip("needs Xvfb (Debian package xvfb) for the stand-in JAWS's window")
            session.start_display()

    def env(self):
        """The variables a process loading the stand-in needs: where it records, and its mode."""
        return {"VOLTIPHON_JAWS_LOG": harness.windows_path(self.log_path),
                "VOLTIPHON_JAWS_CONTROL": harness.windows_path(self.control_path)}

    # -- the automation object

    def register(self, threading_model="Apartment"):
        """The ProgID and the class, as a JAWS setup leaves them; threading_model
        None registers the class with none (its objects then live in the
        process's first apartment)."""
        model = f'"ThreadingModel"="{threading_model}"\n' if threading_model else ""
        self._import(f"[-{CLASSES_KEY}\\CLSID\\{CLSID}]\n\n"
                     f"[{CLASSES_KEY}\\{PROGID}\\CLSID]\n@=\"{CLSID}\"\n\n"
                     f"[{CLASSES_KEY}\\CLSID\\{CLSID}\\InprocServer32]\n"
                     f'@="{harness.reg_text(harness.windows_path(self.dll))}"\n{model}\n'
                     f"[{CLASSES_KEY}\\CLSID\\{CLSID}\\ProgID]\n@=\"{PROGID}\"\n")

    def unregister(self):
        """Neither the ProgID nor the class: JAWS not installed."""
        self._import(f"[-{CLASSES_KEY}\\{PROGID}]\n\n[-{CLASSES_KEY}\\CLSID\\{CLSID}]\n")

    def _import(self, text):
        # One reg import, seen at once by the prefix's running processes. Not
        # harness.wine_reg: it waits for the wineserver to end, which it does
        # not while the window or the program runs.
        regfile = os.path.join(self.session.tmp, "jaws-standin.reg")
        with open(regfile, "w") as out:
            out.write("REGEDIT4\n\n" + text)
        subprocess.run(["wine", "reg", "import", harness.windows_path(regfile)],
                       env=harness.wine_env(self.session.prefix), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=harness.PATIENCE)

    def set_mode(self, mode):
        assert mode in ("say", "decline", "refuse", "hang", "unavailable"), mode
        with open(self.control_path + ".new", "w") as control:
            control.write(mode + "\n")
        os.rename(self.control_path + ".new", self.control_path)

    # -- the window

    def start_window(self):
        """Starts the window and returns once it exists."""
        assert self._window is None
        self._window = subprocess.Popen(["wine", self.window_exe],
                                        env=harness.wine_env(self.session.prefix, self.session.display),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = self._window.stdout.readline().strip()
        if ready != "ready":
            self._window.stdin.close()
            self._window.wait(timeout=harness.PATIENCE)
            self._window = None
            raise AssertionError(f"jaws_window.exe did not start: {ready!r}")

    def stop_window(self):
        """Ends the window and returns once it is gone."""
        self._window.stdin.close()
        self._window.wait(timeout=harness.PATIENCE)
        self._window.stdout.close()
        self._window = None

    @contextlib.contextmanager
    def window(self):
        self.start_window()
        try:
            yield
        finally:
            if self._window is not None:
                self.stop_window()

    # -- what it was asked

    def log(self):
        if not os.path.exists(self.log_path):
            return []
        records = []
        with open(self.log_path) as log:
            for line in log:
                fields = line.split()
                record = {"time_us": int(fields[0]), "pid": int(fields[1]), "kind": fields[2]}
                record.update(kv.split("=", 1) for kv in fields[3:] if "=" in kv)
                if record["kind"] == "say":
                    record["text"] = bytes.fromhex(record["text"]).decode("utf-16-be")
                    record["flush"] = int(record["flush"])
                elif record["kind"] == "return":
                    record["hr"] = int(fields[3], 16)
                records.append(record)
        return records

    def calls(self):
        """The SayString calls, in order."""
        return [r for r in self.log() if r["kind"] == "say"]
