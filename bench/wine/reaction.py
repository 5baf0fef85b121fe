#!/usr/bin/python3
"""Reaction time of the real voltiphon.exe under Wine: how long after a
change of the simulated battery the program makes its first call about it.

Toggles line power many times at random moments (the status stays
"Discharging", so each change gives exactly one Speak call) and takes, for
each change, the time from the moment the new file is in place to the
recording voice's timestamp of the Speak call. Prints the median, the 95th
percentile and the maximum; judges nothing. With --reader nvda or jaws a
stand-in screen reader runs (tests/wine), answering at once, and the time
is taken to its record of the sentence (NVDA's speakSsml, JAWS's SayString);
for NVDA also to the program's first call of any procedure (testIfRunning,
where it asks whether NVDA answers first).

Needs root (a private mount namespace for the battery). Run from the source
tree after building the windows preset:
    bench/wine/reaction.py [--changes N] [--reader none|nvda|jaws] [--build build/windows]
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "wine"))
import harness  # noqa: E402
from jaws_standin import JawsStandIn  # noqa: E402
from nvda_standin import NvdaStandIn  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--changes", type=int, default=1000, help="how many changes (default %(default)s)")
parser.add_argument("--build", default=os.environ.get("VOLTIPHON_WINDOWS_BUILD_DIR", "build/windows"),
                    help="the windows preset's build folder")
parser.add_argument("--reader", choices=("none", "nvda", "jaws"), default="none",
                    help="the stand-in screen reader running beside it (default %(default)s)")
options = parser.parse_args()
os.environ["VOLTIPHON_WINDOWS_BUILD_DIR"] = os.path.abspath(options.build)

harness.enter_private_mounts()


# The time (Unix µs) of a sentence's record in each log, None for other records.
SENTENCE = {
    "none": lambda f: int(f[0]) if f[2] == "speak" else None,                # the recording voice's
    "nvda": lambda f: int(f[0]) if f[1] == "call" and f[3] == "speakSsml" else None,
    "jaws": lambda f: int(f[0]) if f[2] == "say" else None,
}
# Any call of NVDA's: the first after a change is the program's first about it.
FIRST_CALL = lambda f: int(f[0]) if f[1] == "call" else None  # noqa: E731


class Log:
    """A log of sentences, read as it grows."""

    def __init__(self, path, sentence):
        self.path, self.sentence, self.offset, self.speaks = path, sentence, 0, []

    def poll(self):
        if not os.path.exists(self.path):
            return
        with open(self.path) as log:
            log.seek(self.offset)
            for line in log:
                if line.endswith("\n"):
                    at = self.sentence(line.split())
                    if at is not None:
                        self.speaks.append(at)
                    self.offset += len(line)
                else:
                    break


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


with harness.Session("bench") as session:
    battery = harness.Battery(online=1, status="Discharging", percent=50)
    env = {}
    # One Wine process after another (see jaws_standin.py).
    if options.reader == "nvda":
        reader = NvdaStandIn(session, "normal", pace_ms=0)
        reader.start()
        path = reader.log
    elif options.reader == "jaws":
        reader = JawsStandIn(session)
        reader.register()
        reader.start_window()
        env, path = reader.env(), reader.log_path
    # No relay trace: only the program and the voice, as on a real machine.
    run = session.start(trace=False, env=env)
    log = Log(run.log if options.reader == "none" else path, SENTENCE[options.reader])
    first_calls = Log(path, FIRST_CALL) if options.reader == "nvda" else None
    # Greeting, line, capacity, 50 per cent.
    run.wait_for(lambda: log.poll() or len(log.speaks) >= 4, "the program to start")
    time.sleep(0.1)
    log.poll()
    reactions = []
    changes = []  # when each change was made (Unix µs)
    online = 1
    for _ in range(options.changes):
        # A random moment within the poll cycle.
        time.sleep(random.uniform(0.010, 0.030))
        seen = len(log.speaks)
        online = 1 - online
        # Taken before the write, so a figure is never less than the truth.
        changed_us = time.time_ns() // 1000
        changes.append(changed_us)
        battery.set(online=online)
        run.wait_for(lambda: log.poll() or len(log.speaks) > seen, "the program to react")
        reactions.append((log.speaks[seen] - changed_us) / 1000.0)
    session.stop_all()
    if first_calls:
        first_calls.poll()
        first = [(next(at for at in first_calls.speaks if at >= changed) - changed) / 1000.0 for changed in changes]

wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
through = {"none": "recording voice", "nvda": "stand-in NVDA", "jaws": "stand-in JAWS"}[options.reader]
print(f"reaction time of voltiphon.exe under {wine}, "
      f"{len(reactions)} changes of line power, {through} answering at once:")
print(f"  median {statistics.median(reactions):.2f} ms   95th percentile {percentile(reactions, 0.95):.2f} ms   "
      f"max {max(reactions):.2f} ms   (min {min(reactions):.2f} ms)")
if first_calls:
    print(f"  to its first call: median {statistics.median(first):.2f} ms   "
          f"95th percentile {percentile(first, 0.95):.2f} ms   max {max(first):.2f} ms   (min {min(first):.2f} ms)")
