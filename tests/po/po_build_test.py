"""The build's step from a po file to the catalog the programs carry
(cmake/po_catalog.cmake), on one po file of each kind: a file gettext
accepts gives, through the program's lookup, exactly the texts gettext
reads from it, however it is written; a file gettext refuses, or one the
program cannot use, stops the step with a message naming its line, and no
catalog is left.

usage: po_build_test.py SOURCE_DIR CMAKE MSGFMT MSGCONV MSGEXEC CATALOG_LOOKUP MSGFILTER"""
import gettext
import os
import re
import struct
import subprocess
import sys
import tempfile

source, cmake, msgfmt, msgconv, msgexec, lookup, msgfilter = sys.argv[1:8]
PO = os.path.join(source, "po")
GERMAN = os.path.join(PO, "de.po")
# gettext's messages as the tests expect them, whatever the caller's locale.
ENV = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
ENV["LC_ALL"] = "C"

HEADER = ('msgid ""\nmsgstr ""\n"Project-Id-Version: Voltiphon\\n"\n"Report-Msgid-Bugs-To: \\n"\n'
          '"PO-Revision-Date: 2026-12-26 08:00+0000\\n"\n"Last-Translator: Voltiphon developers\\n"\n'
          '"Language-Team: German\\n"\n"Language: de\\n"\n"MIME-Version: 1.0\\n"\n'
          '"Content-Type: text/plain; charset=UTF-8\\n"\n"Content-Transfer-Encoding: 8bit\\n"\n'
          '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n')
FIRST = HEADER.count("\n") + 1  # the line of the first entry after the header


def german(transform):
    """po/de.po as one of gettext's tools writes it."""
    return lambda: subprocess.run(transform + [GERMAN], check=True, capture_output=True).stdout


def german_bytes(old, new):
    return lambda: open(GERMAN, "rb").read().replace(old, new)


def written(entries):
    return lambda: (HEADER + entries).encode("utf-8") if isinstance(entries, str) else HEADER.encode() + entries


SAME_AS_GERMAN = "the texts of po/de.po"
AS_GETTEXT = "what gettext reads, which its version decides"
# name, the po file, and what the lookup gives: SAME_AS_GERMAN, AS_GETTEXT,
# or the texts it translates ({id: text, None where it stays English}: the
# rest stay English), or the refusal's message: (its line, counted from the
# first entry after the header, or None for none; a pattern of the rest).
CASES = [
    ("escaped bytes (msgcat --escape)", german(["msgcat", "--escape"]), SAME_AS_GERMAN),
    ("short lines, continued (msgcat --width=12)", german(["msgcat", "--width=12"]), SAME_AS_GERMAN),
    ("ISO-8859-1 (msgconv)", german(["msgconv", "--to-code=ISO-8859-1"]), SAME_AS_GERMAN),
    # gettext ends a comment at a line feed only: po/de.po, which starts
    # with one, is a comment to the end, so it has no header; a file that
    # starts with its header is read as its lines say.
    ("CR line ends after a comment", german_bytes(b"\n", b"\r"), (None, r" warning: PO file header missing")),
    ("CR line ends", lambda: written('msgid "Error"\nmsgstr "Fehler"\n')().replace(b"\n", b"\r"),
     {"Error": "Fehler"}),
    ("CR LF line ends", german_bytes(b"\n", b"\r\n"), SAME_AS_GERMAN),
    ("octal escapes", written('msgid "Battery is charging."\nmsgstr "Der Akku l\\303\\244dt."\n'),
     {"Battery is charging.": "Der Akku lädt."}),
    ("blank line between msgid and msgstr", written('msgid "Battery is charging."\n\nmsgstr "Der Akku lädt."\n'),
     {"Battery is charging.": "Der Akku lädt."}),
    ("hex escape, then a continuation line", written('msgid "Error"\nmsgstr "\\x41"\n"BC"\n'), {"Error": "ABC"}),
    ("backslash-newline inside a string", written('msgid "Error"\nmsgstr "Feh\\\nler"\n'), {"Error": "Fehler"}),
    ("quotes, brackets and semicolons", written('msgid "Error"\nmsgstr "\\"[a]; @semicolon@ }; {"\n'),
     {"Error": '"[a]; @semicolon@ }; {'}),
    ("a second flags line", written('#, c-format\n#, no-wrap\nmsgid "Battery Is %d%% full."\n'
                                    'msgstr "Akku zu %d %% geladen."\n'), {"Battery Is %d%% full.": "Akku zu %d %% geladen."}),
    ("fuzzy, then a second flags line", written('#, fuzzy\n#, c-format\nmsgid "Battery Is %d%% full."\n'
                                                'msgstr "Akku zu %d %% geladen."\n'), AS_GETTEXT),
    ("fuzzy", written('#, fuzzy\nmsgid "Error"\nmsgstr "Fehler"\n'), {"Error": None}),
    ("untranslated", written('msgid "Error"\nmsgstr ""\n'), {"Error": None}),
    ("obsolete", written('#~ msgid "Error"\n#~ msgstr "Fehler"\n'), {"Error": None}),
    # Once taken as C++ source: it closed the table and ran code at start-up.
    ("the injected code line", written('msgid "Error"\nmsgstr "Fehler"}, {nullptr, nullptr}}; struct E { E() { '
                                       '__builtin_puts("injected"); } } e; const Message k_x[] = {{u""\n'),
     (1, r":\d+: syntax error")),
    ("a C++ escape gettext does not know", written('msgid "Error"\nmsgstr "F\\u00fc"\n'),
     (1, r":\d+: invalid control sequence")),
    ("an escaped apostrophe", written("msgid \"Error\"\nmsgstr \"F\\'\"\n"), (1, r":\d+: invalid control sequence")),
    ("invalid UTF-8", written(b'msgid "Error"\nmsgstr "Feh\xfcler"\n'), (1, r":\d+: invalid multibyte sequence")),
    ("an escaped byte that is not UTF-8", written('msgid "Error"\nmsgstr "F\\xe4"\n'),
     (1, r": incomplete multibyte sequence")),
    ("a charset gettext cannot convert",
     lambda: written('msgid "Error"\nmsgstr "Fehler"\n')().replace(b"charset=UTF-8", b"charset=X-UNKNOWN"),
     (None, r" msgconv could not convert it to UTF-8")),
    ("a duplicate msgid", written('msgid "Error"\nmsgstr "Fehler"\n\nmsgid "Error"\nmsgstr "Irrtum"\n'),
     (3, r": duplicate message definition")),
    ("a missing msgstr", written('msgid "Error"\n\nmsgid "Battery is charging."\nmsgstr "Der Akku lädt."\n'),
     (0, r": missing 'msgstr' section")),
    ("a comment between msgid and msgstr", written('msgid "Error"\n# Fehler?\nmsgstr "Fehler"\n'),
     (0, r": missing 'msgstr' section")),
    ("a number the format lacks", written('#, c-format\nmsgid "Battery Is %d%% full."\nmsgstr "Akku voll."\n'),
     (2, r": number of format specifications")),
    ("a context", written('msgctxt "box"\nmsgid "Error"\nmsgstr "Fehler"\n'), (2, r": a context \(msgctxt\)")),
    ("plural forms", written('msgid "Error"\nmsgid_plural "Errors"\nmsgstr[0] "Fehler"\nmsgstr[1] "Fehler"\n'),
     (2, r": plural forms \(msgid_plural\)")),
]


