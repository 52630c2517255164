"""Checks that the library's includes go one way only: a file includes from
its own group and the groups below it, never from one above.

usage: include_layers.py SOURCE_FOLDER   (sheetlink/src); prints each
offending include and exits 1, or prints nothing.
"""
import os
import re
import sys

# From the bottom up; the files at the top of the folder are the top group.
GROUPS = ["failure", "office", "cells", "xls", "workbook", ""]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def group_of(relative):
    folder = os.path.dirname(relative)
    return folder if folder in GROUPS else None


def main():
    root = sys.argv[1]
    headers = set()
    for folder, _, names in os.walk(root):
        for name in names:
            headers.add(os.path.relpath(os.path.join(folder, name), root))
    faults = []
    for relative in sorted(headers):
        if not relative.endswith((".cpp", ".h")):
            continue
        group = group_of(relative)
        if group is None:
            faults.append("%s: in no group of %s" % (relative, GROUPS[:-1]))
            continue
        with open(os.path.join(root, relative), encoding="utf-8") as source:
            included = INCLUDE.findall(source.read())
        for name in included:
            if name not in headers:
                beside = os.path.join(os.path.dirname(relative), name)
                if beside in headers and os.path.dirname(relative):
                    faults.append("%s: includes %s without its folder" % (relative, name))
                continue  # the public header, generated ones
            target = group_of(name)
            if os.path.dirname(name) == "" and group != "":
                faults.append("%s: includes %s, of the top group" % (relative, name))
            elif GROUPS.index(target) > GROUPS.index(group):
                faults.append("%s: includes %s, of a group above its own" % (relative, name))
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


main()
