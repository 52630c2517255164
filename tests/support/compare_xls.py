"""Compares a saved .xls with the one it was opened from, outside the edits
the library's calls made, and checks the edits themselves; read
independently with olefile and xlrd.

usage: compare_xls.py [--edits-only] [--nearest-colours] ORIGINAL SAVED EDIT...
       compare_xls.py --rows SAVED SHOWN EDIT...   the rows the edits touched are as
                                    high, hidden and sized by hand in both
       compare_xls.py --used FILE   the first worksheet's place among all sheets, and
                                    the last row (0 = row 1) it uses
  EDIT, one argument each, applied in order ("r1 c1 r2 c2": zero-based corners;
  S: the sheet's place among all sheets, as the office and the library count):
    text S r1 c1 r2 c2 TEXT      size S r1 c1 r2 c2 WIDTH HEIGHT
    border S r1 c1 r2 c2 WEIGHT  align S r1 c1 r2 c2 AXIS VALUE
    colour S r1 c1 r2 c2 R G B   merge S r1 c1 r2 c2 0|1
Prints "same" when everything holds, else one line for each difference
found (at most 20). --edits-only checks the edits alone (for a file the
office wrote anew). --nearest-colours takes any colour for one that had no
free palette entry (the log then says which was taken).
"""
import struct
import sys

import olefile  # Debian's python3-olefile
import xlrd

# What a save by records rewrites in the workbook stream, wherever it is.
REWRITTEN = {0x0085: "BOUNDSHEET", 0x00FC: "SST", 0x00FF: "EXTSST", 0x020B: "INDEX",
             0x00D7: "DBCELL", 0x0200: "DIMENSIONS", 0x007D: "COLINFO", 0x00E5: "MERGEDCELLS",
             0x0092: "PALETTE", 0x087C: "XFCRC"}
CONTINUE = 0x003C
# Records of one cell, or of cells in one row, that begin with its row.
CELLS = {0x0006, 0x00FD, 0x0203, 0x027E, 0x0205, 0x0201, 0x00BD, 0x00BE, 0x0204, 0x00D6,
         0x001C, 0x0208}
AFTER_FORMULA = {0x0207, 0x04BC, 0x0221, 0x0236}  # STRING, SHRFMLA, ARRAY, TABLE
BORDER_STYLES = [0, 7, 1, 2, 5]
HORIZONTAL = {1: 2, 2: 1, 3: 3}
VERTICAL = {1: 1, 2: 0, 3: 2}

problems = []


def problem(text):
    if len(problems) < 20:
        problems.append(text)


class Edit:
    def __init__(self, text):
        words = text.split(" ")
        self.kind = words[0]
        self.sheet = int(words[1])
        self.place = self.sheet
        self.r1, self.c1, self.r2, self.c2 = (int(w) for w in words[2:6])
        self.args = words[6:] if self.kind != "text" else [text.split(" ", 6)[6]]

    def holds(self, sheet, row, column):
        return (sheet == self.sheet and self.r1 <= row <= self.r2
                and self.c1 <= column <= self.c2)

    def rows(self, sheet, row):
        return sheet == self.sheet and self.r1 <= row <= self.r2

    def rows_at(self, place, row):
        """The same, by the sheet's place among all sheets."""
        return place == self.place and self.r1 <= row <= self.r2


def records(stream):
    """[(sheet, type, data)]: sheet -1 for the globals."""
    found, at, sheet, depth = [], 0, -1, 0
    while at + 4 <= len(stream):
        kind, length = struct.unpack_from("<HH", stream, at)
        data = stream[at + 4:at + 4 + length]
        if kind == 0x0809:
            depth += 1
            if depth == 1 and found:
                sheet += 1
        found.append((sheet, kind, data))
        if kind == 0x000A:
            depth -= 1
        at += 4 + length
    return found


def kept_records(stream, edits):
    """The records a save by records must keep as they are, in order."""
    kept, skipping = [], False
    for sheet, kind, data in records(stream):
        if kind == CONTINUE and skipping:
            continue
        skipping = False
        if kind == 0x0085:
            kept.append((sheet, kind, data[4:]))  # its offset moves
            continue
        if kind in REWRITTEN:
            skipping = True
            continue
        if kind in CELLS and len(data) >= 2:
            row = struct.unpack_from("<H", data)[0]
            if any(e.rows_at(sheet, row) for e in edits):
                skipping = True
                continue
        if kind in AFTER_FORMULA and kept and kept[-1][1] != 0x0006:
            continue  # follows a formula of an edited row
        kept.append((sheet, kind, data))
    return kept


