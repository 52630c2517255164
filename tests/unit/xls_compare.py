"""Compares two .xls files with xlrd, independently of the writer under test.

usage: xls_compare.py BEFORE AFTER SHEET AREA... [cols=C,C] [rows=R,R] [merges]
AREA = r1:c1:r2:c2 (zero-based, inclusive): the cells the edits changed on sheet
index SHEET; cols and rows: its columns and rows whose width or height the
edits changed; merges: its merges changed. Prints one line
per difference outside the areas (values, types, number formats, fonts, borders,
fills, alignment; merges and widths of other columns), or "same".
"""
import sys

import xlrd


def xf_key(book, xf_index):
    xf = book.xf_list[xf_index]
    font = book.font_list[xf.font_index]
    b, a, p = xf.border, xf.alignment, xf.background
    return (book.format_map[xf.format_key].format_str, font.name, font.height, font.bold,
            font.colour_index, b.top_line_style, b.bottom_line_style, b.left_line_style,
            b.right_line_style, a.hor_align, a.vert_align, a.text_wrapped, p.fill_pattern,
            p.pattern_colour_index)


def main():
    before = xlrd.open_workbook(sys.argv[1], formatting_info=True, on_demand=False)
    after = xlrd.open_workbook(sys.argv[2], formatting_info=True, on_demand=False)
    edited = int(sys.argv[3])
    words = sys.argv[4:]
    areas = [tuple(int(v) for v in a.split(":")) for a in words if ":" in a]
    cols = {int(v) for w in words if w.startswith("cols=") for v in w[5:].split(",")}
    rows = {int(v) for w in words if w.startswith("rows=") for v in w[5:].split(",")}
    merges_changed = "merges" in words

    def in_areas(s, r, c):
        return s == edited and any(r1 <= r <= r2 and c1 <= c <= c2 for r1, c1, r2, c2 in areas)

    faults = []
    if before.nsheets != after.nsheets:
        faults.append("sheet count %d -> %d" % (before.nsheets, after.nsheets))
    for s in range(min(before.nsheets, after.nsheets)):
        one, two = before.sheet_by_index(s), after.sheet_by_index(s)
        for r in range(max(one.nrows, two.nrows)):
            for c in range(max(one.ncols, two.ncols)):
                if in_areas(s, r, c):
                    continue
                def cell(sheet, book):
                    if r >= sheet.nrows or c >= sheet.ncols:
                        return (0, "", None)
                    x = sheet.cell(r, c)
                    return (x.ctype, x.value, xf_key(book, x.xf_index))
                a, b = cell(one, before), cell(two, after)
                if a[0] == 0 and b[0] == 0:
                    continue
                if a != b:
                    faults.append("sheet %d %d,%d: %r -> %r" % (s, r, c, a, b))
        if (s != edited or not merges_changed) and sorted(one.merged_cells) != sorted(two.merged_cells):
            faults.append("sheet %d merges changed" % s)
        for col, info in one.colinfo_map.items():
            if s == edited and col in cols:
                continue
            other = two.colinfo_map.get(col)
            if other is None or (info.width, info.hidden, info.xf_index) != (other.width, other.hidden, other.xf_index):
                faults.append("sheet %d column %d width changed" % (s, col))
        for row, info in one.rowinfo_map.items():
            if s == edited and row in rows:
                continue
            other = two.rowinfo_map.get(row)
            if other is None or (info.height, info.hidden, info.height_mismatch) != (
                    other.height, other.hidden, other.height_mismatch):
                faults.append("sheet %d row %d height changed" % (s, row))
    print("\n".join(faults[:20]) if faults else "same")


main()
