"""Runs the real voltiphon.exe under Wine against a simulated battery and a
recording voice, and reads back what it said, beeped and showed.

Shared by the end-to-end tests, the reaction-time benchmark and scripts/demo.

- Battery: Wine 8 answers GetSystemPowerStatus by reading
  /sys/class/power_supply on every call. Inside a private mount namespace a
  tmpfs over that folder is a battery the caller changes while the program
  runs.
- Voice: recording_voice.dll, registered for CLSID_SpVoice in a throwaway
  prefix, appends every Speak call to a log.
- Beeps, message boxes, samples and waits: a relay trace limited to a few
  calls (RELAY_INCLUDE) shows them in order, with the voice's own markers.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests

CLSID_SPVOICE = "{96749377-3391-11D2-9EE3-00C04F797396}"
# SAPI's installed voices, and the token under which the prefix registers
# the recording voice as its default voice, the way a voice's setup does.
VOICES_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Voices"
VOICE_TOKEN = VOICES_KEY + "\\Tokens\\VoltiphonRecordingVoice"
# Where Wine's own SpVoice lives, as its first boot registers it.
WINE_SAPI = "C:\\windows\\system32\\Speech\\Common\\sapi.dll"
# Every way a Win32 program can wait or give up its time slice, so that the
# trace shows the program's pace: the one it should use, and any other.
WAIT_CALLS = ("Sleep", "SleepEx", "SwitchToThread", "WaitForSingleObject", "WaitForSingleObjectEx",
              "WaitForMultipleObjects", "WaitForMultipleObjectsEx", "SignalObjectAndWait",
              "MsgWaitForMultipleObjects", "MsgWaitForMultipleObjectsEx", "WaitMessage", "GetMessageA",
              "GetMessageW", "NtDelayExecution", "NtYieldExecution", "NtWaitForSingleObject",
              "NtWaitForMultipleObjects", "CoWaitForMultipleHandles")
# CreateThread: a screen reader's calls are made on a thread of the program's own.
RELAY_INCLUDE = ";".join(("Beep", "lstrlenA", "MessageBoxA", "MessageBoxW", "GetSystemPowerStatus",
                          "CoInitialize", "CoCreateInstance", "CoUninitialize", "CreateThread") + WAIT_CALLS)
# Start-up's COM calls with a voice installed: COM, the voice, then the
# voices' token category, asked for the default voice, and that voice's
# token, asked for its language.
VOICE_CALLS = ["CoInitialize reserved=0", "CoCreateInstance outer=0 context=7",
               "CoCreateInstance outer=0 context=1", "CoCreateInstance outer=0 context=1"]
POWER_SUPPLY = "/sys/class/power_supply"
NAMESPACE_MARK = "VOLTIPHON_PRIVATE_MOUNTS"

# A hang guard, not a measure: every wait gives up after this long.
PATIENCE = 60.0


def skip(reason):
    print(f"SKIPPED: {reason}", flush=True)
    sys.exit(SKIP)


def windows_path(path):
    # The prefix's Z: drive is the Unix root.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# ---------------------------------------------------------------- namespace

def in_private_mounts():
    """True in the namespace enter_private_mounts() made: the mark holds the
    namespace it was made from, which is never the one we are in then. This
    way the machine's own battery is never covered by mistake."""
    mark = os.environ.get(NAMESPACE_MARK)
    return mark is not None and mark != os.readlink("/proc/self/ns/mnt")


def enter_private_mounts():
    """Re-runs this script in a private mount namespace with a tmpfs over
    /sys/class/power_supply, or skips where that is impossible."""
    if not in_private_mounts():
        if os.geteuid() != 0:
            skip("needs root: the simulated battery is a tmpfs mounted over "
                 f"{POWER_SUPPLY} in a private mount namespace")
        if shutil.which("unshare") is None:
            skip("needs unshare (util-linux) for a private mount namespace")
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if probe.returncode != 0:
            skip(f"cannot make a private mount namespace here: {probe.stderr.strip()}")
        for tool in ("wine", "wineserver", "wineboot"):
            if shutil.which(tool) is None:
                skip(f"needs {tool} (Debian packages wine, wine64)")
        env = dict(os.environ, **{NAMESPACE_MARK: os.readlink("/proc/self/ns/mnt")})
        os.execvpe("unshare", ["unshare", "-m", "--propagation", "private",
                               sys.executable, *sys.argv], env)
    if not os.path.isdir(POWER_SUPPLY):
        # sysfs cannot grow a folder: cover /sys/class and make one.
        subprocess.run(["mount", "-t", "tmpfs", "voltiphon-class", "/sys/class"], check=True)
        os.mkdir(POWER_SUPPLY)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "voltiphon-battery", POWER_SUPPLY],
                   check=True)


