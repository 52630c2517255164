// What the library holds between calls: the office and the open workbook.
#pragma once

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "office/office_connection.h"
#include "office/office_process.h"
#include "workbook/workbook.h"

namespace sheetlink {

class Session {
public:
    // Starts the office; a Refusal says why it could not.
    void init();
    // Save and end, or open; a Refusal says why they could not.
    void terminate();
    void openFile(const std::string &path, int32_t mode);

    // False in a process forked from the one that made the session: the
    // office, its bridge and the library's threads belong to that one.
    bool belongsToThisProcess() const { return ::getpid() == owner_; }
    bool isAlive();
    // The office's process group, or 0 when there is none.
    pid_t officeGroup() const { return process_ ? process_->pid() : 0; }
    // The open workbook of a live office, or null.
    Workbook *workbook();
    // The same, or a Refusal saying what is missing.
    Workbook &requireWorkbook();
    // After each change the library made to the open workbook: it has edits
    // a save must write (none for a read-only one).
    void markUnsavedEdit();
    // Forgets a dead office at once, so every later call fails fast, and
    // remembers whether unsaved edits died with it.
    void forgetOfficeIfDead();
    // Before forgetOfficeIfDead, with an exception from the office: one that
    // the bridge raised as it went down counts the office as lost even before
    // its process has ended.
    void countBridgeErrorAsLoss(const css::uno::Exception &error);
    // True once after unsaved edits died with an office.
    bool takeLostEdits();
    // At process exit: ends the office and removes its files, leaving the
    // UNO side alone, since its threads may still run.
    void abandon();
    // At process exit: stores unsaved edits as a recovery copy, within the
    // call time limit however the office behaves.
    void rescueUnsavedEdits();
    // The buffer ExcelGetData answers in: one per thread, valid until that
    // thread's next call.
    static std::string &answer();

private:
    // Follows what the office did to the open workbook by itself (its
    // operator at the window): closed it, or saved it.
    void followOfficeWindow();
    void requireOffice();
    void startOffice(const std::string &program, bool headless);
    // `thenClosed`: the workbook closes once it is saved.
    SaveResult saveWorkbook(bool thenClosed);
    // Saves the open workbook before another is opened; after a conflict it
    // is closed, and the call refused with where the edits are.
    void saveBeforeOpening(bool thenClosed);
    void end();

    const pid_t owner_ = ::getpid();
    std::unique_ptr<OfficeProcess> process_;
    std::unique_ptr<OfficeConnection> connection_;
    std::unique_ptr<Workbook> workbook_;
    bool headless_ = true;
    bool unsavedEdits_ = false; // by the library, since the last save
    bool editsLost_ = false;
};

} // namespace sheetlink
