"""The translations in po/: the template lists exactly the texts the code
uses (as xgettext finds them), and every po file translates each of them,
checked by msgfmt --check (its placeholder, its line feeds), with nothing
missing, fuzzy, untranslated or extra (each named as such), the greeting
naming Voltiphon, and no two texts of one language alike, since each says
something else. Each language is a row of the table below: its texts are
not English and in its own writing system, not mostly another language's,
its percentage keeps its number and says "per cent" once, and the programs
tell the speech service and espeak-ng its tag, whose voice speaks it, and
show its boxes in its reading order (as language_facts prints them). The
README's and the manual page's lists of languages are the table's.
gettext's tools read the po files; this reads only the catalogs msgfmt
compiles.

usage: translations_test.py SOURCE_DIR LANGUAGE_FACTS"""
import glob
import os
import re
import struct
import subprocess
import sys
import tempfile
import unicodedata

SKIP = 77
source, facts_program = sys.argv[1:3]
po_dir = os.path.join(source, "po")
GREETING = "Voltiphon started.\n"
PERCENTAGE = "Battery Is %d%% full."

# Each language: its name in English (as the README and the manual page
# list it), its writing system, the tag the speech service and espeak-ng
# are told, whether it is written from right to left, and the word that
# says "per cent" where it has no sign.
R, L = True, False
LANGUAGES = {
    "ar": ("Arabic", "Arabic", "ar", R, None),
    "bg": ("Bulgarian", "Cyrillic", "bg", L, None),
    "ca": ("Catalan", "Latin", "ca", L, None),
    "cs": ("Czech", "Latin", "cs", L, None),
    "da": ("Danish", "Latin", "da", L, None),
    "de": ("German", "Latin", "de", L, None),
    "el": ("Greek", "Greek", "el", L, None),
    "es": ("Spanish", "Latin", "es", L, None),
    "et": ("Estonian", "Latin", "et", L, None),
    "fa": ("Persian", "Arabic", "fa", R, None),
    "fi": ("Finnish", "Latin", "fi", L, None),
    "fr": ("French", "Latin", "fr", L, None),
    "he": ("Hebrew", "Hebrew", "he", R, None),
    "hi": ("Hindi", "Devanagari", "hi", L, None),
    "hr": ("Croatian", "Latin", "hr", L, None),
    "hu": ("Hungarian", "Latin", "hu", L, None),
    "id": ("Indonesian", "Latin", "id", L, None),
    "it": ("Italian", "Latin", "it", L, None),
    "ja": ("Japanese", "Japanese", "ja", L, "パーセント"),
    "ko": ("Korean", "Hangul", "ko", L, None),
    "lt": ("Lithuanian", "Latin", "lt", L, None),
    "lv": ("Latvian", "Latin", "lv", L, None),
    "nb": ("Norwegian Bokmål", "Latin", "nb", L, None),
    "nl": ("Dutch", "Latin", "nl", L, None),
    "pl": ("Polish", "Latin", "pl", L, None),
    "pt_BR": ("Portuguese (Brazil)", "Latin", "pt-BR", L, None),
    "pt_PT": ("Portuguese (Portugal)", "Latin", "pt-PT", L, None),
    "ro": ("Romanian", "Latin", "ro", L, None),
    "ru": ("Russian", "Cyrillic", "ru", L, None),
    "sk": ("Slovak", "Latin", "sk", L, None),
    "sl": ("Slovenian", "Latin", "sl", L, None),
    "sr": ("Serbian (Cyrillic)", "Cyrillic", "sr", L, None),
    "sr@latin": ("Serbian (Latin)", "Latin", "sr-Latn", L, None),
    "sv": ("Swedish", "Latin", "sv", L, None),
    "th": ("Thai", "Thai", "th", L, None),
    "tr": ("Turkish", "Latin", "tr", L, None),
    "uk": ("Ukrainian", "Cyrillic", "uk", L, None),
    "vi": ("Vietnamese", "Latin", "vi", L, None),
    "zh_CN": ("Chinese (Simplified)", "Han", "zh-CN", L, "百分之"),
    "zh_TW": ("Chinese (Traditional)", "Han", "zh-TW", L, None),
}
# Texts a language writes as English does, as its own word.
SAME_AS_ENGLISH = {"ca": {"Error"}, "es": {"Error"}}
# The first word of Unicode's names of each writing system's letters.
SCRIPTS = {"Latin": {"LATIN"}, "Cyrillic": {"CYRILLIC"}, "Greek": {"GREEK"}, "Arabic": {"ARABIC"},
           "Hebrew": {"HEBREW"}, "Devanagari": {"DEVANAGARI"}, "Thai": {"THAI"}, "Hangul": {"HANGUL"},
           "Han": {"CJK"}, "Japanese": {"CJK", "HIRAGANA", "KATAKANA", "KATAKANA-HIRAGANA"}}