def compare_streams(original, saved):
    old, new = olefile.OleFileIO(original), olefile.OleFileIO(saved)
    entries = {"/".join(p) for p in old.listdir(streams=True, storages=True)}
    if entries != {"/".join(p) for p in new.listdir(streams=True, storages=True)}:
        problem("the compound file's streams and storages differ")
    for path in old.listdir(streams=True, storages=False):
        name = "/".join(path)
        if name == "Workbook" or not new.exists(name):
            continue
        if old.openstream(name).read() != new.openstream(name).read():
            problem("stream %r differs" % name)
    for path in old.listdir(streams=False, storages=True):
        name = "/".join(path)
        if new.exists(name) and old.getclsid(name) != new.getclsid(name):
            problem("storage %r's CLSID differs" % name)
    old_records = kept_records(old.openstream("Workbook").read(), EDITS)
    new_records = kept_records(new.openstream("Workbook").read(), EDITS)
    # Every record kept, in its order; a save may add records between them.
    at = 0
    for record in old_records:
        while at < len(new_records) and new_records[at] != record:
            at += 1
        if at == len(new_records):
            problem("record 0x%04X of sheet %d is gone or changed" % (record[1], record[0]))
            return
        at += 1


def rgb(book, index):
    return book.colour_map.get(index)


def look(book, xf_index):
    """What a cell's format shows."""
    xf = book.xf_list[xf_index]
    font = book.font_list[xf.font_index]
    b, a, g = xf.border, xf.alignment, xf.background
    return (font.name, font.height, font.weight, font.italic, font.underline_type,
            rgb(book, font.colour_index), book.format_map[xf.format_key].format_str,
            b.top_line_style, b.bottom_line_style, b.left_line_style, b.right_line_style,
            rgb(book, b.top_colour_index) if b.top_line_style else None,
            a.hor_align, a.vert_align, a.text_wrapped, a.rotation, a.indent_level,
            g.fill_pattern, rgb(book, g.pattern_colour_index) if g.fill_pattern else None,
            xf.protection.cell_locked)


def cell_of(book, sheet, row, column):
    if row >= sheet.nrows or column >= sheet.ncols:
        return ("empty", "", None)
    cell = sheet.cell(row, column)
    if cell.ctype == xlrd.XL_CELL_EMPTY:  # no record: xlrd fills its rows out
        return ("empty", "", None)
    kind = "empty" if cell.ctype == xlrd.XL_CELL_BLANK else cell.ctype
    return (kind, cell.value if kind != "empty" else "", look(book, cell.xf_index))


def row_look(sheet, row):
    """A row's height, hidden and custom flags; a row of no record has the
    sheet's default ones."""
    info = sheet.rowinfo_map.get(row)
    if info is None:
        return (sheet.default_row_height, bool(sheet.default_row_hidden),
                bool(sheet.default_row_height_mismatch))
    return (info.height, bool(info.hidden), bool(info.height_mismatch))


def compare_books(old, new):
    if old.sheet_names() != new.sheet_names():
        problem("sheet names differ")
        return
    if [(n.name, n.raw_formula) for n in old.name_obj_list] != \
            [(n.name, n.raw_formula) for n in new.name_obj_list]:
        problem("defined names differ")
    for index in range(old.nsheets):
        a, b = old.sheet_by_index(index), new.sheet_by_index(index)
        if a.visibility != b.visibility:
            problem("sheet %d's visibility differs" % index)
        for row in range(max(a.nrows, b.nrows)):
            for column in range(max(a.ncols, b.ncols)):
                if any(e.holds(index, row, column) for e in EDITS):
                    continue
                if cell_of(old, a, row, column) != cell_of(new, b, row, column):
                    problem("sheet %d cell %d,%d: %r became %r" % (
                        index, row, column, cell_of(old, a, row, column),
                        cell_of(new, b, row, column)))
        sized = {c for e in EDITS if e.kind == "size" and e.sheet == index
                 for c in range(e.c1, e.c2 + 1)}
        for column in set(a.colinfo_map) | set(b.colinfo_map):
            if column in sized:
                continue
            x, y = a.colinfo_map.get(column), b.colinfo_map.get(column)
            if (x and (x.width, x.hidden, look(old, x.xf_index))) != \
                    (y and (y.width, y.hidden, look(new, y.xf_index))):
                problem("sheet %d column %d's width or format differs" % (index, column))
        touched = {r for e in EDITS if e.kind != "colour" and e.sheet == index
                   for r in range(e.r1, e.r2 + 1)}
        for row in set(a.rowinfo_map) | set(b.rowinfo_map):
            if row in touched:
                continue
            x, y = row_look(a, row), row_look(b, row)
            if x != y:
                problem("sheet %d row %d's height differs: %r became %r" % (index, row, x, y))
        outside = lambda m: not any(e.kind == "merge" and e.sheet == index and
                                    e.r1 <= m[0] and m[1] - 1 <= e.r2 and
                                    e.c1 <= m[2] and m[3] - 1 <= e.c2 for e in EDITS)
        if sorted(filter(outside, a.merged_cells)) != sorted(filter(outside, b.merged_cells)):
            problem("sheet %d's merges outside the edits differ" % index)


