// What the library's calls did to a workbook opened for editing, kept in
// BIFF8 terms beside the file as it was read, so that a save can write just
// that into the file's own records (xls/record_save.h). Where a save cannot
// (a change at the office's window, a call that failed part way, another
// format), `whyNot` says so and the save is the office's export.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/util/XModifyListener.hpp>

#include "cells/cell_reference.h"
#include "xls/record_save.h"

namespace sheetlink {

// Every formula cell's result, by sheet, then (row, column).
using FormulaResults = std::map<int32_t, std::map<std::pair<int32_t, int32_t>, xls::FormulaResult>>;
// Formula cells, by sheet, then (row, column).
using FormulaCells = std::map<int32_t, std::set<std::pair<int32_t, int32_t>>>;
// What every formula cell shows: a result, or an error.
struct LiveFormulas {
    FormulaResults results;
    FormulaCells errors;
};

class CallEdits {
public:
    // Keeps `opened`, the workbook's bytes as read, and from now on takes a
    // change of `document` that the library did not make (at the window, or
    // through the office's pipe) for one that makes every later save the
    // export's.
    void keep(xls::Bytes opened,
              const css::uno::Reference<css::sheet::XSpreadsheetDocument> &document);
    // Never by records, for this reason (the first one given stays).
    void refuse(const std::string &reason);
    // Why the next save cannot be by records; nothing when it can.
    std::optional<std::string> whyNot() const;
    const xls::Bytes &opened() const { return opened_; }

    // Marks the library's own change while it lives: the document's change
    // events then are the library's.
    class CallUnderWay {
    public:
        explicit CallUnderWay(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {
            *flag_ = true;
        }
        ~CallUnderWay() { *flag_ = false; }
        CallUnderWay(const CallUnderWay &) = delete;
        CallUnderWay &operator=(const CallUnderWay &) = delete;

    private:
        std::shared_ptr<std::atomic<bool>> flag_;
    };
    CallUnderWay callUnderWay() { return CallUnderWay(libraryChanging_); }
    // How many changes of the document the library did not make so far;
    // nothing where nobody watches (another format).
    std::optional<uint64_t> changesElsewhere() const {
        return kept_ ? std::optional<uint64_t>(*changesElsewhere_) : std::nullopt;
    }

    // Each call's effect, once the office made it. Library values in, the
    // format's out (record_save.h).
    void text(int32_t sheet, const CellRange &, const std::u16string &text);
    // `heightTwips` 0 hides the rows; any other leaves them that high, by
    // hand, so that nothing later changes them but another size.
    void sized(int32_t sheet, const CellRange &, int32_t heightTwips);
    void border(int32_t sheet, const CellRange &, int32_t weight);
    void alignment(int32_t sheet, const CellRange &, bool horizontal, int32_t value);
    void background(int32_t sheet, const CellRange &, int32_t red, int32_t green, int32_t blue);
    void merge(int32_t sheet, const CellRange &, bool merge);

    // Rows and columns whose state a call may have changed, as first-last
    // spans, to be read from the live document at save time; rows whose
    // state is known without are in the edits already.
    using Spans = std::vector<std::pair<int32_t, int32_t>>;
    const std::map<int32_t, Spans> &rowsToRead() const { return rows_; }
    const std::map<int32_t, Spans> &columnsToRead() const { return columns_; }
    xls::WorkbookEdits &edits() { return edits_; }

    // The formulas' results as the file last written (or opened) holds
    // them, as far as this save can tell: the live ones of that moment.
    void keepFormulaResults(LiveFormulas formulas) { formulas_ = std::move(formulas); }
    const LiveFormulas &formulasAsSaved() const { return formulas_; }

    // After a save through the export: whether the file it wrote may be the
    // start of the next save by records (nothing the export could not see).
    bool canStartOverFromExport() const { return kept_ && !refused_ && *changesElsewhere_ == 0; }
    // After a save wrote `file` in the workbook's place (or its conflict
    // copy): the next save starts from it, with no edits yet.
    void startOver(xls::Bytes file);

private:
    xls::SheetEdits &sheet(int32_t index) { return edits_.sheets[index]; }
    static void add(Spans &spans, int32_t first, int32_t last);
    static void remove(Spans &spans, int32_t first, int32_t last);
    // Rows a call may have changed: read at save, but those sized by hand.
    void rowsTouched(int32_t sheet, const CellRange &);

    xls::Bytes opened_;
    bool kept_ = false;
    std::optional<std::string> refused_;
    xls::WorkbookEdits edits_;
    std::map<int32_t, Spans> rows_, columns_;
    LiveFormulas formulas_;
    std::shared_ptr<std::atomic<bool>> libraryChanging_ = std::make_shared<std::atomic<bool>>();
    std::shared_ptr<std::atomic<uint64_t>> changesElsewhere_ =
        std::make_shared<std::atomic<uint64_t>>();
    css::uno::Reference<css::util::XModifyListener> watch_;
};

} // namespace sheetlink
