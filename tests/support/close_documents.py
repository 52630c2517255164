"""Closes every document of an office as its operator would, through the
office's own pipe. Closing a document's last window closes the document in
a visible office; an unseen one's hidden window does not take it along, so
the document itself is closed.

usage: close_documents.py PIPE_NAME   prints how many it closed
       close_documents.py PIPE_NAME store   saves each instead, as its
                                            operator would, and says how many
       close_documents.py PIPE_NAME edit TEXT  types TEXT into A3 of each
                                            instead, and says how many
"""
import sys

import uno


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
    while documents.hasMoreElements():
        document = documents.nextElement()
        if store:
            document.store()
        elif edit:
            document.getSheets().getByIndex(0).getCellByPosition(0, 2).setString(sys.argv[3])
        else:
            document.close(True)
        closed += 1
    print(closed)


main()
