"""The program in the listener's language: the spoken texts follow the
language of the default voice token (its Language attribute, hex LCIDs),
the boxes the user's display language, which Wine takes from the locale.
An English voice speaks the English texts byte for byte; a French display
shows the no-battery box in French, in the wide call, while an English
voice still speaks English. A voice of every translated language (each po
file), by one of its LCIDs, its country's or another's, speaks each text
the battery can make it say in that language's translation, as gettext
reads the po file; Arabic, Hebrew and Persian displays show their boxes
right to left, aligned right, the others left to right.

Each Wine run takes a few seconds, so the cases are split in parts that
CTest runs side by side, each in a prefix of its own:

    test_language.py choice          the choice between voice and display
    test_language.py boxes           a display of each reading order
    test_language.py voices K/N      every Nth translated language from the Kth
"""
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


# A voice of each translated language: one of its LCIDs and Windows' name
# for it. Mostly not the language's main one, so that a country's, a
# script's or a variant's name is read as the language too.
VOICES = {
    "ar": ("C01", "ar-EG"), "bg": ("402", "bg-BG"), "ca": ("803", "ca-ES-valencia"), "cs": ("405", "cs-CZ"),
    "da": ("6", "da-DK"), "de": ("C07", "de-AT"), "el": ("408", "el-GR"), "es": ("2C0A", "es-AR"),
    "et": ("425", "et-EE"), "fa": ("429", "fa-IR"), "fi": ("B", "fi-FI"), "fr": ("C0C", "fr-CA"),
    "he": ("40D", "he-IL"), "hi": ("439", "hi-IN"), "hr": ("101A", "hr-BA"), "hu": ("40E", "hu-HU"),
    "id": ("421", "id-ID"), "it": ("810", "it-CH"), "ja": ("411", "ja-JP"), "ko": ("412", "ko-KR"),
    "lt": ("427", "lt-LT"), "lv": ("426", "lv-LV"), "nb": ("7C14", "nb-NO"), "nl": ("813", "nl-BE"),
    "pl": ("415", "pl-PL"), "pt_BR": ("16", "pt-BR"), "pt_PT": ("816", "pt-PT"), "ro": ("818", "ro-MD"),
    "ru": ("819", "ru-MD"), "sk": ("41B", "sk-SK"), "sl": ("424", "sl-SI"), "sr": ("281A", "sr-Cyrl-RS"),
    "sr@latin": ("2C1A", "sr-Latn-ME"), "sv": ("81D", "sv-FI"), "th": ("41E", "th-TH"), "tr": ("41F", "tr-TR"),
    "uk": ("422", "uk-UA"), "vi": ("42A", "vi-VN"), "zh_CN": ("1004", "zh-SG"), "zh_TW": ("C04", "zh-HK"),
}
# Displays whose no-battery box is checked, and its reading order: each
# language written right to left, and a few written left to right.
DISPLAYS = {"ar": ("ar_EG", RIGHT_TO_LEFT), "he": ("he_IL", RIGHT_TO_LEFT), "fa": ("fa_IR", RIGHT_TO_LEFT),
            "el": ("el_GR", LEFT_TO_RIGHT), "ru": ("ru_RU", LEFT_TO_RIGHT), "hi": ("hi_IN", LEFT_TO_RIGHT)}
# A voice's run: every spoken text the battery Wine simulates can bring
# (not "critical": below 5 per cent Wine reports low as well, and low is
# said), the tone at 15 per cent. Each step changes one value, or the line
# before the status where both change, so that no sample in between can
# say anything the step does not.
STEPS = [(0, "Discharging", 100), (0, "Discharging", 75), (0, "Discharging", 50), (0, "Discharging", 25),
         (0, "Discharging", 15), (1, "Charging", 15), (1, "Charging", 50)]


def translated_languages():
    """The languages of the po files, each as its file names it."""
    return sorted(os.path.basename(path)[:-len(".po")] for path in glob.glob(os.path.join(PO, "*.po")))


