"""A voice that takes 150 ms per Speak: the program waits for every call
(nothing else happens while one runs, and no two overlap), and changes made
while it speaks are announced afterwards, in order."""
import sys
import time

import harness
from harness import expected_announcements, say, wine_sample

DELAY_MS = 150
START = (1, "Charging", 80)
# Each change is made while the program speaks the text beside it.
CHANGES = [
    ((0, "Discharging", 80), None),                        # unplugged
    ((0, "Discharging", 75), "Not charging battery."),     # comes in during the line text
    ((0, "Discharging", 60), "Battery Is 75% full."),      # capacity OK, during the 75 text
    ((0, "Discharging", 50), "Battery capacity OK."),      # during the capacity text
]

harness.enter_private_mounts()
ok = True
with harness.Session("slow-voice") as session:
    battery = harness.Battery(*START)
    run = session.start(voice_delay_ms=DELAY_MS)
    run.wait_started()
    made = []  # (the speak record it came during, wall-clock µs when the change was complete)
    for state, during in CHANGES:
        if during is None:
            battery.set(*state)
            continue
        speaking = []

        def in_speech():
            records = run.voice_records()
            done = {r["seq"] for r in records if r["kind"] == "done"}
            speaking[:] = [r for r in records if r["kind"] == "speak" and r["text"] == during
                           and r["seq"] not in done]
            return bool(speaking)

        run.wait_for(in_speech, f"the program to speak {during!r}")
        battery.set(*state)
        made.append((speaking[0], time.time_ns() // 1000))
    run.settle()
    session.stop_all()

    samples = [wine_sample(*START)] + [wine_sample(*state) for state, _ in CHANGES]
    ok &= harness.check("announced in order", run.said(), expected_announcements(samples))

    records = run.voice_records()
    done_at = {r["seq"]: r["time_us"] for r in records if r["kind"] == "done"}
    during = [(say(record["text"]), made_at < done_at.get(record["seq"], 0)) for record, made_at in made]
    ok &= harness.check("each change came while the voice was speaking", during,
                        [(say(text), True) for _, text in CHANGES if text])

    # Nothing between a Speak and its return, and no Speak before the last one returned.
    events = run.events(samples=True)
    pairs = [(events[i], events[i + 1] if i + 1 < len(events) else None)
             for i, e in enumerate(events) if e.startswith("say ")]
    ok &= harness.check("each Speak returned before anything else happened",
                        [after for _, after in pairs], ["end-of-speech"] * len(pairs))
    kinds = [(r["kind"], r["seq"]) for r in records if r["kind"] in ("speak", "done")]
    ok &= harness.check("no two Speak calls overlapped", kinds,
                        [(kind, n) for n in range(1, len(kinds) // 2 + 1) for kind in ("speak", "done")])
sys.exit(0 if ok else 1)
