#!/usr/bin/python3
"""The user unit restarts the program only after a crash or a kill: never
after it ends with 0 (no battery) or 1 (no voice), which no retry changes and
which would otherwise loop. Read from the unit the way systemd reads it (the
last Restart= of [Service] wins, RestartPreventExitStatus= and
SuccessExitStatus= count) and judged by systemd.service(5)'s table of which
Restart= value restarts after which end. This machine runs no systemd to
start the unit under.

usage: unit_restart.py voltiphon.service.in
"""
import signal
import sys

# Restart= value -> the ends after which systemd restarts (systemd.service(5)).
RESTARTS = {"no": set(), "always": {"clean", "unclean-exit", "unclean-signal"},
            "on-success": {"clean"}, "on-failure": {"unclean-exit", "unclean-signal"},
            "on-abnormal": {"unclean-signal"}, "on-abort": {"unclean-signal"}, "on-watchdog": set()}
# How the program may end, and whether a restart is wanted.
ENDS = [("exit 0, no battery", 0, None, False), ("exit 1, no voice", 1, None, False),
        ("a crash (SIGSEGV)", None, signal.SIGSEGV, True), ("an abort (SIGABRT)", None, signal.SIGABRT, True),
        ("killed (SIGKILL)", None, signal.SIGKILL, True)]


def service_settings(path):
    settings, section = {}, None
    for line in open(path):
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[Service]" and "=" in line and not line.startswith(("#", ";")):
            key, value = (part.strip() for part in line.split("=", 1))
            # An empty assignment resets a list; otherwise lists add up.
            if key in ("RestartPreventExitStatus", "SuccessExitStatus"):
                settings[key] = settings.get(key, []) + value.split() if value else []
            else:
                settings[key] = value
    return settings


def main():
    s = service_settings(sys.argv[1])
    restart = s.get("Restart", "no")
    ok = restart in RESTARTS
    print(("ok    " if ok else "FAIL  ") + f"Restart={restart} is a value systemd knows")
    prevent, success = s.get("RestartPreventExitStatus", []), s.get("SuccessExitStatus", [])
    for what, status, sig, wanted in ENDS:
        word = str(status) if sig is None else sig.name
        if word in prevent or sig is not None and sig.name[3:] in prevent:
            restarts = False
        else:
            clean = status == 0 or word in success or sig is not None and sig.name[3:] in success
            end = "clean" if clean else "unclean-exit" if sig is None else "unclean-signal"
            restarts = end in RESTARTS.get(restart, set())
        right = restarts == wanted
        ok &= right
        print(("ok    " if right else "FAIL  ") + f"after {what}: {'restarted' if restarts else 'not restarted'}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    main()
