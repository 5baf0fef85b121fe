"""The translations in po/: the template lists exactly the texts the code
uses (as xgettext finds them), and every po file translates each of them,
checked by msgfmt --check (its placeholder, its line feeds), with nothing
missing, fuzzy, untranslated or extra (each named as such), the greeting
naming Voltiphon, and no two texts of one language alike, since each says
something else. gettext's tools read the po files; this reads only the
catalogs msgfmt compiles.

usage: translations_test.py SOURCE_DIR"""
import glob
import os
import struct
import subprocess
import sys
import tempfile

SKIP = 77
source = sys.argv[1]
po_dir = os.path.join(source, "po")
GREETING = "Voltiphon started.\n"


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
for po in languages:
    name = os.path.basename(po)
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
    if "Voltiphon" not in greeting or not greeting.endswith("\n"):
        failures.append(f"{name}: the greeting {greeting!r} must name Voltiphon and end with its line feed")
    seen = {}
    for english, text in texts.items():
        if text in seen:
            failures.append(f"{name}: {english!r} and {seen[text]!r} are both {text!r}")
        seen[text] = english
    print(f"{'FAIL' if any(f.startswith(name) for f in failures) else 'ok  '}  {name}: {len(texts)} texts")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
