#!/usr/bin/python3
"""The JAWS client (platform/windows/jaws_voice.cpp) against the stand-in
JAWS under Wine, one step after another in one process of jaws_voice_test.exe,
as the program would meet them: JAWS running, its window absent, its object
not registered or not created, refusing, declining, hung (given up within
the bound, then at once while it hangs, then used again once it answers),
and an object registered without a threading model, living in the
caller's apartment. JAWS's object is kept from one sentence to the next,
and created afresh after a failure and for a JAWS started again (a new
window: each change of registration here comes with one)."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
import harness  # noqa: E402
import jaws_standin  # noqa: E402

BOUND_S = 2.0  # what a sentence may wait for JAWS
SLACK_S = 1.0  # for a busy machine
UNREGISTERED = None
NO_MODEL = ""  # registered without a ThreadingModel
ENGLISH = "Battery Is 75% full."
RUSSIAN = "Батарея заряжена на 75%."

# name, window, registration, mode, text, JAWS takes it, how the call ends:
# "answer" (JAWS answered), "bound" (given up after the bound), "at once"
# (not asked: nothing recorded), whether an object is created for it. Run in
# this order, in one process.
STEPS = [
    ("running", True, "Apartment", "say", ENGLISH, True, "answer", True),
    ("running, another script", True, "Apartment", "say", RUSSIAN, True, "answer", False),
    ("window absent", False, "Apartment", "say", ENGLISH, False, "at once", False),
    ("not registered", True, UNREGISTERED, "say", ENGLISH, False, "at once", False),
    ("object not created", True, "Apartment", "unavailable", ENGLISH, False, "at once", False),
    ("refusing", True, "Apartment", "refuse", ENGLISH, False, "answer", True),
    ("declining", True, "Apartment", "decline", ENGLISH, False, "answer", True),
    ("running after a refusal", True, "Apartment", "say", ENGLISH, True, "answer", True),
    ("hung", True, "Apartment", "hang", ENGLISH, False, "bound", False),
    ("still hung", True, "Apartment", "hang", RUSSIAN, False, "at once", False),
    # The hung call returns once the mode changes; until its thread has
    # ended, a sentence is still not handed over (retried below).
    ("answering again", True, "Apartment", "say", ENGLISH, True, "answer", True),
    ("no threading model", True, NO_MODEL, "say", RUSSIAN, True, "answer", True),
    ("both threading models", True, "Both", "say", ENGLISH, True, "answer", True),
]

exe = os.path.join(os.environ.get("VOLTIPHON_WINDOWS_BUILD_DIR", "build/windows"), "tests", "windows",
                   "jaws_voice_test.exe")
if not os.path.isfile(exe):
    harness.skip(f"{exe} is not built: build the windows preset first")
ok = True
with harness.Session("jaws-voice") as session:
    jaws = jaws_standin.JawsStandIn(session)
    client = subprocess.Popen(["wine", exe], env=harness.wine_env(session.prefix, session.display, **jaws.env()),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8")

    def ask(line):
        client.stdin.write(line + "\n")
        client.stdin.flush()
        answer = client.stdout.readline().split()
        if not answer:
            raise AssertionError(f"jaws_voice_test.exe ended (exit code {client.wait()}) at {line!r}")
        return answer

    # Answered once the client runs, and with it the prefix's wineserver: two
    # Wine processes starting a prefix's server at the same moment may race.
    ok &= harness.check("before JAWS starts: JAWS running", ask("running"), ["running", "0"])
    window = False
    registration = UNREGISTERED
    answered_us = []
    for name, want_window, want_registration, mode, text, want_said, ending, want_created in STEPS:
        if want_registration != registration:
            # JAWS set up again is started again.
            if window:
                jaws.stop_window()
                window = False
            jaws.unregister() if want_registration is UNREGISTERED else jaws.register(want_registration or None)
            registration = want_registration
        if want_window != window:
            jaws.start_window() if want_window else jaws.stop_window()
            window = want_window
        jaws.set_mode(mode)
        before = len(jaws.calls())
        created = len([r for r in jaws.log() if r["kind"] == "create"])
        running = ask("running")
        said, took_us = ask("say " + text)[1:]
        if name == "answering again":
            deadline = time.monotonic() + harness.PATIENCE
            while said == "0" and time.monotonic() < deadline and len(jaws.calls()) == before:
                time.sleep(0.01)
                said, took_us = ask("say " + text)[1:]
        took = int(took_us) / 1e6
        calls = [f'{c["text"]} flush={c["flush"]} mode={c["mode"]}' for c in jaws.calls()[before:]]
        ok &= harness.check(f"{name}: JAWS running", running, ["running", str(int(want_window))])
        ok &= harness.check(f"{name}: JAWS took it", [said], [str(int(want_said))])
        ok &= harness.check(f"{name}: calls JAWS got", calls, [f"{text} flush=0 mode={mode}"] if ending != "at once" else [])
        ok &= harness.check(f"{name}: objects created",
                            [len([r for r in jaws.log() if r["kind"] == "create"]) - created], [int(want_created)])
        if ending == "bound":
            ok &= harness.check(f"{name}: given up within the bound ({took:.3f} s)",
                                [str(BOUND_S - 0.1 <= took <= BOUND_S + SLACK_S)], ["True"])
        else:
            ok &= harness.check(f"{name}: well within the bound ({took * 1000:.1f} ms)",
                                [str(took < BOUND_S / 4)], ["True"])
        if ending == "answer" and want_said:
            answered_us.append(int(took_us))
    client.stdin.close()
    ok &= harness.check("client exit code", [str(client.wait(timeout=harness.PATIENCE))], ["0"])
    # No call left hanging, and each answered (only the hung one late).
    log = jaws.log()
    ok &= harness.check("every call returned", [r["kind"] for r in log if r["kind"] in ("say", "return")],
                        ["say", "return"] * len(jaws.calls()))
    print(f"calls JAWS took: {', '.join(f'{us / 1000:.1f}' for us in answered_us)} ms", flush=True)

sys.exit(0 if ok else 1)