def check_voices_table():
    """Every po file has its voice here, and none is here without one."""
    languages = translated_languages()
    problems = [f"po/{language}.po has no voice in VOICES of {os.path.abspath(__file__)}: add "
                f'"{language}": ("<LCID in hex>", "<its Windows name>"), one of its LCIDs as '
                f"tests/unit/windows_locales.h lists them" for language in languages if language not in VOICES]
    problems += [f"VOICES has {language!r}, which no po file translates: remove it"
                 for language in VOICES if language not in languages]
    for problem in problems:
        print(f"FAILED: {problem}", flush=True)
    return not problems


def voice_case(language):
    lcid, name = VOICES[language]
    english = harness.VOICE_CALLS + expected_announcements([wine_sample(*state) for state in STEPS])
    return (f"{name} voice ({lcid}) speaks {language}", lcid, None, STEPS, translated(english, language))


def choice_cases():
    lcid, name = untranslated_voice()
    english = harness.VOICE_CALLS + expected_announcements([wine_sample(*BATTERY)])
    french = translations("fr")
    return [
        # name, voice token's Language, LANG, battery states (none: no battery), calls in order
        ("German voice", "407", None, [BATTERY], translated(english, "de")),
        ("English voice", "409", None, [BATTERY], english),
        ("German voice that speaks English too", "407;409", None, [BATTERY], translated(english, "de")),
        (f"{name} voice that speaks German too", f"{lcid};407", None, [BATTERY], translated(english, "de")),
        (f"{name} voice", lcid, None, [BATTERY], english),
        ("Brazilian voice", "416", None, [BATTERY], translated(english, "pt_BR")),
        ("French display, English voice", "409", "fr_FR.UTF-8", [BATTERY], english),
        ("French display, no battery", "409", "fr_FR.UTF-8", None,
         [wide_box(french.gettext("No system battery found!"), french.gettext("Error"))]),
        ("English display, no battery", "409", "en_US.UTF-8", None, ['box "No system battery found!" "Error" 0x10']),
    ]


def box_cases():
    return [(f"{'Right to left' if style == RIGHT_TO_LEFT else 'Left to right'}: {locale} display, no battery",
             "409", f"{locale}.UTF-8", None, no_battery_box(language, style))
            for language, (locale, style) in DISPLAYS.items()]


def parts():
    """The cases of the part the command line names, or None."""
    args = sys.argv[1:]
    if args == ["choice"]:
        return choice_cases()
    if args == ["boxes"]:
        return box_cases()
    part = re.fullmatch(r"(\d+)/(\d+)", args[1]) if len(args) == 2 and args[0] == "voices" else None
    if part and 1 <= int(part.group(1)) <= int(part.group(2)):
        if not check_voices_table():
            sys.exit(1)
        return [voice_case(language)
                for language in translated_languages()[int(part.group(1)) - 1::int(part.group(2))]]
    return None


def display_locales(cases):
    """Wine shows the display language of a locale that exists: make it so."""
    present = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    for lang in sorted({lang for _, _, lang, _, _ in cases if lang and not lang.startswith("en_")}):
        locale = lang.split(".")[0]
        if f"{locale}.utf8" in present:
            continue
        made = subprocess.run(["localedef", "-i", locale, "-f", "UTF-8", lang], capture_output=True, text=True)
        if made.returncode != 0:
            harness.skip(f"cannot generate the {lang} locale (the locales package, root): {made.stderr.strip()}")


CASES = parts()
if CASES is None:
    sys.exit("usage:\n" + __doc__[__doc__.index("    test_language.py"):])
harness.enter_private_mounts()
display_locales(CASES)
ok = True
with harness.Session("language") as session:
    if any(states is None for _, _, _, states, _ in CASES):
        session.start_display()
    for name, lcids, lang, states, want in CASES:
        harness.set_voice_language(session.prefix, lcids)
        if states:
            battery = harness.Battery(*states[0])
        else:
            harness.Battery(*BATTERY, present=False)
        run = session.start(env={"LANG": lang} if lang else {})
        if states:
            run.wait_started()
            for state in states[1:]:
                battery.set(*state)
                run.settle()
        else:
            display = lang.split("_")[0]
            caption = translations(display).gettext("Error") if display in VOICES else "Error"
            harness.press_return(session, harness.find_window(session, caption, run))
            ok &= harness.check(f"{name}: exit code", [run.wait_exit()], [0])
        session.stop_all()
        got = [e for e in run.events() if e != "end-of-speech"]
        ok &= harness.check(name, got, want)
sys.exit(0 if ok else 1)
