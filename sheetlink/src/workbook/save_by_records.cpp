#include "workbook/save_by_records.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <exception>
#include <future>

#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>

#include "failure/standard_streams.h"
#include "office/call_watchdog.h"
#include "workbook/formula_reads.h"
#include "workbook/line_states.h"
#include "workbook/posix_file.h"

using namespace css;
using rtl::OUString;

namespace sheetlink {
namespace {

// Every formula cell of a sheet with the result the live document shows:
// an edit changes the results of the formulas that depend on it, whose
// cached results in the file are then stale. A question for where the
// formulas are, and one for each block of them.
void readSheetFormulas(FormulaResults::mapped_type &results, FormulaCells::mapped_type &errors,
                       const uno::Reference<sheet::XSpreadsheet> &sheet) {
    uno::Reference<sheet::XCellRangesQuery> query(sheet, uno::UNO_QUERY_THROW);
    const auto found = query->queryContentCells(sheet::CellFlags::FORMULA);
    if (found->getCount() == 0)
        return;
    for (const auto &at : found->getRangeAddresses()) {
        uno::Reference<sheet::XCellRangeData> cells(
            sheet->getCellRangeByPosition(at.StartColumn, at.StartRow, at.EndColumn, at.EndRow),
            uno::UNO_QUERY_THROW);
        const auto rows = cells->getDataArray();
        for (sal_Int32 r = 0; r < rows.getLength(); ++r)
            for (sal_Int32 c = 0; c < rows[r].getLength(); ++c) {
                const uno::Any &value = rows[r][c];
                xls::FormulaResult result;
                double number = 0;
                OUString text;
                if (value >>= number)
                    result.value = number;
                else if (value >>= text)
                    result.value = std::u16string(reinterpret_cast<const char16_t *>(text.getStr()),
                                                  size_t(text.getLength()));
                else {
                    errors.insert({at.StartRow + r, at.StartColumn + c});
                    continue;
                }
                results[{at.StartRow + r, at.StartColumn + c}] = std::move(result);
            }
    }
}

const xls::FormulaResult *resultAt(const FormulaResults &results, int32_t sheet,
                                   std::pair<int32_t, int32_t> cell) {
    const auto on = results.find(sheet);
    if (on == results.end())
        return nullptr;
    const auto found = on->second.find(cell);
    return found == on->second.end() ? nullptr : &found->second;
}

// The results the edits changed: of each formula that reads an edited cell,
// the live result where it differs from the last save's (or the open's),
// an error then too. Every other keeps its cached result (a volatile
// function's, say, which a reader computes again anyway). None when such a
// formula now shows an error, which the writer cannot give it exactly.
std::optional<FormulaResults>
resultsTheEditsChanged(const FormulaResults &live, const LiveFormulas &saved,
                       const uno::Reference<sheet::XSpreadsheetDocument> &document,
                       const std::vector<uno::Reference<sheet::XSpreadsheet>> &sheets,
                       const xls::WorkbookEdits &edits) {
    std::map<SheetCell, const xls::FormulaResult *> differing; // null: an error now
    for (const auto &[index, cells] : saved.results)
        for (const auto &[cell, result] : cells) {
            const auto *shown = resultAt(live, index, cell);
            if (!shown || shown->value != result.value)
                differing.emplace(SheetCell{index, cell.first, cell.second}, shown);
        }
    for (const auto &[index, cells] : saved.errors)
        for (const auto &cell : cells)
            if (const auto *shown = resultAt(live, index, cell))
                differing.emplace(SheetCell{index, cell.first, cell.second}, shown);
    std::vector<SheetCell> candidates;
    for (const auto &[cell, shown] : differing)
        candidates.push_back(cell);
    FormulaResults changed;
    for (const auto &cell : formulasReadingEdits(document, sheets, candidates, edits)) {
        const auto *shown = differing.at(cell);
        if (!shown)
            return std::nullopt;
        changed[cell.sheet][{cell.row, cell.column}] = *shown;
    }
    return changed;
}

} // namespace

std::variant<xls::RecordSave, std::string>
writeByRecords(CallEdits &edits, const uno::Reference<sheet::XSpreadsheetDocument> &document,
               const DocumentSheets &sheets, const std::function<int32_t()> &digitWidthTwips,
               const std::function<bool()> &throughTheView) {
    auto &wanted = edits.edits();
    for (const auto *lines : {&edits.rowsToRead(), &edits.columnsToRead()})
        for (const auto &[index, spans] : *lines)
            if (index < 0 || size_t(index) >= sheets.byIndex.size())
                return std::string("an edited sheet is no longer in the workbook");
    // Asked beside the rows: the office answers several questions at once.
    // Where no thread can be started, when they are wanted.
    auto names = std::async(std::launch::async | std::launch::deferred,
                            [&] { return sheets.byName->getElementNames(); });
    // The operator's view, as it is now: what the calls left and what the
    // office made of it.
    for (const auto &[index, spans] : edits.rowsToRead())
        readRowStates(wanted.sheets[index], document, sheets.byIndex[size_t(index)],
                      sheets.rowsOf(index), spans, throughTheView);
    wanted.sheetNames.clear();
    for (const auto &name : names.get())
        wanted.sheetNames.emplace_back(reinterpret_cast<const char16_t *>(name.getStr()),
                                       size_t(name.getLength()));
    // Any sheet's formulas may depend on an edited cell: the writer gives
    // those whose result changed the live one. Only the formulas of the file
    // can have changed, so a file of none asks nothing.
    const auto &asSaved = edits.formulasAsSaved();
    const auto changed = asSaved.results.empty() && asSaved.errors.empty()
                             ? std::optional<FormulaResults>(FormulaResults{})
                             : resultsTheEditsChanged(readFormulaResults(sheets.byIndex).results,
                                                      asSaved, document, sheets.byIndex, wanted);
    if (!changed)
        return std::string("a formula that depends on an edited cell shows an error, which the "
                           "file's records cannot hold exactly");
    for (auto &[index, edited] : wanted.sheets)
        edited.formulaResults.clear();
    for (const auto &[index, results] : *changed)
        wanted.sheets[index].formulaResults = results;
    for (const auto &[index, spans] : edits.columnsToRead())
        readColumnStates(wanted.sheets[index], sheets.byIndex[size_t(index)], spans,
                         digitWidthTwips());
    // Rows are copied through the view, which ends any input the operator
    // had under way at the window: a change the records would not hold.
    if (auto why = edits.whyNot())
        return *why;
    try {
        const CallWatchdog::OwnWork ours;
        auto written = xls::saveByRecords(edits.opened(), wanted);
        if (auto *saved = std::get_if<xls::RecordSave>(&written))
            if (const auto wrong = xls::checkRecordSave(edits.opened(), saved->file, wanted))
                return "the file written by records did not read back right (" + *wrong + ")";
        return written;
    } catch (const std::exception &failure) {
        return std::string("the records could not be written (") + failure.what() + ")";
    }
}

LiveFormulas readFormulaResults(const std::vector<uno::Reference<sheet::XSpreadsheet>> &sheets) {
    LiveFormulas formulas;
    for (size_t at = 0; at < sheets.size(); ++at) {
        const auto index = int32_t(at);
        FormulaResults::mapped_type found;
        FormulaCells::mapped_type errors;
        readSheetFormulas(found, errors, sheets[at]);
        if (!found.empty())
            formulas.results[index] = std::move(found);
        if (!errors.empty())
            formulas.errors[index] = std::move(errors);
    }
    return formulas;
}

xls::Bytes readWhole(int fd) {
    xls::Bytes bytes(size_t(statusOf(fd).st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwErrno("read the workbook");
        if (got == 0)
            break; // shorter now than it was
        done += size_t(got);
    }
    bytes.resize(done);
    return bytes;
}

// A file size limit raises SIGXFSZ, which ends the program unless it handles
// the signal; the office, which has no such limit, can still write the file
// then. The signal is held back on this thread while writing and, when the
// write raised it, taken away again: the write fails instead.
class FileSizeSignalHeld {
public:
    FileSizeSignalHeld() {
        sigemptyset(&signal_);
        sigaddset(&signal_, SIGXFSZ);
        ::pthread_sigmask(SIG_BLOCK, &signal_, &old_);
        sigset_t pending;
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGXFSZ);
    }
    ~FileSizeSignalHeld() {
        sigset_t pending;
        sigpending(&pending);
        if (!pendingBefore_ && sigismember(&pending, SIGXFSZ)) {
            const timespec now{};
            sigtimedwait(&signal_, nullptr, &now);
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    FileSizeSignalHeld(const FileSizeSignalHeld &) = delete;
    FileSizeSignalHeld &operator=(const FileSizeSignalHeld &) = delete;

private:
    sigset_t signal_{}, old_{};
    bool pendingBefore_ = false;
};

void writeSynced(const std::string &path, const xls::Bytes &bytes) {
    const FileSizeSignalHeld held;
    const Descriptor file(
        openDescriptor(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.get() < 0)
        throwErrno("create " + path);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            throwErrno("write " + path);
        done += size_t(put);
    }
    if (::fsync(file.get()) != 0)
        throwErrno("sync " + path);
}

std::string exportReason(const std::string &why, const xls::Bytes &opened) {
    std::string line = "saved through the office's export, as " + why;
    if (opened.empty())
        return line;
    std::vector<std::string> dropped;
    try {
        dropped = xls::whatTheExportDrops(opened);
    } catch (const std::exception &) {
        return line + "; what the export drops is not known";
    }
    if (dropped.empty())
        return line + "; the export drops nothing known of it";
    line += "; the export drops ";
    for (size_t i = 0; i < dropped.size(); ++i)
        line += (i == 0 ? "" : ", ") + dropped[i];
    return line;
}

} // namespace sheetlink
