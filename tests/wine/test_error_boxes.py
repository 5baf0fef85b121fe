"""The two ways the program ends by itself, each after one error box:
no system battery (no COM, no speech, exit code 0) and no voice registered
(COM started and stopped again, no speech, exit code 1), also when the
voice's creation reports success but hands back no voice. Each box is
dismissed with Return, as a user would, and kept as a screenshot. The box
is in the display language even where the user's formats are in another."""
import os
import sys

import harness

BOX_STYLE = 0x10  # MB_ICONERROR with the default OK button
# COM is undone as soon as it yields no voice, before the box is shown.
NO_VOICE_CALLS = ["CoInitialize reserved=0", "CoCreateInstance outer=0 context=7", "CoUninitialize",
                  f'box "No text-to-speech voice found!" "Error" 0x{BOX_STYLE:x}']
# French formats under an English display, from the voice's creation on.
FRENCH_FORMATS = {"VOLTIPHON_FORMAT_LCID": "40c"}
CASES = [
    # name, battery present, voice: registered / missing / null, environment, calls in order, exit code
    ("no-battery", False, "registered", {},
     [f'box "No system battery found!" "Error" 0x{BOX_STYLE:x}'], 0),
    ("null-voice", True, "null", FRENCH_FORMATS, NO_VOICE_CALLS, 1),
    # Last: the voice stays unregistered in this prefix.
    ("no-voice", True, "missing", {}, NO_VOICE_CALLS, 1),
]

harness.enter_private_mounts()
ok = True
with harness.Session("error-boxes") as session:
    outdir = session.outdir
    session.start_display()
    for name, battery, voice, env, want, exit_code in CASES:
        harness.Battery(online=0, status="Discharging", percent=50, present=battery)
        if voice == "missing":
            harness.unregister_voice(session.prefix)
        run = session.start(null_voice=voice == "null", env=env)
        window = harness.find_window(session, "Error", run)
        shot = os.path.join(outdir, f"{name}.png")
        harness.screenshot(session, window, shot, run)
        print(f"screenshot: {os.path.abspath(shot)}")
        harness.press_return(session, window)
        got_exit = run.wait_exit()
        ok &= harness.check(f"{name}: calls", run.events(), want)
        ok &= harness.check(f"{name}: exit code", [got_exit], [exit_code])
        spoken = [record for record in run.voice_records() if record["kind"] != "create"]
        ok &= harness.check(f"{name}: nothing reached the voice", spoken, [])
        session.stop_all()
sys.exit(0 if ok else 1)
