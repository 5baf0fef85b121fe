"""po/update-pot, run on a copy of the tree in a temporary folder: with the
code's texts unchanged it changes no file; after a text is changed in the
code, the template has the new text, and every po file has it fuzzy, with
its old translation and, beside it, the English it had before (`#| msgid`),
while every other entry reads as it did.

usage: update_pot_test.py SOURCE_DIR"""
import gettext
import os
import shutil
import subprocess
import sys
import tempfile

source = sys.argv[1]
OLD, NEW = "Battery is charging.", "The battery is charging."
# gettext's tools as a translator's shell runs them, whatever the caller's locale.
ENV = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
ENV["LC_ALL"] = "C.UTF-8"


def run(*command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, env=ENV, **kwargs).stdout


def entries(po, *selection):
    """(msgid, previous msgid, msgstr) of each entry msgattrib selects, the
    header left out, as msgexec hands them over."""
    selected = run("msgattrib", "--no-obsolete", *selection, po)
    out = run("msgexec", "--input=-", "sh", "-c",
              'printf "%s\\0%s\\0" "$MSGEXEC_MSGID" "${MSGEXEC_PREV_MSGID-(none)}"; cat; printf "\\0"',
              input=selected).decode("utf-8").split("\0")
    found = [tuple(out[i:i + 3]) for i in range(0, len(out) - 2, 3)]
    return [entry for entry in found if entry[0] != ""]


def readings(po, ids):
    """What gettext reads from the po file: msgfmt's catalog, read by Python's
    gettext; None where the text stays English."""
    with tempfile.TemporaryDirectory() as tmp:
        mo = os.path.join(tmp, "t.mo")
        run("msgfmt", "-o", mo, po)
        with open(mo, "rb") as f:
            catalog = gettext.GNUTranslations(f)
    return {i: None if catalog.gettext(i) == i else catalog.gettext(i) for i in ids}


def contents(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in sorted(os.listdir(folder))}


problems = []
with tempfile.TemporaryDirectory() as tree:
    # What update-pot reads and writes: the code's folders and po/.
    for folder in ("announcer", "app", "platform", "po"):
        shutil.copytree(os.path.join(source, folder), os.path.join(tree, folder))
    po_dir = os.path.join(tree, "po")
    update = os.path.join(po_dir, "update-pot")
    pot = os.path.join(po_dir, "voltiphon.pot")
    languages = sorted(name for name in os.listdir(po_dir) if name.endswith(".po"))
    before = contents(po_dir)

    run("sh", update)
    for name, data in contents(po_dir).items():
        if data != before[name]:
            problems.append(f"{name} changed, though no text of the code did")

    ids = [entry[0] for entry in entries(pot)]
    old_readings = {name: readings(os.path.join(po_dir, name), ids + [NEW]) for name in languages}
    code = os.path.join(tree, "announcer", "announcer.cpp")
    text = open(code, encoding="utf-8").read()
    assert text.count(f'"{OLD}"') == 1, f"{OLD!r} is no longer said in announcer/announcer.cpp"
    with open(code, "w", encoding="utf-8") as f:
        f.write(text.replace(f'"{OLD}"', f'"{NEW}"'))
    run("sh", update)

    new_ids = sorted(entry[0] for entry in entries(pot))
    if new_ids != sorted([i for i in ids if i != OLD] + [NEW]):
        problems.append(f"the template's texts are {new_ids}")
    for name in languages:
        po = os.path.join(po_dir, name)
        fuzzy = entries(po, "--only-fuzzy")
        want = [(NEW, OLD, old_readings[name][OLD])]
        if fuzzy != want:
            problems.append(f"{name}: the fuzzy entries are {fuzzy}, not {want}")
        kept = {**old_readings[name], OLD: None, NEW: None}
        got = readings(po, ids + [NEW])
        if got != kept:
            problems.append(f"{name}: reads {got}, not {kept}")

for problem in problems:
    print(f"FAIL  {problem}")
if not problems:
    print("ok    unchanged, nothing changed; a changed text fuzzy in every po file, with the English it had")
sys.exit(1 if problems else 0)