def check_edits(old, new):
    """The final state the edits leave, as xlrd reads it."""
    for index in {e.sheet for e in EDITS}:
        # By name: a file the office wrote anew counts its chart sheets too.
        sheet = new.sheet_by_name(old.sheet_names()[index])
        merges = {tuple(m) for m in old.sheet_by_index(index).merged_cells}
        wanted = {}
        for e in (e for e in EDITS if e.sheet == index):
            cells = [(r, c) for r in range(e.r1, e.r2 + 1) for c in range(e.c1, e.c2 + 1)]
            if e.kind == "merge":
                inside = {m for m in merges if e.r1 <= m[0] and m[1] - 1 <= e.r2 and
                          e.c1 <= m[2] and m[3] - 1 <= e.c2}
                merges -= inside
                if e.args[0] == "1" and len(cells) > 1:
                    merges.add((e.r1, e.r2 + 1, e.c1, e.c2 + 1))
                continue
            if e.kind == "size":
                width, height = int(e.args[0]), int(e.args[1])
                for c in range(e.c1, e.c2 + 1):
                    wanted[("column", c)] = width
                for r in range(e.r1, e.r2 + 1):
                    wanted[("row", r)] = height
                continue
            for cell in cells:
                if e.kind == "align":
                    wanted[("align", int(e.args[0])) + cell] = int(e.args[1])
                else:
                    wanted[(e.kind,) + cell] = e.args
        for key, value in sorted(wanted.items(), key=str):
            what = key[0]
            if what == "column":
                info = sheet.colinfo_map.get(key[1])
                got = (info.width, info.hidden) if info else None
                if not got or (value == 0 and not got[1]) or \
                        (value > 0 and (got[1] or abs(got[0] - value * 256) > WIDTH_SLACK)):
                    problem("sheet %d column %d: width %r, wanted %d" % (index, key[1], got,
                                                                          value))
                continue
            if what == "row":
                info = sheet.rowinfo_map.get(key[1])
                got = (info.height, info.hidden) if info else None
                if value == 0 and not (got and got[1]) or \
                        value > 0 and got != (value * 20, 0):
                    problem("sheet %d row %d: height %r, wanted %d" % (index, key[1], got,
                                                                        value))
                continue
            row, column = key[-2], key[-1]
            kind, text, shown = cell_of(new, sheet, row, column)
            if shown is None:
                shown = look(new, 15)
            if what == "text":
                got = text if kind == xlrd.XL_CELL_TEXT else (None if value[0] else "")
                if got != value[0]:
                    problem("sheet %d cell %d,%d: %r, wanted %r" % (index, row, column, text,
                                                                    value[0]))
            elif what == "border":
                style = BORDER_STYLES[int(value[0])]
                if shown[7:11] != (style,) * 4:
                    problem("sheet %d cell %d,%d: borders %r, wanted %d" % (
                        index, row, column, shown[7:11], style))
            elif what == "align":
                axis = key[1]
                want = (HORIZONTAL if axis == 0 else VERTICAL)[value]
                if shown[12 + axis] != want:
                    problem("sheet %d cell %d,%d: alignment %d, wanted %d" % (
                        index, row, column, shown[12 + axis], want))
            elif what == "colour":
                want = tuple(int(v) for v in value)
                if shown[17] == 0 or (shown[18] != want and not NEAREST_COLOURS):
                    problem("sheet %d cell %d,%d: colour %r, wanted %r" % (
                        index, row, column, shown[18], want))
        if sorted(merges) != sorted(tuple(m) for m in sheet.merged_cells):
            problem("sheet %d: merges %r, wanted %r" % (index, sorted(sheet.merged_cells),
                                                         sorted(merges)))


