"""The program beside a stand-in NVDA (nvda_standin.py): with NVDA running,
each sentence goes to NVDA as SSML (symbol level SOME, priority NORMAL, not
asynchronous), queued behind NVDA's own speech, in the display language
(French here), and none to SAPI, the 15 per cent tone once what NVDA said
before it has been heard; NVDA started later speaks the next sentence;
with NVDA gone, gone in the middle, hung or refusing, every sentence goes
through SAPI (an English voice), once; an NVDA that failed and is started
again, or ended and started again between two texts, speaks the next
text. One case per run:

    test_nvda.py before|later|gone|hung|hung_speaking|hung_later|v1_0|no_ssml|own_speech|restarted_hung|
                 restarted_gone|replaced
"""
import sys

import harness
from harness import expected_announcements, wine_sample
from nvda_standin import NvdaStandIn
from screen_reader import DISPLAY, START, STEPS, french, french_locale, texts_of

REPLY_BOUND = 2.0  # s: a hung NVDA is given up within this
ALIVE = 1.0        # s: how often a waiting sentence asks whether NVDA still answers


class Case:
    def __init__(self, session, mode, nvda_first=True):
        self.session = session
        self.nvda = NvdaStandIn(session, mode)
        self.battery = harness.Battery(*START)
        if nvda_first:
            self.nvda.start()
        self.run = session.start(env={"LANG": DISPLAY})
        self.run.wait_started()
        self.seen = [START]

    def step(self, state):
        self.battery.set(*state)
        self.seen.append(state)
        self.run.settle()

    def expected(self):
        """Every text the rules call for so far, in English, and the tone."""
        return expected_announcements([wine_sample(*state) for state in self.seen])

    def sapi(self):
        return texts_of(self.run.said())


def check_calls(nvda):
    """Every speakSsml at symbol level SOME (100), priority NORMAL (0), synchronous."""
    return harness.check("each speakSsml at level SOME, priority NORMAL, synchronous",
                         [(c["level"], c["priority"], c["async"]) for c in nvda.speech_calls()
                          if c["procedure"] == "speakSsml"],
                         [("100", "0", "0")] * len([c for c in nvda.speech_calls() if c["procedure"] == "speakSsml"]))


def check_asked_once(nvda):
    """NVDA is asked whether it answers before its first text only: once a
    text has gone to it, the next goes at once."""
    procedures = [r["procedure"] for r in nvda.records() if r["kind"] == "call"]
    return harness.check("testIfRunning once, before the first text",
                         (procedures[:1], procedures.count("testIfRunning")), (["testIfRunning"], 1))


def with_blank(texts):
    """Through speakSsml, the tone's sentence is preceded by a blank."""
    out = []
    for text in texts:
        if text == french("Battery Is 15% full."):
            out.append(" ")
        out.append(text)
    return out


def before(session):
    """NVDA runs first: everything through it, in French, nothing through SAPI."""
    case = Case(session, "normal")
    for state in STEPS:
        case.step(state)
    session.stop_all()
    ok = harness.check("NVDA said every text, in the display language",
                       case.nvda.texts(), with_blank([french(t) for t in texts_of(case.expected())]))
    ok &= harness.check("SAPI said nothing", case.sapi(), [])
    ok &= harness.check("the tone, once", [e for e in case.run.said() if e.startswith("beep")], ["beep 440 125"])
    return ok & check_calls(case.nvda) & check_asked_once(case.nvda)


def later(session):
    """NVDA started after the program speaks the next sentence; NVDA ended,
    the one after goes through SAPI again."""
    case = Case(session, "normal", nvda_first=False)
    case.step(STEPS[0])
    through_sapi = texts_of(case.expected())
    case.nvda.start()
    case.step(STEPS[1])
    through_nvda = texts_of(case.expected())[len(through_sapi):]
    case.nvda.stop()
    for state in STEPS[2:]:
        case.step(state)
    after = texts_of(case.expected())[len(through_sapi) + len(through_nvda):]
    session.stop_all()
    ok = harness.check("NVDA said the texts while it ran", case.nvda.texts(), [french(t) for t in through_nvda])
    ok &= harness.check("SAPI said the others, in its voice's language", case.sapi(), through_sapi + after)
    return ok & check_calls(case.nvda)


