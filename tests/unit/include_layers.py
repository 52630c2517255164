"""Checks that the library's includes go one way only: a file includes from
its own group and the groups below it, never from one above; and within a
group no two files (a header and its source count as one) include each other,
however roundabout.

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


def module_of(relative):
    return os.path.splitext(relative)[0]


def loops(root, files):
    """Each loop of includes between the files of one group, once."""
    edges = {}
    for relative in files:
        if not relative.endswith((".cpp", ".h")):
            continue
        with open(os.path.join(root, relative), encoding="utf-8") as source:
            included = INCLUDE.findall(source.read())
        module = module_of(relative)
        for name in included:
            if name in files and os.path.dirname(name) == os.path.dirname(relative):
                if module_of(name) != module:
                    edges.setdefault(module, set()).add(module_of(name))
    found, reported = [], set()

    def walk(module, path):
        for target in sorted(edges.get(module, ())):
            if target in path:
                loop = path[path.index(target):]
                key = frozenset(loop)
                if key not in reported:
                    reported.add(key)
                    found.append("loop: " + " -> ".join(loop + [target]))
            else:
                walk(target, path + [target])

    for module in sorted(edges):
        walk(module, [module])
    return found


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
    faults += loops(root, headers)
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


main()
