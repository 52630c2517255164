#include "workbook/call_edits.h"

#include <algorithm>
#include <cmath>

#include <com/sun/star/util/XModifyBroadcaster.hpp>
#include <cppuhelper/implbase1.hxx>

using namespace css;

namespace sheetlink {
namespace {

// Counts the changes of the document made while no call of the library is
// making one: the operator's, at the office's window. Only counts, as the
// office calls it in the middle of its work.
class ChangeElsewhere : public cppu::WeakImplHelper1<util::XModifyListener> {
public:
    ChangeElsewhere(std::shared_ptr<std::atomic<bool>> libraryChanging,
                    std::shared_ptr<std::atomic<uint64_t>> count)
        : libraryChanging_(std::move(libraryChanging)), count_(std::move(count)) {}
    void SAL_CALL modified(const lang::EventObject &) override {
        if (!*libraryChanging_)
            ++*count_;
    }
    void SAL_CALL disposing(const lang::EventObject &) override {}

private:
    std::shared_ptr<std::atomic<bool>> libraryChanging_;
    std::shared_ptr<std::atomic<uint64_t>> count_;
};

xls::Area areaOf(const CellRange &range) {
    return {range.first.row, range.first.column, range.last.row, range.last.column};
}

} // namespace

void CallEdits::keep(xls::Bytes opened,
                     const uno::Reference<sheet::XSpreadsheetDocument> &document) {
    opened_ = std::move(opened);
    kept_ = true;
    watch_ = new ChangeElsewhere(libraryChanging_, changesElsewhere_);
    uno::Reference<util::XModifyBroadcaster>(document, uno::UNO_QUERY_THROW)
        ->addModifyListener(watch_);
}

void CallEdits::refuse(const std::string &reason) {
    if (!refused_)
        refused_ = reason;
}

std::optional<std::string> CallEdits::whyNot() const {
    if (!kept_)
        return "it is no Excel 97-2003 (BIFF8) workbook";
    if (refused_)
        return refused_;
    if (*changesElsewhere_ > 0)
        return "it was changed other than through the library's calls (at the office's window, "
               "say)";
    return std::nullopt;
}

void CallEdits::add(Spans &spans, int32_t first, int32_t last) {
    // Kept sorted and apart, so that a row is read once however many calls
    // touched it.
    auto at = std::lower_bound(spans.begin(), spans.end(), std::pair{first, first});
    if (at != spans.begin() && std::prev(at)->second + 1 >= first)
        --at;
    auto end = at;
    while (end != spans.end() && end->first <= last + 1) {
        first = std::min(first, end->first);
        last = std::max(last, end->second);
        ++end;
    }
    at = spans.erase(at, end);
    spans.insert(at, {first, last});
}

void CallEdits::remove(Spans &spans, int32_t first, int32_t last) {
    Spans kept;
    for (const auto &[from, to] : spans) {
        if (to < first || from > last) {
            kept.emplace_back(from, to);
            continue;
        }
        if (from < first)
            kept.emplace_back(from, first - 1);
        if (to > last)
            kept.emplace_back(last + 1, to);
    }
    spans = std::move(kept);
}

void CallEdits::rowsTouched(int32_t index, const CellRange &range) {
    // A row sized by hand keeps its height whatever its cells hold.
    const auto &known = sheet(index).rows;
    for (int32_t row = range.first.row; row <= range.last.row;) {
        const auto next = known.lower_bound(row);
        if (next != known.end() && next->first == row) {
            ++row;
            continue;
        }
        const int32_t end =
            next == known.end() ? range.last.row : std::min(range.last.row, next->first - 1);
        add(rows_[index], row, end);
        row = end + 1;
    }
}

void CallEdits::text(int32_t index, const CellRange &range, const std::u16string &text) {
    if (!kept_)
        return; // never saved by records
    sheet(index).texts.push_back({areaOf(range), text});
    rowsTouched(index, range);
}

void CallEdits::sized(int32_t index, const CellRange &range, int32_t heightTwips) {
    if (!kept_)
        return; // never saved by records
    add(columns_[index], range.first.column, range.last.column);
    auto &rows = sheet(index).rows;
    if (heightTwips == 0) {
        // Hidden, at a height of its own from before: asked at save.
        for (auto at = rows.lower_bound(range.first.row);
             at != rows.end() && at->first <= range.last.row;)
            at = rows.erase(at);
        add(rows_[index], range.first.row, range.last.row);
        return;
    }
    // The office keeps a row's height in twips and takes ours in 1/100 mm.
    const int32_t hundredths = (heightTwips * 127 + 36) / 72;
    const auto twips = uint16_t(std::lround(double(hundredths) * 72.0 / 127.0));
    remove(rows_[index], range.first.row, range.last.row);
    for (int32_t row = range.first.row; row <= range.last.row; ++row)
        rows[row] = {twips, false, true};
}

void CallEdits::border(int32_t index, const CellRange &range, int32_t weight) {
    if (!kept_)
        return; // never saved by records
    // As the office's export writes each weight: none, hair, thin, medium,
    // thick, in black.
    static const uint8_t styles[] = {0, 7, 1, 2, 5};
    xls::FormatChange change;
    change.area = areaOf(range);
    change.borderStyle = styles[weight];
    change.borderColour = weight == 0 ? uint8_t(0) : uint8_t(8);
    sheet(index).formats.push_back(change);
    rowsTouched(index, range);
}

void CallEdits::alignment(int32_t index, const CellRange &range, bool horizontal, int32_t value) {
    if (!kept_)
        return; // never saved by records
    // 1 centre, 2 left or top, 3 right or bottom.
    static const uint8_t alc[] = {0, 2, 1, 3}, alcV[] = {2, 1, 0, 2};
    xls::FormatChange change;
    change.area = areaOf(range);
    if (horizontal)
        change.horizontal = alc[value];
    else
        change.vertical = alcV[value];
    sheet(index).formats.push_back(change);
    rowsTouched(index, range);
}

void CallEdits::background(int32_t index, const CellRange &range, int32_t red, int32_t green,
                           int32_t blue) {
    if (!kept_)
        return; // never saved by records
    xls::FormatChange change;
    change.area = areaOf(range);
    change.background = xls::Rgb{uint8_t(red), uint8_t(green), uint8_t(blue)};
    // A colour changes no row's height.
    sheet(index).formats.push_back(change);
}

void CallEdits::merge(int32_t index, const CellRange &range, bool merge) {
    if (!kept_)
        return; // never saved by records
    sheet(index).merges.push_back({areaOf(range), merge});
    rowsTouched(index, range);
}

void CallEdits::startOver(xls::Bytes file) {
    opened_ = std::move(file);
    edits_ = {};
    rows_.clear();
    columns_.clear();
}

} // namespace sheetlink
