#!/usr/bin/python3
"""Runs one cross-built console test program under Wine, in a throwaway
copy of the tests' prefix, and exits with its exit code (77, skipped, when
it is not built).

usage: run_under_wine.py TEST.exe"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
import harness  # noqa: E402

if len(sys.argv) != 2:
    sys.exit(__doc__.strip().splitlines()[-1])
exe = sys.argv[1]
if not os.path.isfile(exe):
    harness.skip(f"{exe} is not built: build the windows preset first")
with harness.Session(os.path.basename(exe)) as session:
    run = subprocess.run(["wine", exe], env=harness.wine_env(session.prefix), stdin=subprocess.DEVNULL,
                         timeout=harness.PATIENCE)
print(f"{os.path.basename(exe)} exited {run.returncode}")
sys.exit(run.returncode)
