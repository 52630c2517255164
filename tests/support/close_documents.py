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
"""
import sys

import uno


def print_rows(document, sheet, first, last):
    lines = document.getSheets().getByIndex(sheet).getRows()
    for row in range(first, last + 1):
        line = lines.getByIndex(row)
        twips = round(line.Height * 72 / 127)  # the office keeps twips, shows 1/100 mm
        print("%d %d %d" % (twips, not line.IsVisible, not line.OptimalHeight))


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
    while documents.hasMoreElements():
        document = documents.nextElement()
        if store:
            document.store()
        elif rows:
            print_rows(document, *(int(word) for word in sys.argv[3:6]))
        elif edit:
            document.getSheets().getByIndex(0).getCellByPosition(0, 2).setString(sys.argv[3])
        else:
            document.close(True)
        closed += 1
    print(closed)


main()
