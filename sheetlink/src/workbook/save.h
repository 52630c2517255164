// The save of a workbook opened for editing: how its edits get back into
// its file, whole or not at all, never over someone else's change and never
// lost. The other files of the save point here.
//
// Calling sequence (Session::saveWorkbook, at ExcelTerminate, or at an
// ExcelOpenFile that closes the workbook):
//
//  1. The watchdog is told how many cells the save writes (cellsToSave),
//     and Workbook::saveIfModified runs; a workbook that is read-only or
//     unmodified is done.
//  2. A StagingFolder is made beside the workbook (staging_folder.h):
//     named and told to the reaper before it exists, locked while this
//     process lives, and noted in $XDG_DATA_HOME/sheetlink/saves.
//  3. The complete new workbook is written there and synced
//     (Workbook::writeContent): for a BIFF8 workbook changed only through
//     the library's calls, the file as it was read with the calls' effects
//     put into its own records (save_by_records.h, xls/record_save.h),
//     read back whole before it is used; else, or where that cannot be
//     done exactly, the office's export in the workbook's own format
//     (Workbook::storeTo), and one line in the log says why and what the
//     export drops. A conflict copy and a recovery copy are made the same
//     way.
//  4. The file's identity (device, inode, size, modification and change
//     times) is compared with what was read or last written. Where it
//     differs, someone else changed it: the new version goes to
//     "<name> (conflict ...)" beside it with the workbook's owner, group,
//     mode and attributes, and the save ends as a conflict.
//  5. replaceKeepingIdentity (file_replacement.h) puts it in place, after a
//     last look at the file's identity:
//     a. where a new file can be given all the old one has (one name, its
//        owner, group, extended attributes and mode), the new file is
//        locked, the old one linked into the staging folder as "previous",
//        and the new one renamed over it;
//     b. else the old content is copied to "previous" and synced, a journal
//        of the write is noted in the staging folder, the reaper is told the
//        copy it must make again should this process die, and the new
//        content is written into the file itself; should that fail, the old
//        content is put back.
//  6. The first save over a file keeps it as it was opened (originals.h):
//     within step 5, before the first byte of a file written into changes,
//     or right after the rename.
//  7. After a rename the workbook's lock holds the new file, its identity
//     is read again, and its folder is synced.
//  8. The staging folder goes; one that cannot be removed stays noted and
//     is removed later (settleStrandedSaves). The file written (or the
//     conflict copy) is what the next save by records starts from.
//
// Where a step fails, the file keeps its old content, and the session stores
// a recovery copy of the edits (Workbook::storeRecoveryCopy, recovery.h),
// once for each version; the workbook stays open for another try.
//
// Where this process dies during a save, the reaper (reaper.h), which
// outlives it, removes the staging folder, or, cut off during 5b, makes the
// copy into the file again (and keeps the folder should that fail). Where
// the reaper dies too (both in a container whose first process ends), the
// next ExcelOpenFile of that workbook or ExcelInit of the user finds the
// stranded folder (settleStrandedSaves, settleNotedStrandedSaves) and makes
// the write again, or else undoes it. Where the program exits with unsaved
// edits and no ExcelTerminate, Session::rescueUnsavedEdits stores a recovery
// copy.
#pragma once

#include <cstdint>

#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>

namespace sheetlink {

// How many cells a save of the workbook would write: the used area of every
// sheet, or none when nothing changed since it was loaded or saved.
int64_t cellsToSave(const css::uno::Reference<css::sheet::XSpreadsheetDocument> &);

} // namespace sheetlink
