#!/usr/bin/env python3
"""Lists the include blocks of the repository's C++ sources that are not in the order that its .clang-format
gives, and fails when there is one; with --fix, puts them in that order instead. Checks the files git tracks;
run from anywhere.

The order is clang-format's (IncludeBlocks: Preserve, the categories and main-header rule of the LLVM style):
a block is a run of #include lines without a blank or other line between them; within a block, the main header
of a source (the header of the same name, "controller/GainTable.h" in GainTable.cc) comes first, then the
quoted includes, then the angle-bracket ones (and "gtest/", "gmock/"), each group by name, byte for byte
(SortIncludes: CaseSensitive); a repeated include is dropped."""
import argparse
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parent.parent


def read_style():
    text = (root / ".clang-format").read_text()

    def value(key):
        match = re.search(rf"^{key}:\s*(\S+)", text, re.MULTILINE)
        return match.group(1) if match else None

    if value("BasedOnStyle") != "LLVM":
        sys.exit("check-includes: only BasedOnStyle: LLVM is known")
    for key in ("IncludeCategories", "IncludeIsMainRegex", "IncludeIsMainSourceRegex", "SortPriority"):
        if value(key) is not None:
            sys.exit(f"check-includes: .clang-format sets {key}; teach this script its meaning first")
    if (value("IncludeBlocks") or "Preserve") != "Preserve":
        sys.exit("check-includes: only IncludeBlocks: Preserve is known")
    sort = value("SortIncludes") or "CaseSensitive"
    if sort not in ("CaseSensitive", "CaseInsensitive", "Never", "false", "true"):
        sys.exit(f"check-includes: unknown SortIncludes: {sort}")
    return sort


# The LLVM style's categories: (regular expression, priority), the first that matches counts.
CATEGORIES = [(re.compile(r'^"(llvm|llvm-c|clang|clang-c)/', re.I), 2),
              (re.compile(r'^(<|"(gtest|gmock|isl|json)/)', re.I), 3),
              (re.compile(r".*"), 1)]
MAIN_REGEX = "(Test)?$"
INCLUDE = re.compile(r'^[\t ]*#[\t ]*(?:import|include)[^"<]*(["<][^">]*[">])')
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".c++", ".cxx", ".m", ".mm")


def stem(path):
    name = path.rsplit("/", 1)[-1]
    return name.rsplit(".", 1)[0] if "." in name[1:] else name


def is_main_header(include, file_name):
    if not include.startswith('"'):
        return False
    header_stem = stem(include[1:-1])
    file_stem = stem(file_name)
    matching_stem = stem(file_stem)
    if file_stem.startswith(header_stem) or matching_stem.lower().startswith(header_stem.lower()):
        main = re.compile(re.escape(header_stem) + MAIN_REGEX, re.I)
        return bool(main.search(file_stem) or main.search(matching_stem))
    return False


def category(include):
    return next(priority for regex, priority in CATEGORIES if regex.search(include))


def blocks(lines):
    """(first line index, [(include name, line)]) of every include block."""
    block, start, formatting_off = [], 0, False
    for index, line in enumerate(lines + [""]):
        stripped = line.strip()
        if stripped in ("// clang-format off", "/* clang-format off */"):
            formatting_off = True
        elif stripped in ("// clang-format on", "/* clang-format on */"):
            formatting_off = False
        match = None if formatting_off or line.rstrip().endswith("\\") else INCLUDE.match(line)
        if match:
            if not block:
                start = index
            block.append((match.group(1), line))
        elif block:
            yield start, block
            block = []


def sorted_file(name, text, sort):
    """The file's lines with every include block in order, and the numbers of the lines of blocks that
    were not."""
    lines = text.split("\n")
    is_source = name.lower().endswith(SOURCE_SUFFIXES)
    main_found = False
    wrong = []
    for start, block in list(blocks(lines)):
        keyed = []
        for position, (include, line) in enumerate(block):
            priority = category(include)
            if is_source and not main_found and priority > 0 and is_main_header(include, name):
                priority = 0
                main_found = True
            if sort == "CaseInsensitive":
                key = (priority, include.lower(), include)
            else:
                key = (priority, include)
            keyed.append((key, position, line))
        if sort in ("Never", "false"):
            continue
        ordered = [line for _, _, line in sorted(keyed)]
        deduplicated = [line for i, line in enumerate(ordered) if i == 0 or line.strip() != ordered[i - 1].strip()]
        if deduplicated != [line for _, line in block]:
            wrong.append(start + 1)
            lines[start:start + len(block)] = deduplicated + [None] * (len(block) - len(deduplicated))
    return "\n".join(line for line in lines if line is not None), wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--fix", action="store_true", help="put the include blocks in order")
    parser.add_argument("files", nargs="*", help="files to check (default: every C++ file git tracks)")
    args = parser.parse_args()
    sort = read_style()
    files = args.files or filter(None, subprocess.run(
        ["git", "ls-files", "-z", "--", "*.h", "*.hpp", "*.cc", "*.cpp"], cwd=root, check=True,
        capture_output=True).stdout.decode().split("\0"))
    unsorted = 0
    for name in files:
        path = root / name
        text = path.read_text(encoding="utf-8")
        fixed, wrong = sorted_file(name, text, sort)
        for line in wrong:
            print(f"{name}:{line}: include block not in .clang-format's order")
        if wrong:
            unsorted += 1
            if args.fix:
                path.write_text(fixed, encoding="utf-8")
    if unsorted and not args.fix:
        sys.exit(f"check-includes: {unsorted} files have include blocks out of order "
                 "(python3 scripts/check-includes.py --fix sorts them)")
    print(f"check-includes: {'sorted the include blocks of ' + str(unsorted) + ' files' if args.fix and unsorted else 'every include block in order'}")


if __name__ == "__main__":
    main()
