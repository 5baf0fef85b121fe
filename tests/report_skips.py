#!/usr/bin/env python3
"""Names every test that CTest skipped, with the reason it printed.

usage: report_skips.py RESULTS.xml...   (CTest's --output-junit files)

A test that cannot run here (no root, no namespace, a tool or an artifact
missing) exits 77 and CTest counts it as skipped, not failed. When CI is set,
a skipped test fails the run (exit 1); otherwise the list is only printed.
"""
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

skipped = []
for results in sys.argv[1:]:
    if not os.path.exists(results):
        continue
    for case in ElementTree.parse(results).iter("testcase"):
        if case.find("skipped") is None:
            continue
        lines = [line.strip() for line in (case.findtext("system-out") or "").splitlines() if line.strip()]
        # A script's "SKIP: why"; GoogleTest's "file:line: Skipped" then why.
        why = next((line for line in lines if re.match(r"skip", line, re.I)), None)
        for at, line in enumerate(lines[:-1]):
            if why is None and line.endswith(": Skipped"):
                why = lines[at + 1]
        skipped.append((os.path.basename(os.path.dirname(results)), case.get("name"),
                        why or case.find("skipped").get("message")))
if skipped:
    print(f"\nTests that could not run here ({len(skipped)}):")
    for build, name, why in skipped:
        print(f"  {name} ({build}): {why}")
    if os.environ.get("CI"):
        print("CI is set: a test that cannot run fails the run.")
        sys.exit(1)
