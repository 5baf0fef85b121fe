"""The stand-in NVDA of the Wine tests (nvda_standin.exe, built by the
windows preset): NVDA's controller interface on NVDA's endpoint, its main
window, a paced speech queue and a log of every call.

    nvda = NvdaStandIn(session, "normal")   # a mode of nvda_standin.cpp
    nvda.start()                            # returns once it listens
    nvda.speak_on_own(800)                  # chatty: 800 ms of its own speech
    nvda.stop()                             # NVDA ends

nvda.records() gives the log as dicts in order: "kind" (call, return, own,
start, end, hang, exit, ready), "time_us" (Unix µs, as time.time_ns() //
1000), "n", and for a call "procedure", its "text" and speakSsml's "level",
"priority" and "async". nvda.texts() is what NVDA was asked to say, the
SSML's tags taken off, in order. The window needs a display: the session's
is started where it has none, so make this before starting the program."""

import os
import re
import subprocess
import time

import harness


class NvdaStandIn:
    def __init__(self, session, mode, pace_ms=20, name="nvda"):
        self.session = session
        self.exe = os.path.join(session.build, "tests", "wine", "nvda_standin.exe")
        if not os.path.isfile(self.exe):
            harness.skip(f"{os.path.abspath(self.exe)} is not built: build the windows preset first")
        self.mode, self.pace_ms = mode, pace_ms
        self.log = os.path.join(session.outdir, f"{name}.log")
        if os.path.exists(self.log):
            os.remove(self.log)
        self.process = None
        if session.display is None:
            session.start_display()

    def start(self):
        env = harness.wine_env(self.session.prefix, self.session.display)
        self.process = subprocess.Popen(["wine", self.exe, harness.windows_path(self.log), self.mode,
                                         str(self.pace_ms)], env=env, cwd=self.session.tmp,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + harness.PATIENCE
        while not any(r["kind"] == "ready" for r in self.records()):
            if self.process.poll() is not None:
                raise AssertionError(f"the stand-in NVDA ended (exit code {self.process.returncode})")
            if time.monotonic() > deadline:
                raise AssertionError("gave up waiting for the stand-in NVDA")
            time.sleep(0.01)

    def stop(self):
        """NVDA ends: its process, its window and its endpoint go."""
        self.process.kill()  # the Windows process itself: Wine's loader runs it in place
        self.process.wait(timeout=harness.PATIENCE)

    def speak_on_own(self, ms):
        """Chatty mode: NVDA says something of its own for `ms` ms; returns once it has begun."""
        begun = len([r for r in self.records() if r["kind"] == "own"])
        with open(self.log + ".cue.new", "w") as cue:
            cue.write(str(ms))
        os.rename(self.log + ".cue.new", self.log + ".cue")
        deadline = time.monotonic() + harness.PATIENCE
        while len([r for r in self.records() if r["kind"] == "own"]) <= begun:
            if time.monotonic() > deadline:
                raise AssertionError("the stand-in NVDA did not speak on its own")
            time.sleep(0.002)

    def records(self):
        if not os.path.exists(self.log):
            return []
        out = []
        with open(self.log) as log:
            for line in log:
                if not line.endswith("\n"):
                    break
                fields = line.split()
                record = {"time_us": int(fields[0]), "kind": fields[1]}
                if len(fields) > 2:
                    record["n"] = int(fields[2])
                if record["kind"] == "call":
                    record["procedure"] = fields[3]
                    record.update(kv.split("=", 1) for kv in fields[4:])
                    if "text" in record:
                        record["text"] = bytes.fromhex(record["text"]).decode("utf-16-be")
                if record["kind"] == "return":
                    record["status"] = int(fields[3])
                out.append(record)
        return out

    def speech_calls(self):
        return [r for r in self.records() if r["kind"] == "call" and r["procedure"] in ("speakSsml", "speakText")]

    def texts(self):
        """What NVDA was asked to say, in order, as plain text (the SSML's
        markup undone), blanks included."""
        out = []
        for call in self.speech_calls():
            text = call["text"]
            if call["procedure"] == "speakSsml":
                body = re.fullmatch(r"<speak>(.*)</speak>", text, re.S)
                text = body.group(1).replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&") \
                    if body else f"<not SSML: {text!r}>"
            out.append(text)
        return out
