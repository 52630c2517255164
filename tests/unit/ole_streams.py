"""Where a save put the workbook stream, and what it did to the streams beside
it, as olefile reads the two compound files (independently of the writer).

usage: ole_streams.py BEFORE AFTER
Prints "workbook WHERE to WHERE" (mini or regular: where BEFORE and AFTER hold
it, by its size, as the format has it), then one
line per stream other than Workbook that differs in bytes, in its first
sector or in its chain of sectors (64-byte ones in the mini stream), or
"others same".
"""
import sys

import olefile


def chain(ole, entry):
    if entry.size == 0:
        return []
    mini = entry.size < ole.minisectorcutoff
    if mini:
        ole.loadminifat()
    table = ole.minifat if mini else ole.fat
    sectors, at = [], entry.isectStart
    while at != olefile.ENDOFCHAIN and len(sectors) <= len(table):
        sectors.append(at)
        at = table[at]
    return sectors


def main():
    old = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
    new = olefile.OleFileIO(sys.argv[2], raise_defects=olefile.DEFECT_INCORRECT)
    def placed(ole):
        ole.openstream("Workbook").read()  # reads whole, or raises
        size = ole.direntries[ole._find("Workbook")].size
        return "mini" if size < ole.minisectorcutoff else "regular"

    print("workbook %s to %s" % (placed(old), placed(new)))
    faults = []
    if old.listdir(streams=True, storages=True) != new.listdir(streams=True, storages=True):
        faults.append("the streams and storages differ")
    for path in old.listdir(streams=True, storages=False):
        name = "/".join(path)
        if name == "Workbook" or not new.exists(name):
            continue
        before = old.direntries[old._find(name)]
        after = new.direntries[new._find(name)]
        if old.openstream(name).read() != new.openstream(name).read():
            faults.append("stream %r differs" % name)
        if chain(old, before) != chain(new, after):
            faults.append("stream %r moved" % name)
    print("\n".join(faults) if faults else "others same")


main()
