#!/usr/bin/python3
"""Writes a zip whose bytes depend only on the files' contents.

usage: make_zip.py OUT.zip EPOCH FILE...

Every member is dated EPOCH (seconds since 1970, in UTC) and stored under its
base name in the order given, with no owner, mode or access and change times:
the zips that cmake -E tar writes carry each file's access and change time.
"""
import os
import sys
import time
import zipfile

out, epoch, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
# A zip's dates start in 1980.
date = time.gmtime(max(epoch, 315532800))[:6]
with zipfile.ZipFile(out + ".new", "w") as archive:
    for path in files:
        member = zipfile.ZipInfo(os.path.basename(path), date)
        member.compress_type = zipfile.ZIP_DEFLATED
        member.create_system = 0  # MS-DOS: no Unix mode bits
        with open(path, "rb") as f:
            archive.writestr(member, f.read(), compresslevel=9)
os.replace(out + ".new", out)
