/* sheetlink: drives a spreadsheet office from C.
 *
 * Conventions
 * - Texts are zero-terminated bytes in code page 949 (windows-949). Text
 *   arguments are never null and are read only while the call runs; the
 *   library keeps no pointer to them.
 * - Results: 1 for success, 0 for failure. Nothing is thrown across this
 *   interface, nothing aborts, and nothing is printed unless asked for.
 * - Why a call failed: with SHEETLINK_LOG=stderr, or SHEETLINK_LOG set to a
 *   file's path, each failing call writes one line naming the function, the
 *   reason and, where there is one, the office's own message. The file is
 *   appended to, and created with mode 0600. A symbolic link, a file that
 *   another user owns, that its group or others may write, or that has
 *   other names is never written: the line goes to standard error instead,
 *   saying why. Cell contents and fill texts are never written; results do
 *   not change. A line the log cannot take at once is dropped. Unset,
 *   nothing is written.
 * - Ownership: the text returned by ExcelGetData belongs to the library and
 *   to the calling thread. It stays valid until that thread's next call into
 *   the library; copy it, never free or change it. A null result means
 *   failure.
 * - Lifetime: any call may come at any time, in any order, from any thread;
 *   calls are serialised. ExcelInit starts a private office process,
 *   ExcelTerminate saves the open workbook and ends that office. A process
 *   that exits without ExcelTerminate leaves no office behind.
 * - Workbooks: mode 0 of ExcelOpenFile locks the file for the session; it
 *   answers 0 for a workbook that another process edits (also an office
 *   whose lock file, .~lock.<name>#, lies beside it), or that could
 *   never be written back (no write permission, a folder that cannot be
 *   written, a format the office only reads). A save never overwrites a
 *   file changed on disk since it was opened: the edits go to a conflict
 *   copy beside it, and the call answers 0. Edits that cannot be saved, or
 *   that a process exits with, are kept in a recovery copy in
 *   $XDG_DATA_HOME/sheetlink/recovery (else ~/.local/share/...). Before
 *   its first save over a workbook, the library keeps the file as it was
 *   opened in $XDG_DATA_HOME/sheetlink/originals: the five kept last of
 *   each workbook, for 30 days. An Excel 97-2003 (.xls) workbook changed
 *   only through these calls is saved as it was read, with their effects
 *   written into its own records; any other is saved through the office's
 *   export, and SHEETLINK_LOG says why.
 * - An office that dies with edits not yet saved makes the next
 *   ExcelTerminate return 0, once: those edits are lost.
 * - fork: only the process that first called the library may use it. In a
 *   process forked from it every call returns 0 (null) at once, and its exit
 *   leaves the office and its files alone. It holds no lock on the workbook,
 *   and the parent's ExcelTerminate does not wait for it to end.
 * - Cells: `sheet` is the worksheet index (0 = the first). A cell is an A1
 *   reference ("B7", "$c$3"). Start and end are the corners of a rectangle,
 *   in either order.
 *
 * The operations, in the order they are declared below:
 *   ExcelSetData       fills a range with one text
 *   ExcelTerminate     saves the open workbook and ends the office
 *   ExcelGetData       the text of one cell
 *   ExcelInit          starts the office
 *   ExcelMergeCells    merges or unmerges a range
 *   ExcelOpenFile      opens a workbook
 *   ExcelSetAlignment  aligns a range
 *   ExcelSetBorder     sets the borders of a range
 *   ExcelSetColor      sets the background colour of a range
 *   ExcelSetCellSize   sets column widths and row heights over a range
 * The library exports these functions and nothing else.
 */
#ifndef SHEETLINK_H
#define SHEETLINK_H

#include <stdbool.h>
#include <stdint.h>

/* The library is built with everything hidden but what this marks. */
#if defined(SHEETLINK_BUILDING)
#define SHEETLINK_EXPORT __attribute__((visibility("default")))
#else
#define SHEETLINK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Fills every cell of the range with `text`, kept verbatim as text. A line
 * break is "\n" alone: a text with a carriage return is refused (0), since
 * the office would make a line feed of it. */
SHEETLINK_EXPORT int32_t ExcelSetData(int32_t sheet, const char *start, const char *end,
                                      const char *text);

/* Saves the open workbook when modified, closes it and ends the office. */
SHEETLINK_EXPORT int32_t ExcelTerminate(void);

/* The cell's text as displayed, or null. */
SHEETLINK_EXPORT const char *ExcelGetData(int32_t sheet, const char *cell);

/* Starts the office and connects to it; 1 at once when already connected. */
SHEETLINK_EXPORT int32_t ExcelInit(void);

/* merge true merges the range into one cell (0 where it meets cells merged
 * already: the office merges nothing there); false unmerges inside it. */
SHEETLINK_EXPORT int32_t ExcelMergeCells(int32_t sheet, const char *start, const char *end,
                                         bool merge);

/* mode 0 opens for editing, mode 1 read-only (never saved). */
SHEETLINK_EXPORT int32_t ExcelOpenFile(const char *path, int32_t mode);

/* axis 0 horizontal (1 centre, 2 left, 3 right), axis 1 vertical
 * (1 centre, 2 top, 3 bottom). */
SHEETLINK_EXPORT int32_t ExcelSetAlignment(int32_t sheet, const char *start, const char *end,
                                           int32_t axis, int32_t value);

/* Every edge of every cell: 0 none, 1 hairline, 2 thin, 3 medium, 4 thick. */
SHEETLINK_EXPORT int32_t ExcelSetBorder(int32_t sheet, const char *start, const char *end,
                                        int32_t weight);

/* Background colour, each component 0 to 255. */
SHEETLINK_EXPORT int32_t ExcelSetColor(int32_t sheet, const char *start, const char *end,
                                       int32_t red, int32_t green, int32_t blue);

/* Column width in characters (0 to 255), row height in points (0 to 409);
 * 0 hides the column or row. */
SHEETLINK_EXPORT int32_t ExcelSetCellSize(int32_t sheet, const char *start, const char *end,
                                          int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif /* SHEETLINK_H */
