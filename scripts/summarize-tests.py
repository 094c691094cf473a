"""Counts test cases over CTest runs: a suite's cases come from its GoogleTest XML report;
a CTest test without one (a script, or a suite that crashed before reporting) counts as one."""
import os
import sys
import xml.etree.ElementTree as ET

passed = failed = skipped = 0
for build in sys.argv[1:]:
    junit = os.path.join(build, "junit.xml")
    if not os.path.exists(junit):
        print(f"{build}: no CTest results")
        failed += 1
        continue
    for case in ET.parse(junit).getroot().iter("testcase"):
        name = case.get("name")
        ctest_failed = case.find("failure") is not None or case.get("status") == "fail"
        report = os.path.join(build, "results", name + ".xml")
        if os.path.exists(report):
            root = ET.parse(report).getroot()
            total = int(root.get("tests", 0))
            bad = int(root.get("failures", 0)) + int(root.get("errors", 0))
            skip = sum(1 for c in root.iter("testcase") if c.find("skipped") is not None)
            skip += int(root.get("disabled", 0))
            passed += total - bad - skip
            failed += bad
            skipped += skip
            if ctest_failed and bad == 0:
                failed += 1  # crashed or failed after its report
        elif ctest_failed:
            failed += 1
        else:
            passed += 1
line = f"{passed} passed, {failed} failed"
if skipped:
    line += f", {skipped} skipped"
print(line)
sys.exit(1 if failed else 0)
