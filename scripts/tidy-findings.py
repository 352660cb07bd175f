#!/usr/bin/env python3
"""Reads what run-clang-tidy printed and prints each finding once (its diagnostic, source line
and caret), then a count of them by check on standard error. Exits 1 when there are any. A
message with no place, such as a compiler flag that clang refuses, counts as a finding too.

    scripts/tidy-findings.py LOG
"""
import collections
import re
import sys

PLACED = re.compile(r"^(/\S+:\d+:\d+): (?:error|warning): .*\[([^\],]+)")
UNPLACED = re.compile(r"^(?:error|Error)\b")
# run-clang-tidy's own lines, and the tallies clang-tidy prints for each file.
CHATTER = re.compile(r"^(?:clang-tidy|\d+ warnings?|Suppressed|Use -header|Found compiler)")


def main(log_path):
    seen = set()
    counts = collections.Counter()
    printing = False
    with open(log_path, errors="replace") as log:
        for line in log:
            placed = PLACED.match(line)
            if placed or UNPLACED.match(line):
                key = placed.group(1) if placed else line
                printing = key not in seen
                if printing:
                    seen.add(key)
                    counts[placed.group(2) if placed else "no place"] += 1
                    print(line, end="")
            elif CHATTER.match(line):
                printing = False
            elif printing:
                print(line, end="")
    print(f"lint: clang-tidy-16: {sum(counts.values())} findings", file=sys.stderr)
    for check, count in counts.most_common():
        print(f"    {count:5}  {check}", file=sys.stderr)
    return 1 if counts else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
