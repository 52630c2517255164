"""Lays out sheets as operators have them, and fills them as the office itself
does, through the office's own pipe. Texts come in code page 949, as the
library takes them.

usage: fill_layouts.py PIPE_NAME apply WORKBOOK LAYOUT
           lays LAYOUT out on the first sheet of the open document WORKBOOK
       fill_layouts.py PIPE_NAME hide WORKBOOK ROW
           hides ROW (0 = row 1) of it, as its operator would at the window
       fill_layouts.py PIPE_NAME plain SOURCE OUT LAYOUT RANGE STEP...
           opens SOURCE, lays LAYOUT out, takes the STEPs on RANGE (A1:T500)
           the office's own way, and stores the result as .xls in OUT
       a STEP: "fill TEXT" (setDataArray, row heights kept up), "hide ROW",
               "merge", "unmerge", "formats" (a green background, thin
               borders, centred)
each prints "done"

Layouts: plain; hidden rows: first_row_hidden, middle_row_hidden (row 3),
last_row_hidden (row 500), first_rows_hidden (1-4), many_rows_hidden (every
third from row 3), sized_to_zero (row 3, hidden by the library's
ExcelSetCellSize; here as the office hides it); filtered_row (an autofilter
on V hides row 7), filtered_in_range (a standard filter on T hides row 7);
hidden_column (C); grouped_rows and collapsed_rows (10-20); and conditional
formats of a 36 pt style: conditional_beside (V1:V500 hold "x", shown large
where T of their row holds anything), conditional_empty_column (W5:W500,
empty, the same), conditional_from_row_5 (V1:W500, "x" in V5:V500 only, the
same), conditional_on_the_text (the same, shown large where T of their row
is "fill 1"), conditional_elsewhere (V600:V700, where T1 holds anything),
conditional_in_range (A1:T500, where the cell holds anything); and content
beside: numbers_beside (V1:V500, and the range's Asian font at 16 pt, so
that a Korean text is higher than a Latin one), text_beside (V1:V500 Korean with digits,
W1:W500 numbers),
taller_beside (the same, with two lines in every seventh V and a 20 pt W in
every eleventh row), formula_on_the_text (V1:V500, wrapped, show two lines
where T of their row is "fill 1", else that T with "!").
"""
import os
import sys

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.sheet import TableFilterField
from com.sun.star.sheet.ConditionOperator import FORMULA
from com.sun.star.sheet.FilterOperator import NOT_EQUAL
from com.sun.star.table import BorderLine2, CellAddress, CellRangeAddress, TableBorder2
from com.sun.star.table.BorderLineStyle import SOLID
from com.sun.star.table.CellHoriJustify import CENTER