class Battery:
    """The simulated power supply as Wine 8 reads it: AC/online and, in BAT0,
    type, status, charge_now, charge_full and voltage_now.

    Wine reports 100 * charge_now / charge_full per cent (rounded down), the
    high flag above 66 per cent, low below 33, critical (with low) below 5,
    charging while status is "Charging", and 128 with 255 per cent when there
    is no battery folder."""

    FULL = 100000

    def __init__(self, online=1, status="Full", percent=100, present=True):
        self.state = {}
        os.makedirs(f"{POWER_SUPPLY}/AC", exist_ok=True)
        self._write("AC/type", "Mains")
        self._write("AC/online", online)
        self.state["online"] = online
        shutil.rmtree(f"{POWER_SUPPLY}/BAT0", ignore_errors=True)
        self.state["present"] = present
        if present:  # otherwise a machine with no battery folder at all
            os.makedirs(f"{POWER_SUPPLY}/BAT0")
            self._write("BAT0/charge_full", self.FULL)
            self._write("BAT0/voltage_now", 12000000)
            self._write("BAT0/status", status)
            self._write("BAT0/charge_now", percent * self.FULL // 100)
            self._write("BAT0/type", "Battery")
            self.state.update(status=status, percent=percent)

    def _write(self, name, value):
        # A new file beside the old one, renamed over it: a reader sees the
        # old value or the new one, never a missing or half-written file.
        path = f"{POWER_SUPPLY}/{name}"
        with open(path + ".new", "w") as new:
            new.write(f"{value}\n")
        os.rename(path + ".new", path)

    def set(self, online=None, status=None, percent=None, present=None):
        """Changes only what differs, line power before status before charge,
        so that a sample between two writes sees the line change first. The
        battery is taken out and put back by its type alone (a supply of a
        type Wine does not know is no battery to it)."""
        if present is not None and present != self.state["present"]:
            self._write("BAT0/type", "Battery" if present else "Unknown")
            self.state["present"] = present
        if online is not None and online != self.state["online"]:
            self._write("AC/online", online)
            self.state["online"] = online
        if status is not None and status != self.state["status"]:
            self._write("BAT0/status", status)
            self.state["status"] = status
        if percent is not None and percent != self.state["percent"]:
            self._write("BAT0/charge_now", percent * self.FULL // 100)
            self.state["percent"] = percent


# ---------------------------------------------------------------- prefix

def wine_env(prefix, display=None, debug="-all", **extra):
    # The locale too: Wine takes the display language from it; a test sets LANG itself.
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES")}
    env.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG=debug,
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
    if display:
        env["DISPLAY"] = display
    env.update({k: str(v) for k, v in extra.items()})
    return env


def reg_text(text):
    return text.replace("\\", "\\\\")


def create_prefix(prefix, voice_dll):
    """A fresh prefix with the recording voice registered for CLSID_SpVoice
    and as the default voice token, and the relay trace limited to the calls
    the tests read."""
    env = wine_env(prefix)
    subprocess.run(["wineboot", "-i"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    dll = windows_path(voice_dll).replace("\\", "\\\\")
    regfile = os.path.join(prefix, "voltiphon-test.reg")
    with open(regfile, "w") as out:
        out.write("REGEDIT4\n\n"
                  f"[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{CLSID_SPVOICE}\\InprocServer32]\n"
                  f'@="{dll}"\n"ThreadingModel"="Both"\n\n'
                  f"[{VOICE_TOKEN}]\n"
                  '@="Voltiphon recording voice"\n'
                  f'"CLSID"="{CLSID_SPVOICE}"\n\n'
                  f"[{VOICE_TOKEN}\\Attributes]\n"
                  '"Name"="Voltiphon recording voice"\n"Language"="409"\n\n'
                  f"[{VOICES_KEY}]\n"
                  f'"DefaultDefaultTokenId"="{reg_text(VOICE_TOKEN)}"\n\n'
                  "[HKEY_CURRENT_USER\\Software\\Wine\\Debug]\n"
                  f'"RelayInclude"="{RELAY_INCLUDE}"\n')
    subprocess.run(["wine", "reg", "import", windows_path(regfile)], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, check=True)


def copy_prefix(template, prefix):
    """A private copy of a prepared prefix: the system files hard-linked
    (Wine only reads them), the registry copied (wineserver rewrites it)."""
    os.makedirs(prefix)
    subprocess.run(["cp", "-al", f"{template}/drive_c", f"{template}/dosdevices", prefix], check=True)
    for name in ("system.reg", "user.reg", "userdef.reg", ".update-timestamp"):
        shutil.copy2(f"{template}/{name}", f"{prefix}/{name}")


def wine_reg(prefix, *args):
    subprocess.run(["wine", "reg", *args], env=wine_env(prefix), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=wine_env(prefix), check=True)


def unregister_voice(prefix):
    wine_reg(prefix, "delete", f"HKLM\\Software\\Classes\\CLSID\\{CLSID_SPVOICE}", "/f")


def unregister_voice_token(prefix):
    """Back to the voices Wine's first boot registers: only its empty
    "Wine Default Voice" token, and no default voice."""
    wine_reg(prefix, "delete", VOICE_TOKEN, "/f")
    wine_reg(prefix, "delete", VOICES_KEY, "/v", "DefaultDefaultTokenId", "/f")


def set_voice_language(prefix, lcids):
    """The Language attribute of the registered voice's token ("407;409")."""
    wine_reg(prefix, "add", VOICE_TOKEN + "\\Attributes", "/v", "Language", "/d", lcids, "/f")


def use_wine_sapi(prefix):
    """CLSID_SpVoice served by Wine's own sapi.dll again, not the recording voice."""
    wine_reg(prefix, "add", f"HKLM\\Software\\Classes\\CLSID\\{CLSID_SPVOICE}\\InprocServer32",
             "/ve", "/d", WINE_SAPI, "/f")


class Session:
    """One throwaway prefix in a temporary folder, with the simulated battery
    already mounted by enter_private_mounts(). Use as a context manager: on
    leaving, every Wine process of the prefix is ended."""

    def __init__(self, name, outdir=None):
        self.build = os.environ.get("VOLTIPHON_WINDOWS_BUILD_DIR", "build/windows")
        self.exe = os.path.join(self.build, "voltiphon.exe")
        self.dll = os.path.join(self.build, "tests", "wine", "recording_voice.dll")
        for path in (self.exe, self.dll):
            if not os.path.isfile(path):
                skip(f"{os.path.abspath(path)} is not built: build the windows preset first")
        self.tmp = tempfile.mkdtemp(prefix=f"voltiphon-{name}-")
        self.prefix = os.path.join(self.tmp, "prefix")
        self.outdir = outdir or os.environ.get("VOLTIPHON_TEST_OUTPUT") or self.tmp
        os.makedirs(self.outdir, exist_ok=True)
        template = os.environ.get("VOLTIPHON_WINE_TEMPLATE")
        if template and os.path.isfile(os.path.join(template, "system.reg")):
            copy_prefix(template, self.prefix)
        else:
            create_prefix(self.prefix, self.dll)
        self.display = None
        self._xvfb = None
        self.runs = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop_all()
        if self._xvfb:
            self._xvfb.kill()
            self._xvfb.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def stop_all(self):
        subprocess.run(["wineserver", "-k"], env=wine_env(self.prefix), stderr=subprocess.DEVNULL)
        for run in self.runs:
            try:
                run.process.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                run.process.kill()
                run.process.wait()
        subprocess.run(["wineserver", "-w"], env=wine_env(self.prefix), stderr=subprocess.DEVNULL)

    def start_display(self):
        """An X server of its own for the message boxes. Without -noreset
        it resets whenever its last client leaves, as each xdotool call
        does, and a program connecting meanwhile gets no display."""
        read, write = os.pipe()
        self._xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "800x600x24",
                                       "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            self.display = ":" + pipe.readline().strip()

    def start(self, *args, voice_delay_ms=0, trace=True, name=None, null_voice=False, env=None):
        """Starts one copy of the program; returns its Run. null_voice makes
        the voice's creation succeed without handing back a voice; env adds
        variables (LANG, say) to its environment."""
        name = name or f"run{len(self.runs) + 1}"
        run = Run(self, name, list(args), voice_delay_ms, trace, null_voice, env or {})
        self.runs.append(run)
        return run


class Run:
    """One copy of the program: its process, its voice log, its relay trace."""

    def __init__(self, session, name, args, voice_delay_ms, trace, null_voice=False, extra_env=None):
        self.session = session
        # Kept with the test's output, so that a failure can be looked into.
        self.log = os.path.join(session.outdir, f"{name}.voice.log")
        self.trace = os.path.join(session.outdir, f"{name}.trace")
        for stale in (self.log, self.trace):
            if os.path.exists(stale):
                os.remove(stale)
        env = wine_env(session.prefix, session.display,
                       debug="+pid,+relay,+loaddll" if trace else "-all",
                       VOLTIPHON_VOICE_LOG=windows_path(self.log),
                       VOLTIPHON_VOICE_DELAY_MS=voice_delay_ms,
                       VOLTIPHON_VOICE_NULL=int(null_voice), **(extra_env or {}))
        with open(self.trace, "w") as err:
            self.process = subprocess.Popen(["wine", session.exe, *args], env=env, cwd=session.tmp,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=err)
        self._pid = None
        self._offset = 0
        self._pending = ""
        self.calls = []  # relay lines of the program's own process: (name, arguments)
        self.threads = []  # the thread id of each of them, in the same order

    # -- the relay trace, read as it grows

    def _read_trace(self):
        with open(self.trace, errors="replace") as trace:
            trace.seek(self._offset)
            chunk = trace.read()
            self._offset = trace.tell()
        lines = (self._pending + chunk).split("\n")
        self._pending = lines.pop()
        for line in lines:
            if self._pid is None:
                loaded = re.match(r'([0-9a-f]{4}):[0-9a-f]{4}:trace:loaddll:\w+ Loaded L".*\\\\voltiphon\.exe" '
                                  r'at ([0-9A-Fa-f]+)', line)
                if loaded:
                    self._pid = loaded.group(1)
                    base = int(loaded.group(2), 16)
                    self._image = range(base, base + image_size(self.session.exe))
                continue
            call = re.match(r"([0-9a-f]{4}):([0-9a-f]{4}):Call ([\w.]+)\((.*)\) ret=([0-9a-f]+)$", line)
            if not call or call.group(1) != self._pid:
                continue
            name = call.group(3).split(".")[-1]
            # The voice's markers come from the DLL; everything else counts
            # only when the program itself made the call, not Wine's own
            # DLLs in its process (imm32 calls CoUninitialize in a box).
            if name == "lstrlenA" or int(call.group(5), 16) in self._image:
                self.calls.append((name, call.group(4)))
                self.threads.append(call.group(2))

    def samples(self):
        self._read_trace()
        return sum(1 for name, _ in self.calls if name == "GetSystemPowerStatus")

    def wait_for(self, condition, what, running=True):
        deadline = time.monotonic() + PATIENCE
        while not condition():
            if running and self.process.poll() is not None:
                raise AssertionError(f"the program ended (exit code {self.process.returncode}) "
                                     f"while waiting for {what}")
            if time.monotonic() > deadline:
                raise AssertionError(f"gave up waiting for {what}")
            time.sleep(0.001)

    def settle(self):
        """Returns once a change made before the call has been sampled and
        its announcements are over: the first sample the trace shows after
        this point began after the change, and the one after that begins
        only once the first one's step is done."""
        start = self.samples()
        self.wait_for(lambda: self.samples() >= start + 2, "the program to sample the battery")

    def wait_started(self):
        """Returns once the first sample of the loop has been announced: the
        start-up sample, the first loop sample, and the next one begun."""
        self.wait_for(lambda: self.samples() >= 3, "the program to start monitoring")

    def wait_exit(self):
        return self.process.wait(timeout=PATIENCE)

    # -- what the program did

    def voice_records(self):
        """The voice log: list of dicts, one per record, in the order written."""
        if not os.path.exists(self.log):
            return []
        records = []
        with open(self.log) as log:
            for line in log:
                fields = line.split()
                record = {"time_us": int(fields[0]), "pid": int(fields[1]), "kind": fields[2]}
                if record["kind"] in ("speak", "done"):
                    record["seq"] = int(fields[3])
                if record["kind"] == "speak":
                    record.update(kv.split("=", 1) for kv in fields[4:])
                    units = record["text"]
                    record["text"] = bytes.fromhex(units).decode("utf-16-be") if units != "(null)" else None
                records.append(record)
        return records

    def main_thread(self):
        """The thread id of the program's first call: WinMain's thread."""
        self._read_trace()
        return self.threads[0] if self.threads else None

    def events(self, samples=False, waits=False, thread=None):
        """What the program did, in order, as plain strings:
        'say "<text>"' (with its flags and stream pointer added unless they
        are 2 and null), 'beep <Hz> <ms>', 'box "<text>" "<caption>" 0x<style>',
        'end-of-speech', the COM calls with their plain arguments, and, if
        asked, 'sample' and the waits ('Sleep <ms>', other waits by name).
        thread limits it to the calls of one thread (see main_thread)."""
        self._read_trace()
        speaks = {r["seq"]: r for r in self.voice_records() if r["kind"] == "speak"}
        out = []
        for (name, arguments), tid in zip(self.calls, self.threads):
            if thread is not None and tid != thread:
                continue
            if name in WAIT_CALLS:
                if waits:
                    out.append(f"Sleep {int(arguments, 16)}" if name == "Sleep" else name)
                continue
            if name == "lstrlenA":
                marker = re.search(r'"recording voice: (speak|done) (\d+)"', arguments)
                if not marker:
                    continue
                if marker.group(1) == "done":
                    out.append("end-of-speech")
                    continue
                record = speaks.get(int(marker.group(2)))
                if record is None:
                    out.append("say <no record>")
                    continue
                said = "say " + json.dumps(record["text"])
                if record["flags"] != "2" or record["stream"] != "null":
                    said += f' flags={record["flags"]} stream={record["stream"]}'
                out.append(said)
            elif name == "Beep":
                frequency, duration = (int(x, 16) for x in arguments.split(","))
                out.append(f"beep {frequency} {duration}")
            elif name in ("MessageBoxA", "MessageBoxW"):
                # The wide box (marked so) has its texts as Wine writes them: L"...".
                box = re.fullmatch(r'([0-9a-f]+),(?:[0-9a-f]+ L?(".*")|0+),(?:[0-9a-f]+ L?(".*")|0+),([0-9a-f]+)',
                                   arguments)
                out.append(f"box {box.group(2)} {box.group(3)} 0x{int(box.group(4), 16):x}"
                           + (" wide" if name == "MessageBoxW" else "")
                           + ("" if int(box.group(1), 16) == 0 else f" owner={box.group(1)}")
                           if box else f"box ({arguments})")
            elif name == "GetSystemPowerStatus":
                if samples:
                    out.append("sample")
            elif name == "CoCreateInstance":
                # The class and interface are pointers; the rest is plain.
                _, outer, context, _, _ = (int(x, 16) for x in arguments.split(","))
                out.append(f"CoCreateInstance outer={outer} context={context}")
            elif name == "CoInitialize":
                out.append(f"CoInitialize reserved={int(arguments, 16)}")
            else:
                out.append(name)
        return out

    def said(self):
        """Only what a user notices: speech, beeps and boxes."""
        return [e for e in self.events() if e.startswith(("say ", "beep ", "box "))]


def image_size(exe):
    """SizeOfImage from the PE optional header: where the exe's code lies."""
    with open(exe, "rb") as image:
        data = image.read(4096)
    pe = int.from_bytes(data[0x3C:0x40], "little")
    return int.from_bytes(data[pe + 24 + 56:pe + 24 + 60], "little")


# ---------------------------------------------------------------- windows

def find_window(session, title, run):
    """The X window id of a top-level window with this exact title."""
    env = dict(os.environ, DISPLAY=session.display)
    found = []

    def look():
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"], env=env,
                                capture_output=True, text=True)
        found[:] = result.stdout.split()
        return bool(found)

    run.wait_for(look, f"a window titled {title!r}")
    return found[0]


def screenshot(session, window, path, run):
    """Saves the screen once the window has been drawn: not one flat colour
    any more, and the same in two captures in a row."""
    env = dict(os.environ, DISPLAY=session.display)
    last = []

    def drawn():
        time.sleep(0.05)
        subprocess.run(["import", "-window", "root", path], env=env, check=True)
        colours, digest = subprocess.run(["identify", "-format", "%k %#", path], env=env, check=True,
                                         capture_output=True, text=True).stdout.split()
        settled = int(colours) > 1 and last == [digest]
        last[:] = [digest]
        return settled

    run.wait_for(drawn, f"window {window} to be drawn")


def press_return(session, window):
    env = dict(os.environ, DISPLAY=session.display)
    # Xvfb has no window manager, and xdotool says so on every key it sends.
    subprocess.run(["xdotool", "key", "--window", window, "Return"], env=env, check=True,
                   stderr=subprocess.DEVNULL)


# ---------------------------------------------------------------- the rules

def wine_sample(online, status, percent, present=True):
    """The SYSTEM_POWER_STATUS bytes Wine 8 reports for the simulated
    battery (see Battery): (ACLineStatus, BatteryFlag, BatteryLifePercent)."""
    if not present:
        return (online, 128, 255)
    flag = 0
    if percent > 66:
        flag |= 1
    if percent < 33:
        flag |= 2
    if percent < 5:
        flag |= 4
    if status == "Charging":
        flag |= 8
    return (online, flag, percent)


LINE_TEXTS = {0: "Not charging battery.", 1: "Charging battery."}
# Tested in this order; the first set bit names the capacity.
CAPACITY_BITS = ((1, "Battery capacity is high."), (2, "Battery capacity is low."),
                 (4, "Battery capacity is critical."), (8, "Battery is charging."))
MILESTONES = (100, 75, 50, 25, 15)


def say(text):
    return "say " + json.dumps(text)


def capacity_text(flag):
    if flag == 0:
        return "Battery capacity OK."
    return next((text for bit, text in CAPACITY_BITS if flag & bit), "")


def expected_announcements(samples, greeting=True):
    """What the program must say and beep for a run whose monitor loop sees
    these (ACLineStatus, BatteryFlag, BatteryLifePercent) samples, in order.
    The line and capacity bytes are announced on every change of the byte,
    starting from 255; a percentage only when it lands on a milestone other
    than the last one spoken, the 15 per cent one after a 440 Hz, 125 ms beep."""
    out = [say("Voltiphon started.\n")] if greeting else []
    line_seen = flag_seen = spoken_percent = 255
    for line, flag, percent in samples:
        if line != line_seen:
            out.append(say(LINE_TEXTS.get(line, "")))
            line_seen = line
        if flag != flag_seen:
            out.append(say(capacity_text(flag)))
            flag_seen = flag
        if percent != spoken_percent and percent in MILESTONES:
            if percent == 15:
                out.append("beep 440 125")
            out.append(say(f"Battery Is {percent}% full."))
            spoken_percent = percent
    return out


def check(label, got, want):
    """Prints both sides and fails with a diff when they differ."""
    if got == want:
        print(f"ok: {label}", flush=True)
        return True
    import difflib
    print(f"FAILED: {label}", flush=True)
    # The diff compares lines: anything else is shown as Python writes it.
    lines = lambda side: [item if isinstance(item, str) else repr(item) for item in side]  # noqa: E731
    for line in difflib.unified_diff(lines(want), lines(got), "expected", "got", lineterm="", n=50):
        print("   ", line)
    return False
