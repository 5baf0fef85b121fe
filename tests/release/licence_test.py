#!/usr/bin/python3
"""The MIT licence in the packages that scripts/dist builds.

usage: licence_test.py LICENSE ZIP DEB CHECK_PE

The zip holds LICENSE.txt, the licence word for word (with Windows line
ends), and the release exe, which passes CHECK_PE (tests/windows/check_pe.sh).
The Debian package's /usr/share/doc/voltiphon/copyright is machine-readable
(DEP-5): its one Files paragraph gives LICENSE's copyright and terms, and its
comment names the GPL and LGPL libraries the Linux program links. Exits 77
(skipped) when the packages were not built.
"""
import os
import re
import subprocess
import sys
import tempfile
import zipfile

licence_path, zip_path, deb_path, check_pe = sys.argv[1:5]
for path in (zip_path, deb_path):
    if not os.path.isfile(path):
        print(f"SKIP: no {path}: run scripts/dist")
        sys.exit(77)

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


licence = open(licence_path, encoding="utf-8").read()
holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M).group(1)
terms = licence[licence.index("Permission is hereby"):].strip()

with tempfile.TemporaryDirectory() as work:
    with zipfile.ZipFile(zip_path) as archive:
        names = archive.namelist()
        check("LICENSE.txt" in names, f"the zip holds LICENSE.txt (it holds {', '.join(names)})")
        if "LICENSE.txt" in names:
            check(archive.read("LICENSE.txt") == licence.replace("\n", "\r\n").encode(),
                  "the zip's LICENSE.txt is LICENSE, with CRLF line ends")
        if "voltiphon.exe" in names:
            archive.extract("voltiphon.exe", work)
            run = subprocess.run(["sh", check_pe, os.path.join(work, "voltiphon.exe")],
                                 capture_output=True, text=True)
            print(run.stdout + run.stderr, end="")
            check(run.returncode == 0, "the zip's voltiphon.exe is the release exe (check_pe.sh)")
        else:
            check(False, "the zip holds voltiphon.exe")

    subprocess.run(["dpkg-deb", "-x", deb_path, work], check=True)
    copyright_path = os.path.join(work, "usr/share/doc/voltiphon/copyright")
    check(os.path.isfile(copyright_path), "the package has /usr/share/doc/voltiphon/copyright")
    if os.path.isfile(copyright_path):
        text = open(copyright_path, encoding="utf-8").read()
        paragraphs = [p for p in text.split("\n\n") if p.strip()]
        header, files = paragraphs[0], [p for p in paragraphs if p.startswith("Files:")]
        check(header.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"),
              "the copyright file is in the machine-readable format")
        check(len(files) == 1 and files[0].startswith("Files: *\n"), "one Files paragraph, for every file")
        if files:
            fields = re.split(r"\n(?=[A-Z][A-Za-z-]*:)", files[0])
            check(f"Copyright: {holder}" in fields, f"Copyright: {holder}")
            licence_field = [f for f in fields if f.startswith("License:")]
            if licence_field:
                name, _, body = licence_field[0].partition("\n")
                check(name == "License: Expat", f"{name} (Expat is Debian's name of the MIT licence)")
                # One leading space per line; " ." is an empty line.
                lines = [line[1:] if line != " ." else "" for line in body.split("\n")]
                check("\n".join(lines).strip() == terms, "its text is the terms in LICENSE")
            else:
                check(False, "a License field")
        comment = " ".join(header.split())
        for words in ("espeak-ng and pcaudiolib", "GPL-3.0-or-later", "libspeechd", "LGPL-2.1-or-later"):
            check(words in comment, f"the comment names {words}")

print(f"{len(failures)} failed checks")
sys.exit(1 if failures else 0)
