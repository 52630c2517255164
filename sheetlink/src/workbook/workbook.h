// One open workbook in the office.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XModifyListener.hpp>

#include "cells/cell_reference.h"
#include "cells/range_cursor.h"
#include "office/reaper.h"
#include "workbook/call_edits.h"
#include "workbook/file_identity.h"
#include "workbook/save_result.h"
#include "workbook/workbook_lock.h"

namespace sheetlink {

// What the office's own save of a workbook left, noted on the office's
// thread the moment it is done: the file it wrote, already locked when it
// is a new one.
struct OfficeSave {
    struct stat original {}; // the workbook's owner, group and mode, as opened
    std::mutex mutex;
    std::optional<FileIdentity> written;
    std::unique_ptr<WorkbookLock> lock;
};

class Workbook {
public:
    // Loads a spreadsheet file with no macro run and no link updated.
    // Without `lock` it is read-only: never written back. Nothing when the
    // file holds no spreadsheet the office can read; a Refusal when it is
    // encrypted, only text, or to be edited and the office cannot write its
    // format or keeps it read-only.
    static std::unique_ptr<Workbook> open(const css::uno::Reference<css::uno::XComponentContext> &,
                                          const css::uno::Reference<css::frame::XComponentLoader> &,
                                          const std::string &absolutePath,
                                          std::shared_ptr<WorkbookLock> lock, bool hidden);
    ~Workbook(); // closes it without saving

    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    // Writes it back, in its own format, when editable and modified: whole or
    // not at all, and keeping the file's links, owner, group and mode. When
    // the file changed on disk since it was opened (or last saved), writes
    // the edits to a conflict copy beside it instead and leaves the file be.
    // `reaper` is told of the temporary files. Throws when it fails, the
    // file keeping its old content. Steps 2 to 8 of save.h. A save that
    // ends well is followed by the workbook's close: its view is not kept.
    // With `thenClosed` the document is closed right after, and is not told
    // it is saved.
    SaveResult saveIfModified(Reaper &reaper, bool thenClosed);
    bool hasUnsavedEdits();
    struct RecoveryCopy {
        std::string path;
        bool madeBefore; // nothing changed since that copy was made
    };
    // Stores it, in its own format, in the recovery folder, or where that
    // cannot be used, in a private folder of the temporary folder. Where
    // nothing changed since the last copy, which is still there as it was
    // made, names that one instead. `lastOfAll` on the way out, when no
    // change after it matters (nor could be watched for). Throws when it
    // cannot.
    RecoveryCopy storeRecoveryCopy(Reaper &reaper, bool lastOfAll = false);

    // Closed in the office by someone else, the operator at its window say.
    bool closedInOffice() const { return *closed_; }
    // After the office itself saved it (its operator, at the window): holds
    // the file the office wrote, and takes it for what was last written.
    void takeOverOfficeSave();
    bool isFile(const struct stat &status) const { return identity_.isSameFileAs(status); }
    // The lock it is edited under; null when read-only.
    const std::shared_ptr<WorkbookLock> &lock() const { return lock_; }
    // Opened read-only: changed in the office only, never written back.
    bool readOnly() const { return !lock_; }
    std::string fileName() const;
    std::string folder() const;

    // The cursor of a sheet, made at first use; null for an index out of range.
    RangeCursor *cursor(int32_t index);
    // Why the office keeps `range` of that sheet as it is (locked cells of a
    // protected sheet), in words; nothing when it may be changed.
    std::optional<std::string> whyLocked(int32_t index, const CellRange &range);
    // What both the office and the file format can hold.
    SheetLimits limits() const { return limits_; }
    const css::uno::Reference<css::sheet::XSpreadsheetDocument> &document() const {
        return document_;
    }
    // Its unit of column widths in characters (widestDigitTwips), measured
    // once.
    int32_t digitWidthTwips();
    // What the library's calls did to it, for a save by records.
    CallEdits &edits() { return edits_; }
    // Before a fill: a fill clears the notes of its cells, which a save by
    // records does not remove; such a fill leaves the save to the export.
    void refuseRecordsForNotesIn(int32_t sheet, const CellRange &range);

private:
    Workbook() = default;
    // The rest of an open, on a document the library can work on: its
    // settings, watches and sheets; `opened`, the file's bytes as read.
    void build(const css::uno::Reference<css::lang::XComponent> &component,
               const rtl::OUString &filter, std::optional<xls::Bytes> opened);
    void storeTo(const std::string &path);
    // Step 3 of save.h: by records where it can, else the office's export,
    // which the log is told of when `tell` (once a save), into the file
    // `destination` names: asked, once or more, before the file is written,
    // the log told or the view used, so that a save with nowhere to go
    // leaves all as it was. The bytes written, when by records.
    // `closing`: the document closes after this save.
    std::optional<xls::Bytes> writeContent(const std::function<std::string()> &destination,
                                           bool tell = true, bool closing = false);
    // After its file was replaced: the next save starts from what is there.
    void startOverFrom(std::optional<xls::Bytes> written);
    std::string storeCopyIn(const std::string &folder, Reaper &reaper, bool tell);

    css::uno::Reference<css::uno::XComponentContext> officeContext_;
    // Asked once: each question is a round trip to the office.
    const css::uno::Reference<css::util::XModifiable> &modifiable();
    css::uno::Reference<css::sheet::XSpreadsheetDocument> document_;
    css::uno::Reference<css::util::XModifiable> modifiable_;
    css::uno::Reference<css::sheet::XSpreadsheets> sheetsByName_;
    std::vector<css::uno::Reference<css::sheet::XSpreadsheet>> sheets_;
    std::vector<std::unique_ptr<RangeCursor>> cursors_;
    // Whether each sheet is protected, once asked; kept only while nobody
    // else can change it (no window).
    std::vector<std::optional<bool>> protected_;
    std::string path_;
    rtl::OUString filterName_;
    std::shared_ptr<WorkbookLock> lock_;
    FileIdentity identity_; // what was read, or last written
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<OfficeSave> officeSave_ = std::make_shared<OfficeSave>();
    struct LastCopy {
        std::string path;
        FileIdentity identity;
    };
    std::optional<LastCopy> lastCopy_;
    // Raised by the office at any change after a recovery copy was made.
    std::shared_ptr<std::atomic<bool>> changedSinceCopy_ = std::make_shared<std::atomic<bool>>();
    css::uno::Reference<css::util::XModifyListener> changeWatch_;
    bool hidden_ = true;
    std::time_t openedAt_ = 0;
    bool replacedOnce_ = false; // its file, by a save of ours
    SheetLimits limits_;
    int32_t digitWidthTwips_ = 0;
    CallEdits edits_;
    std::vector<std::optional<bool>> hasNotes_; // each sheet's, once asked
};

} // namespace sheetlink
