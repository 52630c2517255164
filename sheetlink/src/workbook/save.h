// The save of a workbook opened for editing: how its edits get back into
// its file, whole or not at all, never over someone else's change and never
// lost. The other files of the save point here.
//
// The save's members of Workbook (workbook.h) are in save.cpp:
// saveIfModified, writeContent, storeTo, startOverFrom, storeRecoveryCopy;
// what a save comes to, SaveResult, is in save_result.h.
//
// Calling sequence (Session::saveWorkbook, at ExcelTerminate, or at an
// ExcelOpenFile that closes the workbook, Session::saveBeforeOpening):
//
//  1. Workbook::saveIfModified runs; a workbook that is read-only, closed
//     at the office's window or unmodified is done.
//  2. A StagingFolder is made beside the workbook (staging_folder.h), on a
//     thread of its own while step 3 asks the office: named and told to the
//     reaper before it exists, locked while this process lives, and noted
//     in $XDG_DATA_HOME/sheetlink/saves.
//  3. The complete new workbook is written there and synced
//     (Workbook::writeContent). For a BIFF8 workbook changed only through
//     the library's calls (CallEdits::whyNot, call_edits.h, says nothing),
//     by records (writeByRecords, save_by_records.h): the sheets' names,
//     the rows the calls touched and every formula's live result are read
//     from the document (a formula that depends on an edited cell and
//     shows a new result sends the save to the export), then the columns
//     touched; xls::saveByRecords puts the calls' effects into the records
//     of the file as it was read, checkRecordSave reads the new file back
//     whole (xls/record_save.h), and writeSynced stores it. Else, or where
//     any of that says no, the office's export in the workbook's own
//     format (Workbook::storeTo, which first tells the watchdog how many
//     cells it writes), and one line in the log says why and
//     what the export drops (exportReason). A conflict copy and a recovery
//     copy are made the same way.
//  4. The file's identity (device, inode, size, modification and change
//     times) is compared with what was read or last written. Where it
//     differs, someone else changed it: the new version goes to
//     "<name> (conflict ...)" beside it with the workbook's owner, group,
//     mode and attributes (takeOwnerAndMode), and the SaveResult names that
//     copy; the next save by records starts from it. The session then
//     closes the workbook and refuses the call with where the edits are.
//  5. replaceKeepingIdentity (file_replacement.h) puts it in place, after a
//     last look at the file's identity (a change found then ends as in 4):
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
//     is removed later (settleStrandedSaves). The file written is what the
//     next save by records starts from (Workbook::startOverFrom; after the
//     export, the file read back, where nothing else keeps it from being by
//     records). The document is told it is saved, unless it is closed right
//     after (its every listener would be told of a flag the close drops).
//
// Where a step fails, saveIfModified throws, the file keeps its old content,
// and the session stores a recovery copy of the edits
// (Workbook::storeRecoveryCopy, workbook.h and save.cpp; its folder and
// time-stamped name from data_folders.h), once for each version, and refuses
// the call with where it is; the workbook stays open for another try.
//
// The office's own save, at its window: an OfficeSaveWatch (workbook.cpp),
// told by the office when it has saved the document, locks a new file the
// office wrote in place of the workbook at once, on the office's thread,
// and notes its identity. At the next call Session::followOfficeWindow has
// Workbook::takeOverOfficeSave adopt that lock and identity, where the file
// is still as the office left it, so that the library's next save does not
// take it for someone else's change; every later save is then the export's.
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
