"""The program beside a stand-in JAWS (jaws_standin.py): with JAWS running,
each sentence, the greeting included, goes to JAWS's SayString with flush
FALSE, in the display language (French here), and none to SAPI; JAWS
started later speaks the next sentence; with JAWS gone in the middle,
refusing, declining, not creating its object or hung, the sentence goes
through SAPI (an English voice), once, and a hung JAWS keeps no later
sentence waiting; beside NVDA and JAWS both, NVDA speaks. JAWS cannot tell
when it has said what it was given, so the 15 per cent tone sounds as soon
as JAWS has taken the sentence before it. One case per run:

    test_jaws.py before|later|gone|hung|refuse|decline|unavailable|both
"""
import sys
import time

import harness
from harness import expected_announcements, wine_sample
from jaws_standin import JawsStandIn
from nvda_standin import NvdaStandIn
from screen_reader import DISPLAY, START, STEPS, french, french_locale, texts_of

CALL_BOUND = 2.0  # s: a hung JAWS is given up within this
E_FAIL = 0x80004005


class Case:
    """The program, the stand-in JAWS registered and (window) running, each
    SayString answering as `mode` says; with nvda, a stand-in NVDA too."""

    def __init__(self, session, mode="say", window=True, nvda=False):
        self.session = session
        self.jaws = JawsStandIn(session)
        self.nvda = NvdaStandIn(session, "normal") if nvda else None
        self.battery = harness.Battery(*START)
        # One Wine process after another: a prefix's wineserver started by
        # two at once may fail one of them.
        self.jaws.register()
        self.jaws.set_mode(mode)
        if self.nvda:
            self.nvda.start()
        if window:
            self.jaws.start_window()
        self.run = session.start(env={"LANG": DISPLAY, **self.jaws.env()})
        self.run.wait_started()
        self.seen = [START]
        self.changed_us = []  # when each step changed the battery

    def change(self, state):
        self.changed_us.append(time.time_ns() // 1000)
        self.battery.set(*state)
        self.seen.append(state)

    def step(self, state):
        self.change(state)
        self.run.settle()

    def english(self):
        """Every text the rules call for so far, in English."""
        return texts_of(expected_announcements([wine_sample(*state) for state in self.seen]))

    def sapi(self):
        return texts_of(self.run.said())

    def jaws_texts(self):
        return [c["text"] for c in self.jaws.calls()]


def french_all(texts):
    return [french(t) for t in texts]


def check_calls(jaws):
    """Each SayString with flush FALSE, its arguments as JAWS takes them."""
    ok = harness.check("each SayString with flush FALSE", [c["flush"] for c in jaws.calls()],
                       [0] * len(jaws.calls()))
    return ok & harness.check("no call JAWS could not take", [r for r in jaws.log() if r["kind"] == "bad-call"], [])


def before(session):
    """JAWS runs first: everything through it, in French, nothing through
    SAPI. The tone: JAWS takes a sentence and cannot say when it has been
    heard, so nothing is waited for: the tone sounds on the sample that
    shows 15 per cent, after the calls that gave JAWS the texts before it
    have returned (it may sound while JAWS still says the last of them),
    and the 15 per cent text goes to JAWS after the tone."""
    case = Case(session)
    for state in STEPS:
        case.step(state)
    session.stop_all()
    english = case.english()
    ok = harness.check("JAWS said every text, in the display language", case.jaws_texts(), french_all(english))
    ok &= harness.check("SAPI said nothing", case.sapi(), [])
    ok &= harness.check("the tone, once", [e for e in case.run.said() if e.startswith("beep")], ["beep 440 125"])
    # Each call of JAWS's is handed to the worker thread and waited for as an
    # STA waits (CoWaitForMultipleHandles); the worker is started once.
    main = case.run.events(samples=True, waits=True, thread=case.run.main_thread())
    tone = main.index("beep 440 125")
    ok &= harness.check("the tone: after the calls for the texts before it, at once on its sample, "
                        "then the call for the 15 per cent text",
                        (main[:tone].count("CoWaitForMultipleHandles"), main[tone - 1], main[tone + 1:tone + 2]),
                        (english.index("Battery Is 15% full."), "sample", ["CoWaitForMultipleHandles"]))
    ok &= harness.check("one worker thread", main.count("CreateThread"), 1)
    ok &= harness.check("one object, kept", [r["kind"] for r in case.jaws.log()].count("create"), 1)
    return ok & check_calls(case.jaws)


def later(session):
    """JAWS started after the program speaks the next sentence; its window
    closed, the one after goes through SAPI again."""
    case = Case(session, window=False)
    case.step(STEPS[0])
    through_sapi = case.english()
    case.jaws.start_window()
    case.step(STEPS[1])
    through_jaws = case.english()[len(through_sapi):]
    case.jaws.stop_window()
    for state in STEPS[2:]:
        case.step(state)
    after = case.english()[len(through_sapi) + len(through_jaws):]
    session.stop_all()
    ok = harness.check("JAWS said the texts while it ran", case.jaws_texts(), french_all(through_jaws))
    ok &= harness.check("SAPI said the others, in its voice's language", case.sapi(), through_sapi + after)
    return ok & check_calls(case.jaws)


def gone(session):
    """JAWS ends while it holds a sentence (its window closed, the call
    failing): that sentence through SAPI, in its voice's language, once,
    and every later one too, JAWS not asked again."""
    case = Case(session)
    for state in STEPS[:2]:
        case.step(state)
    case.jaws.set_mode("hang")
    held = len(case.jaws.calls())
    case.change(STEPS[2])
    case.run.wait_for(lambda: len(case.jaws.calls()) > held, "the sentence to reach JAWS")
    case.jaws.stop_window()
    case.jaws.set_mode("refuse")
    case.run.settle()
    for state in STEPS[3:]:
        case.step(state)
    session.stop_all()
    english = case.english()
    log = case.jaws.log()
    taken = next(r["time_us"] for r in log if r["kind"] == "say" and r["mode"] == "hang")
    failed = next((r for r in log if r["kind"] == "return" and r["time_us"] >= taken), None)
    if failed is not None:
        print(f"    the held call failed {(failed['time_us'] - taken) / 1e6:.3f} s after it came")
    ok = harness.check("JAWS was given the texts up to the one it held", case.jaws_texts(),
                       french_all(english[:held + 1]))
    ok &= harness.check("the held call failed", [failed is not None and failed["hr"] == E_FAIL], [True])
    ok &= harness.check("SAPI said that text, once, and the rest", case.sapi(), english[held:])
    return ok & check_calls(case.jaws)


def hung(session):
    """JAWS hangs in the greeting: given up within the bound, the greeting
    through SAPI once; while it hangs, JAWS is not asked again and no later
    sentence waits for it; once it has answered, it is asked again (from
    the first text after its call's thread has ended: a text in between
    goes to SAPI), each text said once."""
    case = Case(session, "hang")
    for state in STEPS[:3]:
        case.step(state)
    while_hung = case.english()
    case.jaws.set_mode("say")
    case.run.wait_for(lambda: any(r["kind"] == "return" for r in case.jaws.log()), "the hung call to return")
    for state in STEPS[3:]:
        case.step(state)
    session.stop_all()
    english = case.english()
    after = case.jaws_texts()[1:]
    ok = harness.check("JAWS was asked the greeting, then nothing until it answered",
                       case.jaws_texts()[:1], french_all(english[:1]))
    ok &= harness.check("the last change's texts through JAWS", after[-2:], french_all(english[-2:]))
    ok &= harness.check("JAWS said the last texts, SAPI the others, each once",
                        (case.sapi(), after), (english[:len(english) - len(after)], french_all(english[len(english) - len(after):])))
    ok &= harness.check("SAPI said every text while JAWS hung", case.sapi()[:len(while_hung)], while_hung)
    ok &= harness.check("the tone, once", [e for e in case.run.said() if e.startswith("beep")], ["beep 440 125"])
    speaks = [r["time_us"] for r in case.run.voice_records() if r["kind"] == "speak"]
    hang = case.jaws.calls()[0]["time_us"]
    waited = (speaks[0] - hang) / 1e6
    print(f"    the greeting through SAPI {waited:.3f} s after it reached JAWS")
    ok &= harness.check(f"given up after {CALL_BOUND - 0.1:.1f} to {CALL_BOUND + 0.5:.1f} s",
                        [CALL_BOUND - 0.1 <= waited <= CALL_BOUND + 0.5], [True])
    # The start-up sample's other two texts, and each change while JAWS hung.
    prompt = [(speaks[2] - speaks[0]) / 1e6] + [
        (next(s for s in speaks if s >= changed) - changed) / 1e6 for changed in case.changed_us[:3]]
    print("    later texts through SAPI after " + ", ".join(f"{s:.3f}" for s in prompt) + " s")
    ok &= harness.check("no later text waited for the hung JAWS", [s < CALL_BOUND / 2 for s in prompt],
                        [True] * len(prompt))
    return ok & check_calls(case.jaws)


def refusing(session, mode):
    """JAWS refusing (E_FAIL), declining (answering FALSE) or not creating
    its object while the first changes come: each of those texts through
    SAPI, once; JAWS taking them again, the later ones are its."""
    case = Case(session, mode)
    for state in STEPS[:3]:
        case.step(state)
    refused = case.english()
    case.jaws.set_mode("say")
    for state in STEPS[3:]:
        case.step(state)
    session.stop_all()
    english = case.english()
    # An object not created is asked nothing.
    refusals = [] if mode == "unavailable" else refused
    ok = harness.check("JAWS was asked each text it could take", case.jaws_texts(),
                       french_all(refusals + english[len(refused):]))
    ok &= harness.check("JAWS's answers", [c["mode"] for c in case.jaws.calls()],
                        [mode] * len(refusals) + ["say"] * (len(english) - len(refused)))
    ok &= harness.check("SAPI said each text JAWS did not take, once", case.sapi(), refused)
    return ok & check_calls(case.jaws)


def both(session):
    """NVDA and JAWS both running: NVDA speaks; NVDA ended, JAWS speaks the next."""
    case = Case(session, nvda=True)
    for state in STEPS[:2]:
        case.step(state)
    through_nvda = case.english()
    case.nvda.stop()
    for state in STEPS[2:]:
        case.step(state)
    session.stop_all()
    english = case.english()
    ok = harness.check("NVDA said the texts while it ran", case.nvda.texts(), french_all(through_nvda))
    ok &= harness.check("JAWS said the rest", case.jaws_texts(), french_all(english[len(through_nvda):]))
    ok &= harness.check("SAPI said nothing", case.sapi(), [])
    return ok & check_calls(case.jaws)


CASES = {
    "before": before,
    "later": later,
    "gone": gone,
    "hung": hung,
    "refuse": lambda session: refusing(session, "refuse"),
    "decline": lambda session: refusing(session, "decline"),
    "unavailable": lambda session: refusing(session, "unavailable"),
    "both": both,
}

name = sys.argv[1] if len(sys.argv) > 1 else ""
if name not in CASES:
    sys.exit(f"usage: test_jaws.py {'|'.join(CASES)}")
harness.enter_private_mounts()
french_locale()
with harness.Session(f"jaws-{name}") as session:
    ok = CASES[name](session)
sys.exit(0 if ok else 1)