def sheets_found_in_order(stream):
    """The stream with each BOUNDSHEET pointing at the sheet's BOF in order,
    as the office reads a file whose offsets are off (some writers')."""
    stream = bytearray(stream)
    sheets, starts, at, depth = [], [], 0, 0
    while at + 4 <= len(stream):
        kind, length = struct.unpack_from("<HH", stream, at)
        if kind == 0x0085:
            sheets.append(at + 4)
        if kind == 0x0809:
            depth += 1
            if depth == 1 and at > 0:
                starts.append(at)
        if kind == 0x000A:
            depth -= 1
        at += 4 + length
    for field, start in zip(sheets, starts):
        struct.pack_into("<I", stream, field, start)
    return bytes(stream)


def open_book(path):
    # The workbook stream as olefile reads it: xlrd's own reader of the
    # compound file refuses some that the office and olefile read.
    stream = sheets_found_in_order(olefile.OleFileIO(path).openstream("Workbook").read())
    return xlrd.open_workbook(file_contents=stream, formatting_info=True,
                              logfile=open("/dev/null", "w"))


def boundsheets(path):
    """[(name, kind)] of every sheet in BOUNDSHEET order (kind 0: a worksheet)."""
    found = []
    for _, kind, data in records(olefile.OleFileIO(path).openstream("Workbook").read()):
        if kind == 0x0085:
            length, wide = data[6], data[7] & 1
            name = data[8:8 + length * (2 if wide else 1)]
            found.append((name.decode("utf-16-le" if wide else "latin-1"), data[5]))
        if kind == 0x000A:
            break
    return found


def xlrd_index(book, path, place):
    """xlrd counts worksheets only; the office and the library every sheet."""
    return book.sheet_names().index(boundsheets(path)[place][0])


def used_rows(path):
    place = next(i for i, (_, kind) in enumerate(boundsheets(path)) if kind == 0)
    book = open_book(path)
    sheet = book.sheet_by_index(xlrd_index(book, path, place))
    rows = set(range(sheet.nrows)) | set(sheet.rowinfo_map)
    rows |= {m[1] - 1 for m in sheet.merged_cells}
    return "%d %d" % (place, max(rows, default=-1))


def main():
    arguments = sys.argv[1:]
    if arguments[:1] == ["--used"]:
        print(used_rows(arguments[1]))
        return
    if arguments[:1] == ["--rows"]:
        saved, shown = arguments[1:3]
        a, b = open_book(saved), open_book(shown)
        for edit in (Edit(text) for text in arguments[3:]):
            if edit.kind == "colour":
                continue
            name = boundsheets(saved)[edit.sheet][0]
            for row in range(edit.r1, edit.r2 + 1):
                x, y = row_look(a.sheet_by_name(name), row), row_look(b.sheet_by_name(name), row)
                if x != y:
                    problem("row %d: %r, the office shows %r" % (row, x, y))
        print("\n".join(problems) if problems else "same")
        return
    edits_only = arguments[:1] == ["--edits-only"]
    if edits_only:
        arguments = arguments[1:]
        # The office's own reading and writing of a width rounds it twice.
        global WIDTH_SLACK
        WIDTH_SLACK = 8
    global NEAREST_COLOURS
    NEAREST_COLOURS = arguments[:1] == ["--nearest-colours"]
    if NEAREST_COLOURS:
        arguments = arguments[1:]
    original, saved = arguments[:2]
    global EDITS
    EDITS = [Edit(text) for text in arguments[2:]]
    old, new = open_book(original), open_book(saved)
    for edit in EDITS:
        edit.place = edit.sheet
        edit.sheet = xlrd_index(old, original, edit.place)
    if not edits_only:
        compare_streams(original, saved)
        compare_books(old, new)
    check_edits(old, new)
    print("\n".join(problems) if problems else "same")


EDITS = []
NEAREST_COLOURS = False
WIDTH_SLACK = 1.5  # the export's COLINFO rounds a width up by at most this
main()
