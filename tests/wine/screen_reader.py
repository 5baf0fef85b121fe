"""What the tests beside a stand-in screen reader share (test_nvda.py,
test_jaws.py): a French display (a screen reader speaks the display
language, SAPI its English voice's), the battery's course, and the texts
as the French catalog has them."""
import gettext
import json
import os
import re
import subprocess
import tempfile

import harness

PO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "po")
DISPLAY = "fr_FR.UTF-8"
START = (1, "Full", 100)
# Unplugged, down to 15 per cent (the tone), plugged in again.
STEPS = [(0, "Discharging", 100), (0, "Discharging", 75), (0, "Discharging", 16), (0, "Discharging", 15),
         (1, "Charging", 15)]


def french_locale():
    """Wine shows the display language of a locale that exists: make it so."""
    if "fr_FR.utf8" in subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split():
        return
    made = subprocess.run(["localedef", "-i", "fr_FR", "-f", "UTF-8", DISPLAY], capture_output=True, text=True)
    if made.returncode != 0:
        harness.skip(f"cannot generate the {DISPLAY} locale (the locales package, root): {made.stderr.strip()}")


def french(text):
    """An English text in French, as the po file's compiled catalog has it."""
    with tempfile.TemporaryDirectory() as tmp:
        mo = os.path.join(tmp, "fr.mo")
        subprocess.run(["msgfmt", "-o", mo, os.path.join(PO, "fr.po")], check=True)
        with open(mo, "rb") as catalog:
            texts = gettext.GNUTranslations(catalog)
    percent = re.fullmatch(r"Battery Is (\d+)% full\.", text)
    if percent:
        return texts.gettext("Battery Is %d%% full.") % int(percent.group(1))
    return texts.gettext(text) if text else text


def texts_of(events):
    """The texts of the "say" events, in order."""
    return [json.loads(e[4:]) for e in events if e.startswith("say ")]