def gone(session):
    """NVDA ends while it says the second text: that text goes to SAPI, in
    its voice's language, once, and every later one too."""
    case = Case(session, "exit:2")
    for state in STEPS:
        case.step(state)
    session.stop_all()
    english = texts_of(case.expected())
    ok = harness.check("NVDA was given the greeting and the next text",
                       case.nvda.texts(), [french(t) for t in english[:2]])
    ok &= harness.check("it ended while saying the second", [r["kind"] for r in case.nvda.records()][-2:],
                        ["start", "exit"])
    ok &= harness.check("SAPI said the rest, the second text once", case.sapi(), english[1:])
    return ok


def hung(session, answered, heard, given_up_within):
    """A hung NVDA, after `heard` texts: every later text through SAPI, once,
    the first given up within the bound, the rest at once (that NVDA is not
    tried again for a while)."""
    case = Case(session, f"hung:{answered}")
    for state in STEPS:
        case.step(state)
    session.stop_all()
    records = case.nvda.records()
    hang = next(r["time_us"] for r in records if r["kind"] == "hang")
    first = next(r["time_us"] for r in case.run.voice_records() if r["kind"] == "speak")
    english = texts_of(case.expected())
    ok = harness.check("NVDA said the texts before it hung", case.nvda.texts()[:heard],
                       [french(t) for t in english[:heard]])
    ok &= harness.check("SAPI said every later text once", case.sapi(), english[heard:])
    ok &= harness.check("the tone, once", [e for e in case.run.said() if e.startswith("beep")], ["beep 440 125"])
    waited = (first - hang) / 1e6
    print(f"    the first text through SAPI {waited:.3f} s after NVDA hung")
    ok &= harness.check(f"given up after {given_up_within - 0.1:.1f} to {given_up_within + 0.5:.1f} s",
                        [given_up_within - 0.1 <= waited <= given_up_within + 0.5], [True])
    # The calls before the hang, the hung one and, while waiting, the probe that hung too.
    ok &= harness.check("NVDA was not tried again", [r["kind"] for r in records].count("call"),
                        answered + 1 + (1 if answered else 0))
    return ok


def old(session, mode, procedure):
    """An NVDA without speakSsml: every text through speakText (which cannot
    be waited for: no blank before the tone)."""
    case = Case(session, mode)
    for state in STEPS:
        case.step(state)
    session.stop_all()
    ok = harness.check(f"NVDA said every text through {procedure}", case.nvda.texts(),
                       [french(t) for t in texts_of(case.expected())])
    ok &= harness.check("all of them speakText", sorted({c["procedure"] for c in case.nvda.speech_calls()}), [procedure])
    ok &= harness.check("SAPI said nothing", case.sapi(), [])
    return ok & check_asked_once(case.nvda)


def own_speech(session):
    """NVDA speaks on its own when a change comes: the program's sentence
    waits behind that speech, and the tone sounds once it has been heard."""
    case = Case(session, "chatty")
    ok = True
    for state in STEPS:
        case.nvda.speak_on_own(800)
        case.step(state)
    session.stop_all()
    records = case.nvda.records()
    ends = {r["n"]: r["time_us"] for r in records if r["kind"] == "end"}
    starts = {r["n"]: r["time_us"] for r in records if r["kind"] == "start"}
    returns = {r["n"]: r["time_us"] for r in records if r["kind"] == "return"}
    own = [r["n"] for r in records if r["kind"] == "own"]
    calls = case.nvda.speech_calls()
    ok &= harness.check("NVDA said every text", case.nvda.texts(),
                        with_blank([french(t) for t in texts_of(case.expected())]))
    # The first text after each change came while NVDA spoke on its own,
    # and was said once that speech had ended.
    queued = []
    for o in own:
        first = next((c for c in calls if c["time_us"] >= starts[o]), None)
        if first is not None:
            queued.append((first["time_us"] < ends[o], starts[first["n"]] >= ends[o]))
    ok &= harness.check("given while NVDA spoke on its own, said after it", queued, [(True, True)] * len(STEPS))
    ok &= harness.check("each text given once the last one was said",
                        [returns[a["n"]] <= b["time_us"] for a, b in zip(calls, calls[1:])], [True] * (len(calls) - 1))
    # The tone: on the main thread, each call of NVDA's is handed to a worker
    # thread and waited for in one step (SignalObjectAndWait), waited for
    # longer by WaitForSingleObject; the beep comes once the blank's call has
    # been handed over and waited for.
    blank = next(c for c in calls if c["text"] == "<speak> </speak>")
    main = case.run.events(waits=True, thread=case.run.main_thread())
    before_beep = main[:main.index("beep 440 125")]
    ok &= harness.check("the tone after the blank had been given and waited for",
                        (before_beep.count("SignalObjectAndWait"),
                         before_beep[-1] in ("SignalObjectAndWait", "WaitForSingleObject")),
                        (blank["n"], True))
    ok &= harness.check("the blank said after NVDA's own speech",
                        [returns[blank["n"]] >= max(ends[o] for o in own if starts[o] <= blank["time_us"])], [True])
    return ok & check_calls(case.nvda)


