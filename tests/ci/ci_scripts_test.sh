#!/bin/bash
# CI's own scripts on results they are given, not on this machine's luck:
# the skip report (tests/report_skips.py) on JUnit files with and without a
# skipped test, with CI set and not; and scripts/test in a copy of the
# tree whose cmake, ctest, install-deps and dist are stand-ins, made to
# fail one at a time: every failure must fail the run.
#
# usage: ci_scripts_test.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: ci_scripts_test.sh SOURCE_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/voltiphon-ci.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; status=1; fi
}
fails() { ! "$@"; }

# JUnit files as CTest writes them: one test passed, and one skipped with
# the reason it printed.
junit() { # junit FILE SKIPPED
    mkdir -p "$(dirname "$1")"
    {
        echo '<?xml version="1.0" encoding="UTF-8"?><testsuite tests="2">'
        echo '<testcase name="Sweep" status="run"><system-out>ok</system-out></testcase>'
        if [ "$2" = yes ]; then
            echo '<testcase name="install_deb" status="notrun"><skipped message="Skipped"/>'
            echo '<system-out>SKIP: the clean system needs root</system-out></testcase>'
        fi
        echo '</testsuite>'
    } >"$1"
}
junit "$work/skip/native/results.xml" yes
junit "$work/clean/native/results.xml" no
report() { # report CI-VALUE FILE: the report's exit status; its output in $work/report
    local rc=0
    if [ "$1" = unset ]; then
        env -u CI python3 "$src/tests/report_skips.py" "$2" >"$work/report" 2>&1 || rc=$?
    else
        CI=$1 python3 "$src/tests/report_skips.py" "$2" >"$work/report" 2>&1 || rc=$?
    fi
    return $rc
}
names_skip() { grep -q "install_deb (native): SKIP: the clean system needs root" "$work/report"; }
for ci in 1 true yes; do
    check "CI=$ci: a skipped test fails the run" fails report "$ci" "$work/skip/native/results.xml"
    check "CI=$ci: and is named with its reason" names_skip
done
check "CI unset: a skipped test is named" report unset "$work/skip/native/results.xml"
check "CI unset: with its reason" names_skip
check "CI=1, nothing skipped: the run passes" report 1 "$work/clean/native/results.xml"

# scripts/test with stand-ins. ctest writes its JUnit file and fails for the
# preset named in FAIL (or "skip": a skipped test in the sanitized run).
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/tests" "$work/bin"
cp "$src/scripts/test" "$tree/scripts/"
cp "$src/tests/report_skips.py" "$tree/tests/"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/install-deps"
printf '#!/bin/sh\n[ "$FAIL" != dist ]\n' >"$tree/scripts/dist"
printf '#!/bin/sh\necho "cmake $*" >>"$CALLS"\n[ "$FAIL" != "build $3" ]\n' >"$work/bin/cmake"
cat >"$work/bin/ctest" <<'STUB'
#!/bin/sh
echo "ctest $*" >>"$CALLS"
preset= out=
while [ $# -gt 0 ]; do
    case $1 in --preset) preset=$2 ;; --output-junit) out=$2 ;; esac
    shift
done
skipped=no
[ "$FAIL" = "skip $preset" ] && skipped=yes
. "$JUNIT"
junit "$out" $skipped
[ "$FAIL" != "$preset" ]
STUB
declare -f junit >"$work/junit.sh"
chmod +x "$tree/scripts/"* "$work/bin/"*
run_test() { # run_test FAIL: scripts/test's exit status
    local rc=0
    rm -f "$work/calls"
    (cd "$tree" && env -u CI PATH="$work/bin:$PATH" FAIL=$1 CALLS=$work/calls JUNIT=$work/junit.sh \
        scripts/test >"$work/out" 2>&1) || rc=$?
    return $rc
}
check "scripts/test passes when everything does" run_test none
check "it ran both test runs" test "$(grep -c '^ctest --preset' "$work/calls")" = 2
check "side by side" grep -q "^ctest --preset native -j $(nproc) " "$work/calls"
check "a failure of the native tests fails scripts/test" fails run_test native
check "and the sanitized tests still run" grep -q '^ctest --preset sanitize' "$work/calls"
for fault in sanitize "build native" "build sanitize" dist; do
    check "a failure of $fault fails scripts/test" fails run_test "$fault"
done
rc=0
(cd "$tree" && CI=1 PATH="$work/bin:$PATH" FAIL="skip sanitize" CALLS=$work/calls JUNIT=$work/junit.sh \
    scripts/test >"$work/out" 2>&1) || rc=$?
check "under CI a skipped sanitized test fails scripts/test" test "$rc" -ne 0
check "and it is named" grep -q "install_deb (sanitize): SKIP" "$work/out"
[ "$status" -eq 0 ] || sed 's/^/  last run: /' "$work/out" | tail -n 20
exit $status
