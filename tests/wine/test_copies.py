"""Two copies at once, one of them given command-line arguments: both run,
each announces everything on its own, and the arguments change nothing."""
import sys

import harness
from harness import expected_announcements, wine_sample

ARGUMENTS = ["/?", "--quiet", "-n", "0", "C:\\missing\\file.txt", "two words", "/s:100"]
START = (1, "Charging", 80)
STEPS = [(0, "Discharging", 80), (0, "Discharging", 75), (0, "Discharging", 16), (0, "Discharging", 15),
         (1, "Charging", 15), (1, "Charging", 25)]

harness.enter_private_mounts()
with harness.Session("copies") as session:
    battery = harness.Battery(*START)
    plain = session.start(name="plain")
    plain.wait_started()
    # The second copy starts while the first one runs.
    given = session.start(*ARGUMENTS, name="arguments")
    given.wait_started()
    for state in STEPS:
        battery.set(*state)
        for run in (plain, given):
            run.settle()
    session.stop_all()
    want = expected_announcements([wine_sample(*state) for state in [START] + STEPS])
    ok = harness.check("the copy without arguments", plain.said(), want)
    ok &= harness.check("the copy with arguments", given.said(), want)
    pids = {r["pid"] for run in (plain, given) for r in run.voice_records()}
    ok &= harness.check("two processes spoke", [len(pids)], [2])
sys.exit(0 if ok else 1)
