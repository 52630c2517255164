"""Answers questions about a saved .xls, read independently with xlrd.

usage: read_xls.py FILE QUERY...   one answer line per query:
  sheets                -> the sheet count
  text S CELL           -> "<kind> <value>"  (kind: empty text number)
  width S COLUMN        -> "<1/256 characters> <hidden 0|1>"
  height S ROW          -> "<twips> <hidden 0|1>"
  rowstates S FIRST LAST -> one "<twips> <hidden 0|1> <custom 0|1>" per row,
                           joined by ", "; rows of no record as DEFROWHEIGHT says
  rows S FIRST LAST     -> the kinds of rows FIRST to LAST (0 = row 1), as
                           "<twips> <auto|custom> x<count>" joined by ", " in
                           order of height; rows of no record count as "default"
  cells S FIRST LAST    -> the cells from FIRST to LAST (two cells), row by row, as runs
                           "<kind> <value> x<count>" joined by " | " (a line break as \\n)
  looks S FIRST LAST    -> the same of each cell's "<colour> / <border> / <align>" (see below)
  rowruns S FIRST LAST  -> rows FIRST to LAST (0 = row 1) in order, as runs
                           "<twips|default> <auto|custom> <shown|hidden> level <n> x<count>"
                           joined by ", "
  border S CELL         -> "<top> <bottom> <left> <right>" line styles
  align S CELL          -> "<horizontal> <vertical>"
  colour S CELL         -> "<r> <g> <b>" of the background, or "none"
  merged S              -> "r1:r2:c1:c2 ..." sorted, or "none"
  note S CELL           -> the cell's note, or "none"
  sharing               -> "<read-only recommended 0|1> <password to modify hash>"
                           from the FILESHARING record, or "none"
"""
import re
import struct
import sys

import xlrd
import xlrd.compdoc


def cell_address(text):
    letters, digits = re.fullmatch(r"([A-Z]+)([0-9]+)", text).groups()
    column = 0
    for letter in letters:
        column = column * 26 + ord(letter) - ord("A") + 1
    return int(digits) - 1, column - 1


def cell_name(row, column):
    letters = ""
    column += 1
    while column:
        column, rest = divmod(column - 1, 26)
        letters = chr(65 + rest) + letters
    return "%s%d" % (letters, row + 1)


def runs(values):
    """Equal neighbours as one: "<value> x<count>"."""
    found = []
    for value in values:
        if found and found[-1][0] == value:
            found[-1][1] += 1
        else:
            found.append([value, 1])
    return ["%s x%d" % (value, count) for value, count in found]


def xf_of(book, sheet, cell):
    row, column = cell_address(cell)
    if row >= sheet.nrows or column >= sheet.ncols:
        return None
    return book.xf_list[sheet.cell_xf_index(row, column)]


def file_sharing(path):
    with open(path, "rb") as file:
        document = xlrd.compdoc.CompDoc(file.read(), logfile=open("/dev/null", "w"))
    stream = document.get_named_stream("Workbook")
    position = 0
    # The workbook globals, up to their EOF record.
    while position + 4 <= len(stream):
        record, length = struct.unpack_from("<HH", stream, position)
        if record == 0x005B:
            return "%d %d" % struct.unpack_from("<HH", stream, position + 4)
        if record == 0x000A:
            break
        position += 4 + length
    return "none"


def answer(book, words):
    if words[0] == "sheets":
        return str(book.nsheets)
    if words[0] == "sharing":
        return file_sharing(sys.argv[1])
    sheet = book.sheet_by_index(int(words[1]))
    what = words[0]
    if what == "merges":  # every merged range, and the cells that hold notes
        return "merges %s notes %s" % (sorted(sheet.merged_cells),
                                       sorted(sheet.cell_note_map))
    if what == "text":
        row, column = cell_address(words[2])
        if row >= sheet.nrows or column >= sheet.ncols:
            return "empty "
        cell = sheet.cell(row, column)
        kind = {xlrd.XL_CELL_EMPTY: "empty", xlrd.XL_CELL_BLANK: "empty",
                xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number"}.get(cell.ctype, "other")
        return "%s %s" % (kind, cell.value if kind != "empty" else "")
    if what == "width":
        info = sheet.colinfo_map.get(int(words[2]))
        if info is None:
            return "default 0"
        return "%d %d" % (info.width, info.hidden)
    if what == "height":
        info = sheet.rowinfo_map.get(int(words[2]))
        if info is None:
            return "default 0"
        return "%d %d" % (info.height, info.hidden)
    if what == "rowstates":
        states = []
        for row in range(int(words[2]), int(words[3]) + 1):
            info = sheet.rowinfo_map.get(row)
            states.append("%d %d %d" % (
                (sheet.default_row_height, sheet.default_row_hidden,
                 sheet.default_row_height_mismatch) if info is None else
                (info.height, info.hidden, info.height_mismatch)))
        return ", ".join(states)
    if what == "rows":
        kinds = {}
        for row in range(int(words[2]), int(words[3]) + 1):
            info = sheet.rowinfo_map.get(row)
            kind = ((-1, "default") if info is None else
                    (info.height, "custom" if info.height_mismatch else "auto"))
            kinds[kind] = kinds.get(kind, 0) + 1
        return ", ".join("%s x%d" % ("default" if height < 0 else "%d %s" % (height, how), count)
                         for (height, how), count in sorted(kinds.items()))
    if what == "cells":
        (top, left), (bottom, right) = cell_address(words[2]), cell_address(words[3])
        values = []
        for row in range(top, bottom + 1):
            for column in range(left, right + 1):
                values.append(answer(book, ["text", words[1], cell_name(row, column)]))
        return " | ".join(runs(v.replace("\n", "\\n") for v in values))
    if what == "looks":
        (top, left), (bottom, right) = cell_address(words[2]), cell_address(words[3])
        looks = []
        for row in range(top, bottom + 1):
            for column in range(left, right + 1):
                cell = cell_name(row, column)
                looks.append(" / ".join(
                    "none" if xf_of(book, sheet, cell) is None and kind != "colour"
                    else answer(book, [kind, words[1], cell])
                    for kind in ("colour", "border", "align")))
        return " | ".join(runs(looks))
    if what == "rowruns":
        kinds = []
        for row in range(int(words[2]), int(words[3]) + 1):
            info = sheet.rowinfo_map.get(row)
            kinds.append("default" if info is None else "%d %s %s level %d" % (
                info.height, "custom" if info.height_mismatch else "auto",
                "hidden" if info.hidden else "shown", info.outline_level))
        return ", ".join(runs(kinds))
    if what == "note":
        note = sheet.cell_note_map.get(cell_address(words[2]))
        return "none" if note is None else note.text
    xf = None if what == "merged" else xf_of(book, sheet, words[2])
    if what == "border":
        b = xf.border
        return "%d %d %d %d" % (b.top_line_style, b.bottom_line_style,
                                b.left_line_style, b.right_line_style)
    if what == "align":
        return "%d %d" % (xf.alignment.hor_align, xf.alignment.vert_align)
    if what == "colour":
        if xf is None or xf.background.fill_pattern == 0:
            return "none"
        rgb = book.colour_map.get(xf.background.pattern_colour_index)
        return "none" if rgb is None else "%d %d %d" % rgb
    if what == "merged":
        areas = sorted(sheet.merged_cells)
        return " ".join("%d:%d:%d:%d" % a for a in areas) or "none"
    raise SystemExit("unknown query: " + what)


def main():
    book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
    for query in sys.argv[2:]:
        print(answer(book, query.split(" ")))


main()
