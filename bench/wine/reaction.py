#!/usr/bin/python3
"""Reaction time of the real voltiphon.exe under Wine: how long after a
change of the simulated battery the program makes its first call about it.

Toggles line power many times at random moments (the status stays
"Discharging", so each change gives exactly one Speak call) and takes, for
each change, the time from the moment the new file is in place to the
recording voice's timestamp of the Speak call. Prints the median, the 95th
percentile and the maximum; judges nothing.

Needs root (a private mount namespace for the battery). Run from the source
tree after building the windows preset:
    bench/wine/reaction.py [--changes N] [--build build/windows]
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

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--changes", type=int, default=1000, help="how many changes (default %(default)s)")
parser.add_argument("--build", default=os.environ.get("VOLTIPHON_WINDOWS_BUILD_DIR", "build/windows"),
                    help="the windows preset's build folder")
options = parser.parse_args()
os.environ["VOLTIPHON_WINDOWS_BUILD_DIR"] = os.path.abspath(options.build)

harness.enter_private_mounts()


class Log:
    """The voice log, read as it grows."""

    def __init__(self, path):
        self.path, self.offset, self.speaks = path, 0, []

    def poll(self):
        if not os.path.exists(self.path):
            return
        with open(self.path) as log:
            log.seek(self.offset)
            for line in log:
                if line.endswith("\n"):
                    fields = line.split()
                    if fields[2] == "speak":
                        self.speaks.append(int(fields[0]))
                    self.offset += len(line)
                else:
                    break


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


with harness.Session("bench") as session:
    battery = harness.Battery(online=1, status="Discharging", percent=50)
    # No relay trace: only the program and the voice, as on a real machine.
    run = session.start(trace=False)
    log = Log(run.log)
    # Greeting, line, capacity, 50 per cent.
    run.wait_for(lambda: log.poll() or len(log.speaks) >= 4, "the program to start")
    time.sleep(0.1)
    log.poll()
    reactions = []
    online = 1
    for _ in range(options.changes):
        # A random moment within the poll cycle.
        time.sleep(random.uniform(0.010, 0.030))
        seen = len(log.speaks)
        online = 1 - online
        # Taken before the write, so a figure is never less than the truth.
        changed_us = time.time_ns() // 1000
        battery.set(online=online)
        run.wait_for(lambda: log.poll() or len(log.speaks) > seen, "the program to react")
        reactions.append((log.speaks[seen] - changed_us) / 1000.0)
    session.stop_all()

wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
print(f"reaction time of voltiphon.exe under {wine}, "
      f"{len(reactions)} changes of line power, recording voice answering at once:")
print(f"  median {statistics.median(reactions):.2f} ms   95th percentile {percentile(reactions, 0.95):.2f} ms   "
      f"max {max(reactions):.2f} ms   (min {min(reactions):.2f} ms)")
