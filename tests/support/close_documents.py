"""Closes every document of an office as its operator would, through the
office's own pipe. Closing a document's last window closes the document in
a visible office; an unseen one's hidden window does not take it along, so
the document itself is closed.

usage: close_documents.py PIPE_NAME   prints how many it closed
       close_documents.py PIPE_NAME store   saves each instead, as its
                                            operator would, and says how many
       close_documents.py PIPE_NAME edit TEXT  types TEXT into A3 of each
                                            instead, and says how many
       close_documents.py PIPE_NAME rows S FIRST LAST  prints each row's
                                            "<twips> <hidden 0|1> <custom 0|1>"
                                            in sheet S of each, row by row
       close_documents.py PIPE_NAME look S RANGE ROW COLUMN  shows sheet S of
                                            each, selects RANGE there and
                                            scrolls to ROW and COLUMN
       close_documents.py PIPE_NAME preview  shows each in the print preview
       close_documents.py PIPE_NAME view    prints each one's view: its active
                                            sheet, selection, first row and
                                            column shown, and view data
"""
import sys

import uno


def print_rows(document, sheet, first, last):
    lines = document.getSheets().getByIndex(sheet).getRows()
    for row in range(first, last + 1):
        line = lines.getByIndex(row)
        twips = round(line.Height * 72 / 127)  # the office keeps twips, shows 1/100 mm
        print("%d %d %d" % (twips, not line.IsVisible, not line.OptimalHeight))


def dispatch(office, document, command):
    helper = office.ServiceManager.createInstanceWithContext(
        "com.sun.star.frame.DispatchHelper", office)
    helper.executeDispatch(document.getCurrentController().getFrame(), command, "", 0, ())


def look(office, document, sheet, where, row, column):
    """The cell cursor at the range's last cell, as a selection made upwards."""
    view = document.getCurrentController()
    shown = document.getSheets().getByIndex(sheet)
    view.setActiveSheet(shown)
    area = shown.getCellRangeByName(where).getRangeAddress()
    view.select(shown.getCellByPosition(area.EndColumn, area.EndRow))
    for _ in range(area.EndRow - area.StartRow):
        dispatch(office, document, ".uno:GoUpSel")
    for _ in range(area.EndColumn - area.StartColumn):
        dispatch(office, document, ".uno:GoLeftSel")
    view.setFirstVisibleRow(row)
    view.setFirstVisibleColumn(column)


def print_view(document):
    view = document.getCurrentController()
    selected = view.getSelection()
    name = (selected.getRangeAddressesAsString() if hasattr(selected, "getRangeAddressesAsString")
            else selected.AbsoluteName)
    print("sheet %s" % view.getActiveSheet().getName())
    print("selection %s" % name)
    print("first shown %d %d" % (view.getFirstVisibleRow(), view.getFirstVisibleColumn()))
    print("view data %s" % view.getViewData())


def main():
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    office = resolver.resolve(
        "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % sys.argv[1])
    desktop = office.ServiceManager.createInstanceWithContext(
        "com.sun.star.frame.Desktop", office)
    documents = desktop.getComponents().createEnumeration()
    closed = 0
    store = sys.argv[2:] == ["store"]
    edit = sys.argv[2:3] == ["edit"]
    rows = sys.argv[2:3] == ["rows"]
    looking = sys.argv[2:3] == ["look"]
    viewing = sys.argv[2:] == ["view"]
    preview = sys.argv[2:] == ["preview"]
    while documents.hasMoreElements():
        document = documents.nextElement()
        if store:
            document.store()
        elif rows:
            print_rows(document, *(int(word) for word in sys.argv[3:6]))
        elif looking:
            look(office, document, int(sys.argv[3]), sys.argv[4], int(sys.argv[5]),
                 int(sys.argv[6]))
        elif preview:
            dispatch(office, document, ".uno:PrintPreview")
        elif viewing:
            print_view(document)
        elif edit:
            document.getSheets().getByIndex(0).getCellByPosition(0, 2).setString(sys.argv[3])
        else:
            document.close(True)
        closed += 1
    print(closed)


main()
