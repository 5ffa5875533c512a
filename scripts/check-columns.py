#!/usr/bin/env python3
"""Lists the lines of the repository's C++ sources that are longer than the column limit of its
.clang-format, and fails when there is one. Checks the files git tracks; run from anywhere."""
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parent.parent
match = re.search(r"^ColumnLimit:\s*(\d+)", (root / ".clang-format").read_text(), re.MULTILINE)
if not match:
    sys.exit("check-columns: .clang-format sets no ColumnLimit")
limit = int(match.group(1))

files = subprocess.run(["git", "ls-files", "-z", "--", "*.h", "*.hpp", "*.cc", "*.cpp"], cwd=root, check=True,
                       capture_output=True).stdout.decode().split("\0")
long_lines = 0
for name in filter(None, files):
    for number, line in enumerate((root / name).read_text(encoding="utf-8").splitlines(), 1):
        if len(line) > limit:
            print(f"{name}:{number}: {len(line)} columns")
            long_lines += 1
if long_lines:
    sys.exit(f"check-columns: {long_lines} lines exceed the column limit of {limit}")
print(f"check-columns: every line within {limit} columns")
