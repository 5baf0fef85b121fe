"""Start-up with a battery: COM and the voice, the greeting, then the texts
of the first sample, each spoken with SPF_PURGEBEFORESPEAK alone and no
stream-number pointer."""
import sys

import harness
from harness import expected_announcements, wine_sample

# First sample: (line power, status, per cent).
CASES = [
    (1, "Charging", 87),      # high and charging: "high" wins
    (0, "Discharging", 100),  # a first sample at 100 also gives the 100 text
    (1, "Full", 100),
    (0, "Discharging", 50),   # capacity OK, a milestone at once
    (1, "Charging", 20),      # low and charging
    (0, "Discharging", 3),    # low and critical: "low" wins
    (0, "Discharging", 40),   # no milestone, no percentage text
]

harness.enter_private_mounts()
ok = True
with harness.Session("startup") as session:
    for online, status, percent in CASES:
        harness.Battery(online=online, status=status, percent=percent)
        run = session.start()
        run.wait_started()
        session.stop_all()
        want = (harness.VOICE_CALLS
                + expected_announcements([wine_sample(online, status, percent)]))
        got = [e for e in run.events() if e != "end-of-speech"]
        ok &= harness.check(f"first sample {online}/{status}/{percent}%", got, want)
sys.exit(0 if ok else 1)