def pv(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def cp949(argument):
    return os.fsencode(argument).decode("cp949")


def tall_style(document):
    styles = document.StyleFamilies.getByName("CellStyles")
    if not styles.hasByName("Tall"):
        style = document.createInstance("com.sun.star.style.CellStyle")
        styles.insertByName("Tall", style)
        style.CharHeight = style.CharHeightAsian = style.CharHeightComplex = 36
    return "Tall"


def conditional(document, sheet, cells, formula):
    target = sheet.getCellRangeByName(cells)
    entries = target.ConditionalFormat
    first = target.RangeAddress
    entries.addNew((pv("Operator", FORMULA), pv("Formula1", formula),
                    pv("StyleName", tall_style(document)),
                    pv("SourcePosition", CellAddress(0, first.StartColumn, first.StartRow))))
    target.ConditionalFormat = entries


def filter_out_row_7(document, sheet, column, auto):
    """A filter over A1 to `column`500 that hides the row whose key, in that
    column, says so: an autofilter (its buttons in the first row), or a
    standard one."""
    keys = [("key",)] + [("hide" if row == 6 else "keep",) for row in range(1, 500)]
    sheet.getCellRangeByName("%s1:%s500" % (column, column)).setDataArray(tuple(keys))
    field = TableFilterField()
    field.Field = sheet.getCellRangeByName(column + "1").RangeAddress.StartColumn
    field.Operator, field.IsNumeric, field.StringValue = NOT_EQUAL, False, "hide"
    cells = sheet.getCellRangeByName("A1:%s500" % column)
    if not auto:
        descriptor = cells.createFilterDescriptor(True)
        descriptor.ContainsHeader = True
        descriptor.setFilterFields((field,))
        cells.filter(descriptor)
        return
    ranges = document.DatabaseRanges
    ranges.addNewByName("filtered", cells.RangeAddress)
    database = ranges.getByName("filtered")
    database.AutoFilter = True
    descriptor = database.getFilterDescriptor()
    descriptor.ContainsHeader = True
    descriptor.setFilterFields((field,))
    database.refresh()


def hide_rows(sheet, first, last):
    sheet.getCellRangeByPosition(0, first, 0, last).Rows.IsVisible = False


def lay_out(document, layout):
    sheet = document.Sheets.getByIndex(0)
    rows = CellRangeAddress(0, 0, 9, 0, 19)
    if layout == "plain":
        pass
    elif layout == "first_row_hidden":
        hide_rows(sheet, 0, 0)
    elif layout in ("middle_row_hidden", "sized_to_zero"):
        hide_rows(sheet, 2, 2)
    elif layout == "last_row_hidden":
        hide_rows(sheet, 499, 499)
    elif layout == "first_rows_hidden":
        hide_rows(sheet, 0, 3)
    elif layout == "many_rows_hidden":
        for row in range(2, 500, 3):
            hide_rows(sheet, row, row)
    elif layout == "filtered_row":
        filter_out_row_7(document, sheet, "V", True)
    elif layout == "filtered_in_range":
        filter_out_row_7(document, sheet, "T", False)
    elif layout == "hidden_column":
        sheet.Columns.getByIndex(2).IsVisible = False
    elif layout in ("grouped_rows", "collapsed_rows"):
        sheet.group(rows, 1)
        if layout == "collapsed_rows":
            sheet.hideDetail(rows)
    elif layout == "conditional_beside":
        sheet.getCellRangeByName("V1:V500").setDataArray((("x",),) * 500)
        conditional(document, sheet, "V1:V500", "LEN($T1)>0")
    elif layout == "conditional_empty_column":
        conditional(document, sheet, "W5:W500", "LEN($T5)>0")
    elif layout == "conditional_from_row_5":
        sheet.getCellRangeByName("V5:V500").setDataArray((("x",),) * 496)
        conditional(document, sheet, "V1:W500", "LEN($T1)>0")
    elif layout == "conditional_on_the_text":
        sheet.getCellRangeByName("V5:V500").setDataArray((("x",),) * 496)
        conditional(document, sheet, "V1:W500", '$T1="fill 1"')
    elif layout == "conditional_elsewhere":
        sheet.getCellRangeByName("V600:V700").setDataArray((("x",),) * 101)
        conditional(document, sheet, "V600:V700", "LEN($T$1)>0")
    elif layout == "conditional_in_range":
        conditional(document, sheet, "A1:T500", "LEN(A1)>0")
    elif layout == "numbers_beside":
        sheet.getCellRangeByName("V1:V500").setDataArray(tuple((float(row),) for row in range(500)))
        sheet.getCellRangeByName("A1:T500").CharHeightAsian = 16
    elif layout in ("text_beside", "taller_beside"):
        taller = layout == "taller_beside"
        sheet.getCellRangeByName("V1:W500").setDataArray(tuple(
            ("\uc606\uc5d0 %d" % (row % 10) + ("\n\ub458\uc9f8" if taller and row % 7 == 3 else ""),
             float(row)) for row in range(500)))
        if taller:
            for row in range(5, 500, 11):
                sheet.getCellByPosition(22, row).CharHeight = 20
    elif layout in ("merged_beside", "notes_beside", "hidden_column_beside", "wrapped_beside",
                    "conditional_below_on_the_text", "hidden_rows_beside"):
        beside = sheet.getCellRangeByName("V1:W500")
        beside.setDataArray(tuple(
            ("\uc606\uc5d0 %d" % (row % 10) + ("\n\ub458\uc9f8" if row % 7 == 3 else ""),
             "long text beside %d" % row) for row in range(500)))
        if layout == "merged_beside":  # a tall merge over rows 3 and 4, and one along row 9
            sheet.getCellRangeByName("X3:X4").merge(True)
            sheet.getCellRangeByName("X3").setString("a\nb\nc\nd")
            sheet.getCellRangeByName("X9:Y9").merge(True)
            sheet.getCellRangeByName("X9").CharHeight = 30
        elif layout == "notes_beside":
            for row in (2, 3, 250):
                sheet.Annotations.insertNew(CellAddress(0, 21, row), "a note\nof lines")
        elif layout == "hidden_column_beside":
            sheet.Columns.getByIndex(21).IsVisible = False
        elif layout == "hidden_rows_beside":  # more hidden parts than are sent apart
            for row in range(2, 500, 3):
                hide_rows(sheet, row, row)
        elif layout == "wrapped_beside":
            sheet.getCellRangeByName("W1:W500").IsTextWrapped = True
        else:
            sheet.getCellRangeByName("V600:V700").setDataArray((("x",),) * 101)
            conditional(document, sheet, "V600:V700", '$T$1="fill 1"')
    elif layout == "formula_below":
        sheet.getCellRangeByName("V1:W500").setDataArray(tuple(
            ("\uc606\uc5d0 %d" % (row % 10), float(row)) for row in range(500)))
        shown = sheet.getCellRangeByName("X600")
        shown.IsTextWrapped = True
        shown.setFormula('=IF(T1="fill 1";"\uac00"&CHAR(10)&"\ub098";"x")')
    elif layout == "formula_on_the_text":
        shown = sheet.getCellRangeByName("V1:V500")
        shown.IsTextWrapped = True
        shown.setFormulaArray(tuple(
            ('=IF(T%d="fill 1";"\uac00"&CHAR(10)&"\ub098";T%d&"!")' % (row + 1, row + 1),)
            for row in range(500)))
    else:
        raise SystemExit("unknown layout: " + layout)


def open_document(desktop, path):
    wanted = os.path.realpath(path)
    documents = desktop.getComponents().createEnumeration()
    while documents.hasMoreElements():
        document = documents.nextElement()
        url = document.getURL() if hasattr(document, "getURL") else ""
        if url and os.path.realpath(uno.fileUrlToSystemPath(url)) == wanted:
            return document
    raise SystemExit("not open: " + path)


def take_step(document, cells, step):
    sheet = document.Sheets.getByIndex(0)
    word, _, rest = step.partition(" ")
    if word == "fill":
        text = cp949(rest)
        columns = cells.RangeAddress.EndColumn - cells.RangeAddress.StartColumn + 1
        rows = cells.RangeAddress.EndRow - cells.RangeAddress.StartRow + 1
        cells.setDataArray(((text,) * columns,) * rows)
    elif word == "hide":
        hide_rows(sheet, int(rest), int(rest))
    elif word == "formats":
        line = BorderLine2()
        line.LineStyle, line.LineWidth, line.OuterLineWidth = SOLID, 35, 35
        border = TableBorder2()
        for side in ("Top", "Bottom", "Left", "Right", "Horizontal", "Vertical"):
            setattr(border, side + "Line", line)
            setattr(border, "Is%sLineValid" % side, True)
        cells.CellBackColor = 0x008000
        cells.TableBorder2 = border
        cells.HoriJustify = CENTER
    elif word == "formula_beside":  # what formula_on_the_text shows, in X
        shown = sheet.getCellRangeByName("X1:X500")
        shown.IsTextWrapped = True
        shown.setFormulaArray(tuple(
            ('=IF(T%d="fill 1";"\uac00"&CHAR(10)&"\ub098";T%d&"!")' % (row + 1, row + 1),)
            for row in range(500)))
    elif word == "colour":  # one cell of the range
        sheet.getCellRangeByName(rest).CellBackColor = 0xff0000
    elif word == "mergeof":  # a merge of part of the range
        sheet.getCellRangeByName(rest).merge(True)
    elif word == "note":
        sheet.Annotations.insertNew(sheet.getCellRangeByName(rest).CellAddress, "a note")
    elif word == "narrow":  # a column's width
        sheet.getColumns().getByName(rest).Width = 600
    elif word == "hand":  # a row sized by hand
        sheet.getRows().getByIndex(int(rest)).Height = 1500
    elif word in ("merge", "unmerge"):
        cells.merge(word == "merge")
    else:
        raise SystemExit("unknown step: " + step)


def main():
    pipe, command = sys.argv[1:3]
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    office = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
    desktop = office.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", office)
    if command == "apply":
        lay_out(open_document(desktop, sys.argv[3]), sys.argv[4])
    elif command == "step":
        document = open_document(desktop, sys.argv[3])
        take_step(document, document.Sheets.getByIndex(0).getCellRangeByName(sys.argv[4]),
                  sys.argv[5])
    elif command == "hide":
        hide_rows(open_document(desktop, sys.argv[3]).Sheets.getByIndex(0), int(sys.argv[4]),
                  int(sys.argv[4]))
    elif command == "plain":
        source, out, layout, cells = sys.argv[3:7]
        document = desktop.loadComponentFromURL(
            uno.systemPathToFileUrl(os.path.abspath(source)), "_blank", 0,
            (pv("Hidden", True), pv("MacroExecutionMode", 0)))
        try:
            lay_out(document, layout)
            target = document.Sheets.getByIndex(0).getCellRangeByName(cells)
            for step in sys.argv[7:]:
                take_step(document, target, step)
            document.storeToURL(uno.systemPathToFileUrl(os.path.abspath(out)),
                                (pv("FilterName", "MS Excel 97"), pv("Overwrite", True)))
        finally:
            document.close(True)
    else:
        raise SystemExit("unknown command: " + command)
    print("done")


main()
