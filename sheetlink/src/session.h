// What the library holds between calls: the office and the open workbook.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "office_connection.h"
#include "office_process.h"
#include "workbook.h"

namespace sheetlink {

class Session {
public:
    bool init();
    bool terminate();
    bool openFile(const std::string &path, int32_t mode);

    // The office's process group, or 0 when there is none.
    pid_t officeGroup() const { return process_ ? process_->pid() : 0; }
    // The open workbook of a live office, or null.
    Workbook *workbook();
    const css::uno::Reference<css::uno::XComponentContext> &officeContext() const;
    // Forgets a dead office at once, so every later call fails fast.
    void noticeFailure();
    // At process exit: ends the office and removes its files, leaving the
    // UNO side alone, since its threads may still run.
    void abandon();
    // At process exit: stores unsaved edits as a recovery copy, within the
    // call time limit however the office behaves.
    void rescueUnsavedEdits();
    // The buffer ExcelGetData answers in, valid until the next call.
    std::string &answer() { return answer_; }

private:
    bool isAlive();
    bool startOffice(const std::string &program, bool headless);
    std::optional<std::string> saveWorkbook();
    Workbook::TemporaryNote temporaryNote();
    void end();

    std::unique_ptr<OfficeProcess> process_;
    std::unique_ptr<OfficeConnection> connection_;
    std::unique_ptr<Workbook> workbook_;
    bool headless_ = true;
    std::string answer_;
};

} // namespace sheetlink