def restarted(session, mode, given, heard):
    """NVDA fails (hangs, or ends while saying a text) and the texts go to
    SAPI; NVDA started again (a new window) speaks the next text, well
    within the minute a failed NVDA's window is left alone."""
    case = Case(session, mode)
    for state in STEPS[:2]:
        case.step(state)
    failed = texts_of(case.expected())
    case.nvda.stop()
    again = NvdaStandIn(session, "normal", name="nvda-again")
    again.start()
    for state in STEPS[2:]:
        case.step(state)
    session.stop_all()
    english = texts_of(case.expected())
    ok = harness.check("the failed NVDA was given the first texts, then nothing", case.nvda.texts(),
                       [french(t) for t in english[:given]])
    ok &= harness.check("it failed", [r["kind"] for r in case.nvda.records() if r["kind"] in ("hang", "exit")][:1],
                        ["hang" if mode.startswith("hung") else "exit"])
    ok &= harness.check("SAPI said the texts after the failure, once", case.sapi(), english[heard:len(failed)])
    ok &= harness.check("the NVDA started again said every later text", again.texts(),
                        with_blank([french(t) for t in english[len(failed):]]))
    return ok & check_calls(again)


def replaced(session):
    """NVDA ends and is started again (a new window) between two texts: the
    next text goes to the new NVDA, not to the old one's connection."""
    case = Case(session, "normal")
    case.step(STEPS[0])
    first = texts_of(case.expected())
    case.nvda.stop()
    again = NvdaStandIn(session, "normal", name="nvda-again")
    again.start()
    for state in STEPS[1:]:
        case.step(state)
    session.stop_all()
    english = texts_of(case.expected())
    ok = harness.check("the first NVDA said the texts while it ran", case.nvda.texts(), [french(t) for t in first])
    ok &= harness.check("the NVDA started again said every later text", again.texts(),
                        with_blank([french(t) for t in english[len(first):]]))
    ok &= harness.check("SAPI said nothing", case.sapi(), [])
    return ok & check_calls(again) & check_asked_once(case.nvda) & check_asked_once(again)


CASES = {
    "before": before,
    "later": later,
    "gone": gone,
    "hung": lambda session: hung(session, 0, 0, REPLY_BOUND),
    "hung_speaking": lambda session: hung(session, 1, 0, ALIVE + REPLY_BOUND),
    # Hung after the greeting: the next text goes at once, unasked, and is
    # given up once NVDA does not answer while it waits.
    "hung_later": lambda session: hung(session, 2, 1, ALIVE + REPLY_BOUND),
    "v1_0": lambda session: old(session, "v1.0", "speakText"),
    "no_ssml": lambda session: old(session, "nossml", "speakText"),
    "own_speech": own_speech,
    # Hung at its first call; ended while saying the second text.
    "restarted_hung": lambda session: restarted(session, "hung:0", 0, 0),
    "restarted_gone": lambda session: restarted(session, "exit:2", 2, 1),
    "replaced": replaced,
}

name = sys.argv[1] if len(sys.argv) > 1 else ""
if name not in CASES:
    sys.exit(f"usage: test_nvda.py {'|'.join(CASES)}")
harness.enter_private_mounts()
french_locale()
with harness.Session(f"nvda-{name}") as session:
    ok = CASES[name](session)
sys.exit(0 if ok else 1)
