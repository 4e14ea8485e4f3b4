#!/usr/bin/env python3
"""Prints, for each test the last ctest run failed, where it failed and the
first lines under that, a few lines a test: a CI log is often read from its
end, and the end should say what went wrong, not only which test.
  failure_digest.py BUILD_DIR"""
import re
import sys
from pathlib import Path

PER_TEST = 6  # lines after the failure line: a message under an assertion too
WIDTH = 200
TESTS = 4


def main() -> int:
    tmp = Path(sys.argv[1]) / "Testing" / "Temporary"
    try:
        failed = [l.split(":", 1)[1].strip() for l in (tmp / "LastTestsFailed.log").read_text().splitlines() if ":" in l]
        log = (tmp / "LastTest.log").read_text(errors="replace")
    except OSError:
        return 0
    # One block per test: from its "Testing: NAME" line to the next one.
    starts = [(m.start(), m.group(1).strip()) for m in re.finditer(r"^\d+/\d+ Testing: (.+)$", log, re.M)]
    blocks = {}
    for i, (at, name) in enumerate(starts):
        blocks[name] = log[at:starts[i + 1][0] if i + 1 < len(starts) else len(log)]
    # A list left from an earlier run names tests this run did not fail.
    failed = [name for name in failed if name in blocks and "Test Passed." not in blocks[name]]
    for name in failed[:TESTS]:
        lines = blocks[name].splitlines()
        out = []
        for i, line in enumerate(lines):
            if re.search(r": Failure$|^unknown file: Failure|Timeout|Segmentation|AddressSanitizer|terminate called", line):
                out = lines[i:i + PER_TEST]
                break
        print("[test] " + name + (":" if out else ": no failure line in its output"))
        for line in out:
            print("[test]   " + line[:WIDTH])
    if len(failed) > TESTS:
        print(f"[test] and {len(failed) - TESTS} more")
    return 0


if __name__ == "__main__":
    sys.exit(main())
