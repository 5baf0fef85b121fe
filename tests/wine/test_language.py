"""The program in the listener's language: the spoken texts follow the
language of the default voice token (its Language attribute, hex LCIDs),
the boxes the user's display language, which Wine takes from the locale.
An English voice speaks the English texts byte for byte; a French display
shows the no-battery box in French, in the wide call, while an English
voice still speaks English. A voice of each writing system (Latin,
Cyrillic, Greek, Arabic, Hebrew, Devanagari, Thai, Hangul, Han, by one of
its LCIDs, its country's or another's) speaks its translation; an Arabic
and a Hebrew display show their boxes right to left, aligned right."""
import gettext
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

import harness
from harness import expected_announcements, wine_sample

PO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "po")
BATTERY = (0, "Discharging", 50)


def translations(language):
    """The po file's texts as gettext reads them, compiled by msgfmt."""
    with tempfile.TemporaryDirectory() as tmp:
        mo = os.path.join(tmp, "t.mo")
        subprocess.run(["msgfmt", "-o", mo, os.path.join(PO, f"{language}.po")], check=True)
        with open(mo, "rb") as catalog:
            return gettext.GNUTranslations(catalog)


def translated(events, language):
    """The English events with every text said in `language`."""
    texts = translations(language)
    out = []
    for event in events:
        if event.startswith("say "):
            text = json.loads(event[4:])
            percent = re.fullmatch(r"Battery Is (\d+)% full\.", text)
            if percent:
                text = texts.gettext("Battery Is %d%% full.") % int(percent.group(1))
            elif text:
                text = texts.gettext(text)
            event = harness.say(text)
        out.append(event)
    return out


# MB_ICONERROR, and for a language written right to left MB_RTLREADING | MB_RIGHT.
LEFT_TO_RIGHT, RIGHT_TO_LEFT = 0x10, 0x10 | 0x100000 | 0x80000


def wide_box(text, caption, style=LEFT_TO_RIGHT):
    """How Wine's relay trace writes a MessageBoxW call's texts."""
    def quoted(s):
        return '"' + "".join(c if 32 <= ord(c) < 127 else f"\\{ord(c):04x}" for c in s) + '"'
    return f"box {quoted(text)} {quoted(caption)} 0x{style:x} wide"


def no_battery_box(language, style):
    texts = translations(language)
    return [wide_box(texts.gettext("No system battery found!"), texts.gettext("Error"), style)]


def untranslated_voice():
    """A real language's LCID and name, the first of these without a po file
    (of any country), so that adding any translation changes no case."""
    for lcid, name, language in (("40F", "Icelandic", "is"), ("42D", "Basque", "eu"), ("452", "Welsh", "cy"),
                                 ("83C", "Irish", "ga"), ("814", "Norwegian Nynorsk", "nn")):
        if not glob.glob(os.path.join(PO, f"{language}.po")) + glob.glob(os.path.join(PO, f"{language}[_@]*.po")):
            return lcid, name
    raise SystemExit("every language these cases know is translated: add another")


UNTRANSLATED_LCID, UNTRANSLATED_NAME = untranslated_voice()
english = harness.VOICE_CALLS + expected_announcements([wine_sample(*BATTERY)])
french = translations("fr")
CASES = [
    # name, voice token's Language, LANG, battery present, calls in order
    ("German voice", "407", None, True, translated(english, "de")),
    ("English voice", "409", None, True, english),
    ("German voice that speaks English too", "407;409", None, True, translated(english, "de")),
    (f"{UNTRANSLATED_NAME} voice that speaks German too", f"{UNTRANSLATED_LCID};407", None, True,
     translated(english, "de")),
    (f"{UNTRANSLATED_NAME} voice", UNTRANSLATED_LCID, None, True, english),
    ("Brazilian voice", "416", None, True, translated(english, "pt_BR")),
    ("French display, English voice", "409", "fr_FR.UTF-8", True, english),
    ("French display, no battery", "409", "fr_FR.UTF-8", False,
     [wide_box(french.gettext("No system battery found!"), french.gettext("Error"))]),
    ("English display, no battery", "409", "en_US.UTF-8", False,
     ['box "No system battery found!" "Error" 0x10']),
    # A voice of each writing system, speaking its translation.
    ("Turkish voice (Latin)", "41F", None, True, translated(english, "tr")),
    ("Serbian voice of Montenegro (Latin)", "2C1A", None, True, translated(english, "sr@latin")),
    ("Ukrainian voice (Cyrillic)", "422", None, True, translated(english, "uk")),
    ("Greek voice", "408", None, True, translated(english, "el")),
    ("Egyptian Arabic voice", "C01", None, True, translated(english, "ar")),
    ("Hebrew voice", "40D", None, True, translated(english, "he")),
    ("Hindi voice (Devanagari)", "439", None, True, translated(english, "hi")),
    ("Thai voice", "41E", None, True, translated(english, "th")),
    ("Korean voice (Hangul)", "412", None, True, translated(english, "ko")),
    ("Hong Kong voice (Han, Traditional)", "C04", None, True, translated(english, "zh_TW")),
    # Boxes right to left where the display's language is written so.
    ("Arabic display, no battery", "409", "ar_EG.UTF-8", False, no_battery_box("ar", RIGHT_TO_LEFT)),
    ("Hebrew display, no battery", "409", "he_IL.UTF-8", False, no_battery_box("he", RIGHT_TO_LEFT)),
    ("Greek display, no battery", "409", "el_GR.UTF-8", False, no_battery_box("el", LEFT_TO_RIGHT)),
]
DISPLAYS = {"fr": "fr_FR", "ar": "ar_EG", "he": "he_IL", "el": "el_GR"}



def display_locales():
    """Wine shows the display language of a locale that exists: make it so."""
    present = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    for locale in DISPLAYS.values():
        if f"{locale}.utf8" in present:
            continue
        made = subprocess.run(["localedef", "-i", locale, "-f", "UTF-8", f"{locale}.UTF-8"], capture_output=True,
                              text=True)
        if made.returncode != 0:
            harness.skip(f"cannot generate the {locale}.UTF-8 locale (the locales package, root): "
                         f"{made.stderr.strip()}")


harness.enter_private_mounts()
display_locales()
ok = True
with harness.Session("language") as session:
    session.start_display()
    for name, lcids, lang, battery, want in CASES:
        harness.set_voice_language(session.prefix, lcids)
        harness.Battery(online=BATTERY[0], status=BATTERY[1], percent=BATTERY[2], present=battery)
        run = session.start(env={"LANG": lang} if lang else {})
        if battery:
            run.wait_started()
        else:
            display = lang.split("_")[0]
            caption = translations(display).gettext("Error") if display in DISPLAYS else "Error"
            harness.press_return(session, harness.find_window(session, caption, run))
            ok &= harness.check(f"{name}: exit code", [run.wait_exit()], [0])
        session.stop_all()
        got = [e for e in run.events() if e != "end-of-speech"]
        ok &= harness.check(name, got, want)
sys.exit(0 if ok else 1)
