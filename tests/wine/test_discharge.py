"""A full battery unplugged, run down to a few per cent, plugged in and
charged back to full: exactly the texts and the beep the rules call for,
in order, and nothing more."""
import sys

import harness
from harness import expected_announcements, wine_sample

START = (1, "Full", 100)
# Each step changes the line power (with the status) or the charge, never
# both, so that a sample between two writes gives nothing extra.
STEPS = (
    [(0, "Discharging", 100)]                               # unplugged: line text only
    + [(0, "Discharging", p) for p in (99, 90, 76, 75, 74, 75, 70, 67, 66,  # 75 once, then silent
                                       51, 50, 49, 50, 40, 33, 32,          # OK at 66, low at 32
                                       26, 24, 20,                          # 25 skipped: never said
                                       16, 15, 14, 15, 10, 5, 4, 3)]        # beep once; at 4 Wine adds critical
                                                                            # to low: byte 6, "low" again
    + [(1, "Charging", 3)]                                  # plugged in; 15 on the way up is silent
    + [(1, "Charging", p) for p in (5, 10, 15, 16, 25, 30, 33, 49, 50, 60, 67, 74, 75, 76, 99, 100)]
    + [(1, "Full", 100)]                                    # charged: flag byte 9 to 1
    + [(1, "Full", 100, False),                             # battery gone: an empty capacity text
       (1, "Full", 100, True)]                              # back: high again, 100 not repeated
)

harness.enter_private_mounts()
with harness.Session("discharge") as session:
    battery = harness.Battery(*START)
    run = session.start()
    run.wait_started()
    for step in STEPS:
        battery.set(*step)
        run.settle()
    session.stop_all()
    want = expected_announcements([wine_sample(*state) for state in [START] + STEPS])
    ok = harness.check("discharge and recharge", run.said(), want)
    print("\n".join("    " + line for line in run.said()))
sys.exit(0 if ok else 1)
