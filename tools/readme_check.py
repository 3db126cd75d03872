#!/usr/bin/env python3
"""The README and the tools' --help agree.

  readme_check.py README TOOL_PATH...

Every command line of a tool that the README shows (a line of a code block
that starts with the tool's name, after an optional "$ " or a pipe) names a
command and options that the tool's --help lists: the README cannot promise
an option the tool does not take. Exit status 1 with the lines that
disagree.
"""
import os
import re
import subprocess
import sys


def code_lines(readme):
    inside = False
    for line in open(readme, encoding="utf-8"):
        if line.lstrip().startswith("```"):
            inside = not inside
            continue
        if inside:
            yield line.strip()


def main(argv):
    readme, tools = argv[1], argv[2:]
    wrong, checked = [], 0
    for path in tools:
        tool = os.path.basename(path)
        help_text = subprocess.run([path, "--help"], check=True, capture_output=True, text=True).stdout
        commands = set(re.findall(r"^ *(?:\w+ )*(\w[\w-]*)$", help_text, re.M))
        for line in code_lines(readme):
            line = line.split("|")[-1].strip()
            if not line.startswith(tool + " "):
                continue
            checked += 1
            words = line.split("#")[0].split()[1:]
            command = words[0] if words and not words[0].startswith("-") else None
            if command is not None and command not in commands:
                wrong.append(f"{line}: {tool} has no command {command}")
            for option in re.findall(r"(?<![\w-])(--[a-z][\w-]*)", line.split("#")[0]):
                if not re.search(r"(^|[ ,])" + re.escape(option) + r"\b", help_text, re.M):
                    wrong.append(f"{line}: {tool} --help lists no {option}")
    for line in wrong:
        print(line)
    print(f"{checked} command lines of the README checked against --help, {len(wrong)} disagree")
    return 1 if wrong or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
