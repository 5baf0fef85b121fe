"""Prepares the Wine prefix the end-to-end tests copy: wineboot once, the
recording voice registered, the relay trace limited. Run once per test run."""
import os
import shutil
import subprocess
import sys

import harness

template = sys.argv[1]
build = os.environ.get("VOLTIPHON_WINDOWS_BUILD_DIR", "build/windows")
dll = os.path.join(build, "tests", "wine", "recording_voice.dll")
if os.geteuid() != 0:
    harness.skip("the Wine tests need root (a private mount namespace for the simulated battery)")
if shutil.which("wineboot") is None:
    harness.skip("needs Wine (Debian packages wine, wine64)")
for path in (os.path.join(build, "voltiphon.exe"), dll):
    if not os.path.isfile(path):
        harness.skip(f"{os.path.abspath(path)} is not built: build the windows preset first")
shutil.rmtree(template, ignore_errors=True)
os.makedirs(os.path.dirname(os.path.abspath(template)), exist_ok=True)
harness.create_prefix(template, dll)
subprocess.run(["wineserver", "-k"], env=harness.wine_env(template), stderr=subprocess.DEVNULL)
print(f"prefix ready: {template}")
