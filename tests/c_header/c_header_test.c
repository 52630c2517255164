/* The header is plain C, and the library answers without an office. */
#include "sheetlink.h"

#include <stdio.h>

int main(void) {
    int failures = 0;
    if (ExcelTerminate() != 1) {
        puts("ExcelTerminate with nothing started should succeed");
        ++failures;
    }
    if (ExcelGetData(0, "A1") != NULL) {
        puts("ExcelGetData with no workbook should answer null");
        ++failures;
    }
    if (ExcelSetData(0, "A1", "A1", "x") != 0 || ExcelOpenFile("/nonexistent.xls", 0) != 0) {
        puts("cell operations with no office should fail");
        ++failures;
    }
    printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
    return failures ? 1 : 0;
}