def catalog(mo):
    """The msgid to msgstr pairs of a compiled catalog, the header left out."""
    data = open(mo, "rb").read()
    order = "<" if data[:4] == b"\xde\x12\x04\x95" else ">"
    _, _, count, ids, strs = struct.unpack(order + "5I", data[:20])
    def string(table, i):
        length, offset = struct.unpack(order + "2I", data[table + 8 * i:table + 8 * i + 8])
        return data[offset:offset + length].decode("utf-8")
    pairs = {string(ids, i): string(strs, i) for i in range(count)}
    pairs.pop("", None)
    return pairs


def template_ids(pot):
    """The msgids of a template, read by msgfmt as if each were translated."""
    with tempfile.TemporaryDirectory() as tmp:
        filled = os.path.join(tmp, "filled.po")
        subprocess.run(["msgen", "-o", filled, pot], check=True)
        subprocess.run(["msgfmt", "-o", os.path.join(tmp, "t.mo"), filled], check=True)
        return set(catalog(os.path.join(tmp, "t.mo")))


for tool in ("msgfmt", "msgen", "msgattrib", "msgconv", "xgettext"):
    if subprocess.run(["sh", "-c", f"command -v {tool}"], stdout=subprocess.DEVNULL).returncode != 0:
        print(f"SKIP: no {tool} (the gettext package)")
        sys.exit(SKIP)

failures = []
pot = os.path.join(po_dir, "voltiphon.pot")
ids = template_ids(pot)

# What the code uses, extracted as po/update-pot does.
with tempfile.TemporaryDirectory() as tmp:
    fresh = os.path.join(tmp, "fresh.pot")
    sources = sorted(glob.glob(os.path.join(source, "announcer", "*.cpp")) +
                     glob.glob(os.path.join(source, "app", "*.cpp")) +
                     glob.glob(os.path.join(source, "app", "*.h")) +
                     glob.glob(os.path.join(source, "platform", "*", "*.cpp")))
    subprocess.run(["xgettext", "--language=C++", "--from-code=UTF-8", "--keyword=Translate:2",
                    "--keyword=TextId", "--omit-header", "-o", fresh, *sources], check=True)
    used = template_ids(fresh)
if used != ids:
    failures.append(f"po/voltiphon.pot is not in step with the code (run po/update-pot): "
                    f"missing {sorted(used - ids)}, stale {sorted(ids - used)}")
if GREETING not in ids or len(ids) < 12:
    failures.append(f"the template lacks texts: {sorted(ids)}")


def selected(po, *msgattrib):
    """The msgids of the entries of `po` that msgattrib selects (obsolete
    ones left out), as msgfmt compiles them once none is fuzzy and msgen
    has filled in those left empty."""
    with tempfile.TemporaryDirectory() as tmp:
        part, filled = os.path.join(tmp, "part.po"), os.path.join(tmp, "filled.po")
        subprocess.run(["msgattrib", "--force-po", "--no-obsolete", "--clear-fuzzy", *msgattrib, "-o", part, po],
                       check=True)
        subprocess.run(["msgconv", "--force-po", "--to-code=UTF-8", "-o", part, part], check=True)
        subprocess.run(["msgen", "--force-po", "-o", filled, part], check=True)
        subprocess.run(["msgfmt", "-o", os.path.join(tmp, "t.mo"), filled], check=True)
        return set(catalog(os.path.join(tmp, "t.mo")))


def listed(texts):
    return ", ".join(repr(t) for t in sorted(texts))


languages = sorted(glob.glob(os.path.join(po_dir, "*.po")))
if len(languages) < 10:
    failures.append(f"only {len(languages)} translations")
names = {os.path.basename(po)[:-3] for po in languages}
if names != set(LANGUAGES):
    failures.append(f"the table of languages in {os.path.relpath(__file__, source)} is not the po files': "
                    f"po files without a row {sorted(names - set(LANGUAGES))}, rows without a po file "
                    f"{sorted(set(LANGUAGES) - names)}")


def letters_outside(text, script):
    """The letters of `text` (the name Voltiphon and the number left out)
    that are not of the writing system `script`."""
    text = text.replace("Voltiphon", "").replace("%d", "")
    return sorted({c for c in text if unicodedata.category(c)[0] in "LM"
                   and unicodedata.name(c, "?").split()[0] not in SCRIPTS[script]})


