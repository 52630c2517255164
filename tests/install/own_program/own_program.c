/* A program of one's own on libsheetlink: starts the office, opens the
 * workbook for editing, writes one text into one cell of the first sheet
 * and ends the office, which saves the workbook.
 * usage: own_program WORKBOOK CELL TEXT   (texts in code page 949) */
#include <stdio.h>

#include <sheetlink.h>

int main(int argc, char *argv[]) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s WORKBOOK CELL TEXT\n", argv[0]);
        return 2;
    }
    if (!ExcelInit()) {
        fprintf(stderr, "%s: ExcelInit failed\n", argv[0]);
        return 1;
    }
    int done = ExcelOpenFile(argv[1], 0);
    if (!done)
        fprintf(stderr, "%s: ExcelOpenFile failed\n", argv[0]);
    else if (!(done = ExcelSetData(0, argv[2], argv[2], argv[3])))
        fprintf(stderr, "%s: ExcelSetData failed\n", argv[0]);
    if (!ExcelTerminate()) {
        fprintf(stderr, "%s: ExcelTerminate failed\n", argv[0]);
        done = 0;
    }
    return done ? 0 : 1;
}
