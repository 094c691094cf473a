#!/usr/bin/env bash
# make test's summary (scripts/summarize-tests.py) over CTest results made here: a suite whose
# GoogleTest report holds a trace name that is not UTF-8 (what a failing case of a file name in
# another code page prints) is still counted, case by case, and the one line comes out; a suite
# that exited 0 without its report (a crash under Wine) counts as failed, a script as passed.
#   summarize_test.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/linux-x86
mkdir -p "$build/results"
cat >"$build/junit.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux" tests="3" failures="1">
<testcase name="pack_test" classname="pack_test" status="fail"><failure message="Failed"/></testcase>
<testcase name="shell_test" classname="shell_test" status="run"/>
<testcase name="crashed_test" classname="crashed_test" status="run"/>
</testsuite>
XML
printf 'pack_test\ncrashed_test\n' >"$build/suites.txt"
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n'
  printf '<testsuites tests="3" failures="1" disabled="0" errors="0" name="AllTests">\n'
  printf '<testsuite name="Pack" tests="3" failures="1" disabled="0" errors="0">\n'
  printf '<testcase name="Names" status="run" result="completed" classname="Pack">\n'
  printf '<failure message="pack_test.cpp:10&#x0A;Google Test trace:&#x0A;pack_test.cpp:9: D:\\\xC9t\xE9 Pic.MAC" type="">'
  printf '<![CDATA[pack_test.cpp:10\nGoogle Test trace:\npack_test.cpp:9: D:\\\xC9t\xE9 Pic.MAC]]></failure>\n'
  printf '</testcase>\n'
  printf '<testcase name="Rows" status="run" result="completed" classname="Pack"/>\n'
  printf '<testcase name="Real" status="run" result="skipped" classname="Pack"><skipped message="the real samples\xA0are absent"/></testcase>\n'
  printf '</testsuite>\n</testsuites>\n'
} >"$build/results/pack_test.xml"

out=$(python3 "$src/scripts/summarize-tests.py" "$build" 2>&1)
status=$?
want="2 passed, 2 failed, 1 skipped (linux-x86/pack_test: Pack.Real)"
if [ "$out" != "$want" ] || [ $status -ne 1 ]; then
  echo "FAIL: the summary of a report that is not all UTF-8 and of a suite without its report"
  echo " have: $out (exit $status)"
  echo " want: $want (exit 1)"
  exit 1
fi
echo "ok: $out"