every = {}  # language: its texts
for po in languages:
    name = os.path.basename(po)
    language = name[:-3]
    with tempfile.TemporaryDirectory() as tmp:
        mo, utf8 = os.path.join(tmp, "t.mo"), os.path.join(tmp, "utf8.po")
        check = subprocess.run(["msgfmt", "--check", "-o", mo, po], capture_output=True, text=True)
        if check.returncode != 0:
            failures.append(f"{name}: msgfmt --check failed:\n{check.stderr}")
            continue
        # Read in UTF-8, whatever the file's charset, as the build reads it.
        subprocess.run(["msgconv", "--to-code=UTF-8", "-o", utf8, po], check=True)
        subprocess.run(["msgfmt", "-o", mo, utf8], check=True)
        texts = catalog(mo)
    every[language] = texts
    present = selected(po)
    fuzzy = selected(po, "--only-fuzzy")
    empty = selected(po, "--untranslated") - fuzzy
    for what, which in (("missing (po/update-pot adds them)", ids - present),
                        ("fuzzy, so left in English until a translator checks them and removes the "
                         "fuzzy flag", fuzzy & ids),
                        ("untranslated (an empty msgstr)", empty & ids),
                        ("not texts of the program (left from an older template, or a msgid "
                         "mistyped: po/update-pot makes them obsolete)", present - ids)):
        if which:
            failures.append(f"{name}: {what}: {listed(which)}")
    greeting = texts.get(GREETING, "")
    if greeting.count("Voltiphon") != 1 or not greeting.endswith("\n") or greeting.count("\n") != 1:
        failures.append(f"{name}: the greeting {greeting!r} must name Voltiphon once and end with its line feed, "
                        f"its only one")
    seen = {}
    for english, text in texts.items():
        if text in seen:
            failures.append(f"{name}: {english!r} and {seen[text]!r} are both {text!r}")
        seen[text] = english
    if language in LANGUAGES:
        _, script, _, _, per_cent = LANGUAGES[language]
        for english, text in texts.items():
            if text.strip().casefold() == english.strip().casefold() and english not in SAME_AS_ENGLISH.get(language, ()):
                failures.append(f"{name}: {english!r} is left in English")
            outside = letters_outside(text, script)
            if outside:
                failures.append(f"{name}: {text!r} has letters that are not {script}: {''.join(outside)}")
        percentage = texts.get(PERCENTAGE, "")
        signs = percentage.replace("%d", "").count("%%")
        if percentage.count("%d") != 1 or re.sub(r"%%|%d", "", percentage).count("%"):
            failures.append(f"{name}: the percentage {percentage!r} must hold %d once and no other %")
        elif per_cent is None and signs != 1:
            failures.append(f"{name}: the percentage {percentage!r} must say per cent once, as %% "
                            f"(or, where the language says it in a word, as that word: name it in the table)")
        elif per_cent is not None and (signs != 0 or percentage.count(per_cent) != 1):
            failures.append(f"{name}: the percentage {percentage!r} must say per cent once, as {per_cent!r}")
    print(f"{'FAIL' if any(f.startswith(name) for f in failures) else 'ok  '}  {name}: {len(texts)} texts")

# Not another language's texts: a file copied from a neighbour's (pt_PT from
# pt_BR, zh_TW from zh_CN, sr@latin from hr) shares most of them with it.
for first in sorted(every):
    for second in sorted(every):
        shared = [e for e in every[first] if first < second and every[first][e] == every[second].get(e)]
        if shared:
            print(f"      {first} and {second} share {len(shared)} texts")
        if 3 * len(shared) > 2 * len(every[first]):
            failures.append(f"{first}.po and {second}.po share {len(shared)} of their {len(every[first])} "
                            f"texts: {listed(every[first][e] for e in shared)}")

# What the programs make of each language.
facts = subprocess.run([facts_program], capture_output=True, text=True, check=True).stdout
for line in facts.splitlines():
    language, tag, right_to_left, voice, voice_languages = line.split("\t")
    if language not in LANGUAGES:
        continue
    _, _, want_tag, want_rtl, _ = LANGUAGES[language]
    if tag != want_tag:
        failures.append(f"{language}: told to the speech service as {tag!r}, not {want_tag!r}")
    if right_to_left != ("1" if want_rtl else "0"):
        failures.append(f"{language}: its boxes {'do not ' if want_rtl else ''}read from right to left")
    spoken = voice_languages.split(",")
    if tag.lower() not in spoken and tag.lower().split("-")[0] not in spoken:
        failures.append(f"{language}: espeak-ng speaks {tag!r} with its voice {voice} ({voice_languages})")

# The README's and the manual page's lists of languages.
listed_names = ", ".join(f"{LANGUAGES[language][0]} (`{language}`)" for language in sorted(LANGUAGES))
for document, pattern in (("README.md", r"Voltiphon speaks English and (\d+) translations: (.*?)\.\n\n"),
                          ("packaging/linux/voltiphon.1.in", r"English and (\d+) translations: (.*?)\.\n")):
    text = open(os.path.join(source, document), encoding="utf-8").read()
    found = re.search(pattern, text, re.S)
    if document.endswith(".in"):  # groff's own name for å
        want = ", ".join(f"{LANGUAGES[language][0]} ({language})" for language in sorted(LANGUAGES)).replace(
            "å", "\\[ao]")
    else:
        want = listed_names
    got = re.sub(r"\s+", " ", found.group(2)) if found else None
    if not found or int(found.group(1)) != len(LANGUAGES) or got != want:
        failures.append(f"{document}: its list of languages is not the po files': write "
                        f"\"{len(LANGUAGES)} translations: {want}.\" (found {got!r})")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
