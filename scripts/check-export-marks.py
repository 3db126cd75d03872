#!/usr/bin/env python3
"""Checks that a public C header marks every export it declares noexcept.

    check-export-marks.py HEADER API_MACRO NOEXCEPT_MACRO

Every declaration that starts a line with API_MACRO (the export mark) must
end with NOEXCEPT_MACRO, which the header (or a header of its directory that
it includes) defines as noexcept under C++:
then no exception can cross into a caller unseen, since the compiler holds
each definition to its declaration. Exit status 1, with one line per
declaration that lacks the mark.
"""

import pathlib
import re
import sys


def unmarked(text, api, mark):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    faults = []
    for match in re.finditer(r"^%s\b" % re.escape(api), text, flags=re.M):
        end = text.find(";", match.start())
        declaration = text[match.start():end if end >= 0 else len(text)]
        name = re.search(r"(\w+)\s*\(", declaration)
        if not re.search(r"\)\s*%s\s*$" % re.escape(mark), declaration):
            line = text.count("\n", 0, match.start()) + 1
            faults.append((line, name.group(1) if name else declaration.split("\n")[0]))
    return faults


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    header, api, mark = pathlib.Path(argv[1]), argv[2], argv[3]
    text = header.read_text(encoding="utf-8")
    # The mark may come from a header of the same directory that this one
    # includes (an extension header takes its library's marks).
    defining = text + "".join(
        (header.parent / name).read_text(encoding="utf-8")
        for name in re.findall(r'^#include\s+"([^"/]+)"', text, flags=re.M) if (header.parent / name).exists())
    if not re.search(r"#define\s+%s\s+noexcept\b" % re.escape(mark), defining):
        print(f"{header}: {mark} is not defined as noexcept")
        return 1
    faults = unmarked(text, api, mark)
    for line, name in faults:
        print(f"{header}:{line}: {name} is not marked {mark}")
    if not faults:
        print(f"{header}: every {api} declaration is marked {mark}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
