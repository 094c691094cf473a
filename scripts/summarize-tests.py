"""Counts test cases over CTest runs: a suite's cases come from its GoogleTest XML report;
a script (a CTest test without one) counts as one, and a suite that ended without its report
(listed in the build's suites.txt) as one failed.
Skipped cases (GoogleTest's GTEST_SKIP, a script's skip code) are counted and named."""
import os
import sys
import xml.etree.ElementTree as ET


def read_xml(path):
    """An XML report as an element tree. Its bytes are UTF-8 except what a test printed into it
    as it was (a trace naming a file in another code page): those bytes come through as U+FFFD
    rather than making the report unreadable."""
    with open(path, "rb") as f:
        return ET.fromstring(f.read().decode("utf-8", errors="replace"))


passed = failed = 0
skipped = []
for build in sys.argv[1:]:
    junit = os.path.join(build, "junit.xml")
    preset = os.path.basename(os.path.normpath(build))
    if not os.path.exists(junit):
        print(f"{build}: no CTest results")
        failed += 1
        continue
    suites_file = os.path.join(build, "suites.txt")
    suites = set(open(suites_file).read().split()) if os.path.exists(suites_file) else set()
    for case in read_xml(junit).iter("testcase"):
        name = case.get("name")
        skip = case.find("skipped")
        # A test whose program was not built is "not run" to CTest, but failed to us.
        not_built = skip is not None and "Unable to find executable" in skip.get("message", "")
        ctest_failed = case.find("failure") is not None or case.get("status") == "fail" or not_built
        ctest_skipped = skip is not None or case.get("status") in ("disabled", "notrun")
        report = os.path.join(build, "results", name + ".xml")
        if os.path.exists(report):
            root = read_xml(report)
            total = int(root.get("tests", 0))
            bad = int(root.get("failures", 0)) + int(root.get("errors", 0))
            skips = [f"{preset}/{name}: {c.get('classname')}.{c.get('name')}" for c in root.iter("testcase")
                     if c.find("skipped") is not None or c.get("result") == "skipped"]
            disabled = int(root.get("disabled", 0))
            skipped += skips + [f"{preset}/{name}: {disabled} disabled"] * (disabled > 0)
            passed += total - bad - len(skips) - disabled
            failed += bad
            if ctest_failed and bad == 0:
                failed += 1  # crashed or failed after its report
        elif ctest_failed or (name in suites and not ctest_skipped):
            failed += 1  # a suite without its report crashed, whatever its exit status
        elif ctest_skipped:
            skipped.append(f"{preset}/{name}")
        else:
            passed += 1
line = f"{passed} passed, {failed} failed, {len(skipped)} skipped"
if skipped:
    line += " (" + "; ".join(skipped) + ")"
print(line)
sys.exit(1 if failed else 0)
