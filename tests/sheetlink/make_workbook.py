"""Makes a small workbook in a state the office itself gives it, through the
office's own pipe, with "kept" in A1 of its one sheet.

usage: make_workbook.py PIPE_NAME KIND PATH [LAYOUT]   prints "made"
  recommends-read-only   .xls that asks to be opened read-only
  protected              .xls whose sheet is protected, with no password; D4:E5 unlocked
  encrypted              encrypted with a password (.xls, or .ods by PATH)
  password-to-modify     .xls that may be changed only with a password
  cross-sheet            .xls of three sheets whose formulas read the second's A1:A2,
                         the third's also through one another
  formulas               .xls of three sheets (Sheet1, Second, Third) as LAYOUT lays
                         out, one line each: "SHEET CELL CONTENT" (a formula from
                         "=", an array formula over a range in "{=...}"; one over a column is
                         filled down from its first cell), "name NAME
                         CONTENT" (of the workbook), "local SHEET NAME CONTENT",
                         "hide SHEET", "delete-row SHEET ROW" (from 0)
"""
import os
import sys

import uno
from com.sun.star.beans import PropertyValue


def pv(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def main():
    pipe, kind, path = sys.argv[1:4]
    layout = sys.argv[4] if len(sys.argv) > 4 else ""
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    office = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
    desktop = office.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", office)
    document = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0,
                                            (pv("Hidden", True),))
    try:
        sheet = document.Sheets.getByIndex(0)
        sheet.getCellByPosition(0, 0).setString("kept")
        ods = path.endswith(".ods")
        store = [pv("FilterName", "calc8" if ods else "MS Excel 97")]
        if kind == "recommends-read-only":
            document.createInstance("com.sun.star.document.Settings").LoadReadonly = True
        elif kind == "protected":
            unlocked = sheet.getCellRangeByName("D4:E5")
            protection = unlocked.CellProtection
            protection.IsLocked = False
            unlocked.CellProtection = protection
            sheet.protect("")
        elif kind == "encrypted":
            store.append(pv("Password", "secret"))
        elif kind == "password-to-modify":
            # The hash the file holds; the password it came from is asked for.
            store.append(pv("ModifyPasswordInfo", 0x1234))
        elif kind == "cross-sheet":
            document.Sheets.insertNewByName("Second", 1)
            document.Sheets.insertNewByName("Third", 2)
            second = document.Sheets.getByIndex(1)
            second.getCellRangeByName("A1:A2").setDataArray((("in",), ("put",)))
            second.getCellByPosition(1, 0).setFormula("=$Sheet1.A1&\"?\"")
            sheet.getCellByPosition(1, 0).setFormula("=$Second.A1&\"!\"")
            third = document.Sheets.getByIndex(2)
            third.getCellByPosition(2, 2).setFormula("=$Second.A1&$Second.A2")
            third.getCellByPosition(2, 3).setFormula("=LEN($Second.A2)")
            # A reference relative to the sheet, and one to a formula that reads the edits.
            third.getCellByPosition(2, 4).setFormula("=Second.A2&C3")
            third.getCellByPosition(2, 5).setFormula("=C5&\"#\"")
        elif kind == "formulas":
            document.Sheets.insertNewByName("Second", 1)
            document.Sheets.insertNewByName("Third", 2)
            sheets = document.Sheets
            for line in layout.splitlines():
                if not line.strip():
                    continue
                word, rest = line.split(" ", 1)
                if word == "name":
                    name, content = rest.split(" ", 1)
                    document.NamedRanges.addNewByName(name, content, uno.createUnoStruct(
                        "com.sun.star.table.CellAddress"), 0)
                elif word == "local":
                    at, name, content = rest.split(" ", 2)
                    sheets.getByIndex(int(at)).NamedRanges.addNewByName(
                        name, content, uno.createUnoStruct("com.sun.star.table.CellAddress"), 0)
                elif word == "hide":
                    sheets.getByIndex(int(rest)).IsVisible = False
                elif word == "delete-row":
                    at, row = rest.split(" ")
                    sheets.getByIndex(int(at)).Rows.removeByIndex(int(row), 1)
                else:
                    cell, content = rest.split(" ", 1)
                    target = sheets.getByIndex(int(word)).getCellRangeByName(cell)
                    if content.startswith("{="):
                        target.setArrayFormula(content[1:-1])
                    elif content.startswith("="):
                        # Over a column: the first cell's, filled down (shared).
                        target.getCellByPosition(0, 0).setFormula(content)
                        if target.Rows.Count > 1:
                            target.fillAuto(uno.Enum("com.sun.star.sheet.FillDirection",
                                                     "TO_BOTTOM"), 1)
                    else:
                        target.getCellByPosition(0, 0).setString(content)
        else:
            raise SystemExit("unknown kind: " + kind)
        document.storeToURL(uno.systemPathToFileUrl(os.path.abspath(path)), tuple(store))
    finally:
        document.close(True)
    print("made")


main()
