"""Every test CTest lists in the build tree runs under the launcher, which
fails a test that leaves a process running: a test added with add_test or
gtest_discover_tests itself, not the project's voltiphon_add_test or
voltiphon_discover_tests, is named here.

usage: under_launcher_test.py CTEST BUILD_DIR LAUNCHER
"""
import json
import subprocess
import sys

ctest, build, launcher = sys.argv[1:4]
listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True, text=True, check=True)
tests = json.loads(listing.stdout)["tests"]
outside = [test["name"] for test in tests if not test.get("command") or test["command"][0] != launcher]
print(f"{len(tests)} tests, {len(tests) - len(outside)} under {launcher}")
for name in outside:
    print(f"FAIL  not under the launcher: {name}")
sys.exit(1 if outside or not tests else 0)
