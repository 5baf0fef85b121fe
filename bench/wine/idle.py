#!/usr/bin/python3
"""The idle cost of the real voltiphon.exe under Wine beside a screen
reader: on a steady simulated battery, once with the stand-in NVDA
running, once with the stand-in JAWS (tests/wine), once with neither, the
program's CPU time and wakeups (voluntary context switches, all its
threads) per second, and those of the prefix's wineserver, which every
wait of a Wine process may cost too. The program looks for a screen reader
only when a sentence is due, so the three should not differ. Prints the
figures; judges nothing.

Needs root (a private mount namespace for the battery). Run from the source
tree after building the windows preset:
    bench/wine/idle.py [--seconds S] [--build build/windows]
"""
import argparse
import glob
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "wine"))
import harness  # noqa: E402
from jaws_standin import JawsStandIn  # noqa: E402
from nvda_standin import NvdaStandIn  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--seconds", type=float, default=30.0, help="how long each is measured (default %(default)s)")
parser.add_argument("--build", default=os.environ.get("VOLTIPHON_WINDOWS_BUILD_DIR", "build/windows"),
                    help="the windows preset's build folder")
options = parser.parse_args()
os.environ["VOLTIPHON_WINDOWS_BUILD_DIR"] = os.path.abspath(options.build)
WARM_UP = 3.0  # s: the greeting and the first announcements are start-up, not the steady cost

harness.enter_private_mounts()


def cost(pid):
    """(ns on a CPU, voluntary context switches), all threads of the process."""
    ns = switches = 0
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(f"{task}/schedstat") as schedstat:
                ns += int(schedstat.read().split()[0])
            with open(f"{task}/status") as status:
                switches += next(int(line.split()[1]) for line in status
                                 if line.startswith("voluntary_ctxt_switches:"))
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return ns, switches


def wineserver(prefix):
    """The prefix's wineserver: it works in a folder named for the prefix's device and inode."""
    info = os.stat(prefix)
    folder = f"server-{info.st_dev:x}-{info.st_ino:x}"
    for comm in glob.glob("/proc/[0-9]*/comm"):
        pid = comm.split("/")[2]
        try:
            with open(comm) as name:
                if name.read().strip().startswith("wineserver") and os.path.basename(os.readlink(f"/proc/{pid}/cwd")) == folder:
                    return int(pid)
        except OSError:
            pass
    return None


def measure(reader):
    with harness.Session(f"idle-{reader}") as session:
        harness.Battery(online=0, status="Discharging", percent=60)
        env = {}
        # One Wine process after another (see jaws_standin.py).
        if reader == "NVDA":
            NvdaStandIn(session, "normal").start()
        elif reader == "JAWS":
            jaws = JawsStandIn(session)
            jaws.register()
            jaws.start_window()
            env = jaws.env()
        # No relay trace: only the program, as on a real machine.
        run = session.start(trace=False, env=env)
        time.sleep(WARM_UP)
        server = wineserver(session.prefix)
        pids = [run.process.pid] + ([server] if server else [])
        start = [cost(pid) for pid in pids]
        began = time.monotonic()
        time.sleep(options.seconds)
        end = [cost(pid) for pid in pids]
        seconds = time.monotonic() - began
        if run.process.poll() is not None:
            sys.exit(f"the program ended by itself (exit code {run.process.returncode})")
        session.stop_all()
    return [((e[0] - s[0]) / 1e6 / seconds, (e[1] - s[1]) / seconds) for s, e in zip(start, end)], bool(server)


wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
print(f"idle cost of voltiphon.exe under {wine}, steady battery, {options.seconds:.0f} s each:")
print(f"  {'beside':10} {'program CPU':>14} {'wakeups':>10} {'wineserver CPU':>16} {'wakeups':>10}")
for reader in ("neither", "NVDA", "JAWS"):
    figures, found = measure(reader)
    (cpu, woke), (server_cpu, server_woke) = figures[0], figures[1] if found else (float("nan"),) * 2
    print(f"  {reader:10} {cpu:9.2f} ms/s {woke:8.1f}/s {server_cpu:11.2f} ms/s {server_woke:8.1f}/s", flush=True)