def compile_po(po, mo):
    """The build's step, as cmake/translations.cmake runs it."""
    return subprocess.run([cmake, f"-DPO={po}", f"-DMO={mo}", f"-DMSGFMT={msgfmt}", f"-DMSGCONV={msgconv}",
                           f"-DMSGEXEC={msgexec}", f"-DMSGFILTER={msgfilter}", "-P",
                           os.path.join(source, "cmake", "po_catalog.cmake")],
                          capture_output=True, text=True, env=ENV)


def looked_up(mo, ids):
    out = subprocess.run([lookup, mo, *ids], capture_output=True, text=True, check=True).stdout.splitlines()
    return {i: None if t == "-" else bytes.fromhex(t).decode("utf-8") for i, t in zip(ids, out)}


def gettexts(po, ids):
    """What gettext reads: msgfmt's catalog, read by Python's gettext."""
    with tempfile.TemporaryDirectory() as tmp:
        mo = os.path.join(tmp, "t.mo")
        subprocess.run([msgfmt, "-o", mo, po], check=True, env=ENV)
        with open(mo, "rb") as f:
            catalog = gettext.GNUTranslations(f)
    return {i: catalog.gettext(i) if catalog.gettext(i) != i else None for i in ids}


def ids_of(po):
    """The msgids of msgfmt's catalog of `po`, the header left out."""
    with tempfile.TemporaryDirectory() as tmp:
        mo = os.path.join(tmp, "t.mo")
        subprocess.run([msgfmt, "-o", mo, po], check=True, env=ENV)
        data = open(mo, "rb").read()
    order = "<" if data[:4] == b"\xde\x12\x04\x95" else ">"
    _, _, count, table = struct.unpack(order + "4I", data[:16])
    def string(i):
        length, offset = struct.unpack(order + "2I", data[table + 8 * i:table + 8 * i + 8])
        return data[offset:offset + length].decode("utf-8")
    return sorted(string(i) for i in range(count) if string(i))


# Every text of the program, as the template lists them.
with tempfile.TemporaryDirectory() as tmp:
    filled = os.path.join(tmp, "filled.po")
    subprocess.run(["msgen", "-o", filled, os.path.join(PO, "voltiphon.pot")], check=True)
    ids = ids_of(filled)
german_texts = gettexts(GERMAN, ids)
assert german_texts["Battery is charging."] == "Der Akku lädt.", german_texts

failures = 0
for name, make, want in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        po, mo = os.path.join(tmp, "de.po"), os.path.join(tmp, "de.mo")
        with open(po, "wb") as f:
            f.write(make())
        run = compile_po(po, mo)
        problems = []
        if isinstance(want, tuple):
            line, rest = want
            pattern = re.escape(po) + ":" + ("" if line is None else str(FIRST + line)) + rest
            if run.returncode == 0 or os.path.exists(mo):
                problems.append("built a catalog where it should have stopped")
            if not re.search(pattern, run.stderr):
                problems.append(f"no message matching {pattern!r}")
        elif run.returncode != 0:
            problems.append("stopped")
        else:
            got, read = looked_up(mo, ids), gettexts(po, ids)
            if got != read:
                problems.append(f"the lookup gives {got}, gettext reads {read}")
            expected = (german_texts if want == SAME_AS_GERMAN else read if want == AS_GETTEXT
                        else {**dict.fromkeys(ids), **want})
            if got != expected:
                problems.append(f"the lookup gives {got}, not {expected}")
        failures += bool(problems)
        print(f"{'FAIL' if problems else 'ok  '}  {name}")
        for problem in problems:
            print(f"        {problem}\n        the step said:\n{run.stderr}")
sys.exit(1 if failures else 0)
