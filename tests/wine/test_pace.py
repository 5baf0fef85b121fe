"""The program's pace on a steady battery: after the first sample's texts,
its main thread does nothing but Sleep(5) and sample the battery, one after
the other, and waits no other way."""
import sys

import harness
from harness import expected_announcements, wine_sample

START = (0, "Discharging", 50)
PAIRS = 200  # steady samples looked at, about a second of running

harness.enter_private_mounts()
with harness.Session("pace") as session:
    harness.Battery(*START)
    run = session.start()
    run.wait_for(lambda: run.samples() >= PAIRS + 2, f"{PAIRS + 2} samples")
    session.stop_all()
    got = run.events(samples=True, waits=True, thread=run.main_thread())
    # The trace ends wherever the program was stopped: up to its last sample.
    got = got[:len(got) - got[::-1].index("sample")]
    texts = [e for a in expected_announcements([wine_sample(*START)]) for e in (a, "end-of-speech")]
    start_up = (["sample"] + harness.VOICE_CALLS + texts[:2]
                + ["Sleep 5", "sample"] + texts[2:])
    steady = (len(got) - len(start_up)) // 2
    ok = harness.check("start-up, then Sleep 5 and a sample in turn", got,
                       start_up + ["Sleep 5", "sample"] * steady)
    ok &= harness.check("enough steady samples", [steady >= PAIRS], [True])
sys.exit(0 if ok else 1)
