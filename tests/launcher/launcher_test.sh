#!/bin/sh
# The launcher every test runs under: it ends as the test did (an exit code,
# 77 for a skip, a signal), and fails a test that leaves a process running,
# however detached (in the background, in a session of its own, its
# parent gone), naming it and ending it.
#
# usage: launcher_test.sh LAUNCHER
set -u
launcher=${1:?usage: launcher_test.sh LAUNCHER}
work=$(mktemp -d "${TMPDIR:-/tmp}/voltiphon-launcher.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
check() { # check DESCRIPTION COMMAND...
    what=$1
    shift
    if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=$((failed + 1)); fi
}
# run COMMAND...: the launcher on it; its exit code in $rc, what it said in $work/err.
run() { rc=0; "$launcher" "$@" >"$work/out" 2>"$work/err" || rc=$?; }
# A sleep whose argument marks it as this test's, and so can be found.
mark="31$$"
running() { pgrep -f "^sleep $mark\$" >/dev/null; }

for code in 0 1 77; do
    run sh -c "exit $code"
    check "exit $code passed on" [ "$rc" -eq "$code" ]
    check "and nothing said" [ ! -s "$work/err" ]
done
run sh -c 'echo out; echo err >&2'
check "the test's output passed on" [ "$(cat "$work/out")" = out ] && [ "$(cat "$work/err")" = err ]
run sh -c 'kill -SEGV $$'
check "a test killed by a signal: so is the launcher (exit $rc)" [ "$rc" -eq $((128 + 11)) ]
run /nonexistent/command
check "a command that cannot run fails (exit $rc)" [ "$rc" -eq 127 ]

# Left behind three ways; each fails the test, even one that passed or was skipped.
for how in "background" "new session" "double fork"; do
    case $how in
        background) leave="sleep $mark & exit 0" ;;
        "new session") leave="setsid sleep $mark </dev/null >/dev/null 2>&1 & exit 77" ;;
        "double fork") leave="sh -c 'sleep $mark &' ; exit 0" ;;
    esac
    run sh -c "$leave"
    check "a process left in the $how fails the test (exit $rc)" [ "$rc" -eq 1 ]
    check "and is named" grep -q "left running: .*: sleep $mark\$" "$work/err"
    check "and ended" sh -c '! pgrep -f "^sleep $1\$" >/dev/null' - "$mark"
    running && pkill -f "^sleep $mark\$"
done
# A process already ending when the test ends is let go.
run sh -c "sleep $mark & pid=\$!; (sleep 0.3; kill \$pid) & exit 0"
check "a process ended a moment after the test is not one left (exit $rc)" [ "$rc" -eq 0 ]
# A test the launcher is told to end (CTest's timeout, Ctrl-C) hears it.
"$launcher" sh -c "trap 'echo ended >$work/told; exit 0' TERM; sleep $mark & wait" >/dev/null 2>&1 &
launched=$!
sleep 0.5
kill -TERM $launched
wait $launched
check "SIGTERM reaches the test" [ "$(cat "$work/told" 2>/dev/null)" = ended ]
check "and its leftover is ended" sh -c '! pgrep -f "^sleep $1\$" >/dev/null' - "$mark"
echo "$failed failed"
[ "$failed" -eq 0 ]
