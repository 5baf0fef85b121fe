"""Start-up against Wine's own sapi.dll, whose SpVoice is created whether or
not a voice is installed: with only the empty token Wine's first boot
registers, the program shows the no-voice box and ends with exit code 1;
with a voice token registered as the default voice, it shows nothing and
keeps monitoring."""
import sys

import harness

BOX = 'box "No text-to-speech voice found!" "Error" 0x10'
CASES = [
    # name, voice token registered, calls in order, program still running
    ("a voice token", True, harness.VOICE_CALLS, True),
    # Last: the token stays removed in this prefix.
    # No default voice: no token to ask for its language.
    ("no voice token", False, harness.VOICE_CALLS[:-1] + ["CoUninitialize", BOX], False),
]

harness.enter_private_mounts()
ok = True
with harness.Session("voice-tokens") as session:
    session.start_display()
    harness.use_wine_sapi(session.prefix)
    for name, token, want, running in CASES:
        harness.Battery(online=0, status="Discharging", percent=50)
        if not token:
            harness.unregister_voice_token(session.prefix)
        run = session.start()
        if running:
            run.wait_started()
            ok &= harness.check(f"{name}: still running", [run.process.poll()], [None])
        else:
            harness.press_return(session, harness.find_window(session, "Error", run))
            ok &= harness.check(f"{name}: exit code", [run.wait_exit()], [1])
        session.stop_all()
        got = [e for e in run.events() if not e.startswith("say ")]
        ok &= harness.check(f"{name}: calls", got, want)
sys.exit(0 if ok else 1)
