#include "cells/fill_strategy.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <com/sun/star/beans/PropertyAttribute.hpp>
#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/FillDateMode.hpp>
#include <com/sun/star/sheet/FillDirection.hpp>
#include <com/sun/star/sheet/FillMode.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/CellAddress.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/CellOrientation.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/text/XText.hpp>
#include <rtl/ustrbuf.hxx>

#include "cells/row_heights.h"
#include "office/call_watchdog.h"

using namespace css;
using rtl::OUString;

namespace sheetlink {
namespace {

// One call moves at most this many cells, so a huge range never needs one
// huge message.
constexpr int64_t kCellsPerTransfer = 1 << 20;

// From this many cells on, copying the first cell costs less than sending
// every cell's text.
constexpr int64_t kCellsWorthCopying = 1024;

// From this many characters in all on, measuring one row costs less than
// the office's measuring of every cell, when it does.
constexpr int64_t kCharactersWorthMeasuringOnce = 1 << 16;

bool worthMeasuringOnce(const CellRange &range, const OUString &text) {
    return range.cellCount() >= kCellsWorthCopying ||
           (range.cellCount() > 1 &&
            range.cellCount() * text.getLength() >= kCharactersWorthMeasuringOnce);
}

// The text in every cell of the range, as the office takes a range's data.
// Every row shares one sequence, and every element the one string.
uno::Sequence<uno::Sequence<uno::Any>> blockOf(const CellRange &range, const OUString &text) {
    const sal_Int32 columns = range.last.column - range.first.column + 1;
    uno::Sequence<uno::Any> row(columns);
    std::fill(row.getArray(), row.getArray() + columns, uno::Any(text));
    uno::Sequence<uno::Sequence<uno::Any>> block(range.last.row - range.first.row + 1);
    std::fill(block.getArray(), block.getArray() + block.getLength(), row);
    return block;
}

void transferText(RangeCursor &cursor, const CellRange &range, const OUString &text) {
    const sal_Int32 columns = range.last.column - range.first.column + 1;
    const int32_t rowsPerTransfer = int32_t(std::max<int64_t>(1, kCellsPerTransfer / columns));
    for (int32_t top = range.first.row; top <= range.last.row; top += rowsPerTransfer) {
        const int32_t bottom = std::min(range.last.row, top + rowsPerTransfer - 1);
        const CellRange part{{range.first.column, top}, {range.last.column, bottom}};
        const auto block = blockOf(part, text);
        if (part == range) {
            cursor.data(range)->setDataArray(block);
        } else {
            cursor.moveTo(part);
            cursor.cursorData()->setDataArray(block);
        }
    }
}

// Copying the first cell over the range also copies its format and leaves
// the notes in the range, where a fill sets the text alone and clears the
// notes: the two agree only where every cell has the one format and none a
// note.
bool copyingFills(RangeCursor &cursor, const CellRange &range) {
    cursor.moveTo(range);
    return cursor.formats()->getUniqueCellFormatRanges()->getCount() == 1 &&
           cursor.query()->queryContentCells(sheet::CellFlags::ANNOTATION)->getCount() == 0;
}

// The parts of the range in hidden rows (filtered, collapsed ones too) and
// in hidden columns: whole rows of it and whole columns of it. Null when
// every cell of it is hidden.
std::optional<std::vector<CellRange>> hiddenParts(RangeCursor &cursor, const CellRange &range) {
    cursor.moveTo(range);
    const auto visible = cursor.query()->queryVisibleCells()->getRangeAddresses();
    if (visible.getLength() == 0)
        return std::nullopt;
    std::vector<LineSpan> rows, columns;
    for (const auto &at : visible) {
        rows.emplace_back(at.StartRow, at.EndRow);
        columns.emplace_back(at.StartColumn, at.EndColumn);
    }
    std::vector<CellRange> parts;
    for (const auto &[top, bottom] : uncovered(range.first.row, range.last.row, rows))
        parts.push_back({{range.first.column, top}, {range.last.column, bottom}});
    for (const auto &[left, right] : uncovered(range.first.column, range.last.column, columns))
        parts.push_back({{left, range.first.row}, {right, range.last.row}});
    return parts;
}

// Sending these many parts of a range apart costs more than sending it whole.
constexpr size_t kMostHiddenPartsSent = 32;

// The office copies a cell's text as it is: no series, no number read into
// it. Its series passes over hidden rows and columns, so those get the text
// by themselves.
void copyFirstCell(RangeCursor &cursor, const CellRange &range, const OUString &text) {
    const auto hidden = hiddenParts(cursor, range);
    if (!hidden || hidden->size() > kMostHiddenPartsSent) {
        transferText(cursor, range, text);
        return;
    }
    const CellAddress first = range.first;
    const uno::Any value(text);
    const uno::Sequence<uno::Any> only(&value, 1);
    cursor.data({first, first})->setDataArray(uno::Sequence<uno::Sequence<uno::Any>>(&only, 1));
    // Along the first row, then down: the office measures the rows' heights
    // after each copy, so the second pass is the only one over every row.
    if (range.last.column > first.column)
        cursor.series({first, {range.last.column, first.row}})
            ->fillSeries(sheet::FillDirection_TO_RIGHT, sheet::FillMode_SIMPLE,
                         sheet::FillDateMode_FILL_DATE_DAY, 0, 0);
    if (range.last.row > first.row)
        cursor.series(range)->fillSeries(sheet::FillDirection_TO_BOTTOM, sheet::FillMode_SIMPLE,
                                         sheet::FillDateMode_FILL_DATE_DAY, 0, 0);
    for (const auto &part : *hidden)
        transferText(cursor, part, text);
}

constexpr sal_Int32 kContents = sheet::CellFlags::VALUE | sheet::CellFlags::DATETIME |
                                sheet::CellFlags::STRING | sheet::CellFlags::FORMULA;

// A conditional format in the rows of the range, beside it too: one whose
// formula looks into the range may change with the text, and the office
// gives each row the height of what it then shows; an empty cell's too.
// The office measures those rows as it would: nobody can know better.
bool conditionalFormatInRows(RangeCursor &cursor, const CellRange &range) {
    cursor.moveTo({{0, range.first.row}, {cursor.lastColumnInUse(), range.last.row}});
    return cursor.cursorStates()->getPropertyState("ConditionalFormat") !=
           beans::PropertyState_DEFAULT_VALUE;
}

bool breaksLines(RangeCursor &cursor, const CellRange &range) {
    cursor.moveTo(range);
    bool wrapped = false;
    cursor.cursorProperties()->getPropertyValue("IsTextWrapped") >>= wrapped;
    return wrapped || mayBeJustifiedAsBlock(cursor, range);
}

// What the cells beside the range in its rows (the rest of each row) may
// add to the rows' heights. An empty cell adds what its format gives it.
struct Beside {
    std::vector<table::CellRangeAddress> contents; // within the range's rows
    // True when no row of the range can be lower beside it than a row with
    // nothing beside it: the formats there change from column to column
    // only, and of every format a column is empty all along, so every row
    // gets at least what the tallest empty format gives it. A height that
    // a row with nothing beside shows is then no less than what the office
    // would give any row.
    bool cannotHideAHeight = false;
};

// Whether a short text on one line in the range's format is as high as any
// other of the same scripts: not when the format breaks lines, turns the
// text or stacks its characters, as then its length counts.
bool heightFollowsScripts(RangeCursor &cursor, const CellRange &range) {
    if (breaksLines(cursor, range))
        return false;
    sal_Int32 angle = 0;
    table::CellOrientation orientation = table::CellOrientation_STANDARD;
    cursor.cursorProperties()->getPropertyValue("RotateAngle") >>= angle;
    cursor.cursorProperties()->getPropertyValue("Orientation") >>= orientation;
    return angle == 0 && orientation == table::CellOrientation_STANDARD;
}

// What the height the office gives a short text on one line depends on
// besides the format: the fonts of its scripts, not its characters. Narrower
// classes stand for scripts here: ASCII letters and digits, Hangul
// syllables, and every other character one of its own. Nothing for a text
// of several lines or a long one.
std::set<sal_Unicode> scriptsOf(const OUString &text) {
    constexpr sal_Int32 kShortText = 64;
    std::set<sal_Unicode> classes;
    if (text.getLength() > kShortText || text.indexOf('\n') >= 0)
        return classes;
    for (sal_Int32 i = 0; i < text.getLength(); ++i) {
        const sal_Unicode c = text[i];
        const bool latin = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
        const bool hangul = c >= 0xAC00 && c <= 0xD7A3;
        classes.insert(latin ? sal_Unicode('a') : hangul ? sal_Unicode(0xAC00) : c);
    }
    return classes;
}

// Whether a column from `from` to `to` holds nothing; `covered` are the
// column spans of contents, sorted.
bool anEmptyColumn(int32_t from, int32_t to,
                   const std::vector<std::pair<int32_t, int32_t>> &covered) {
    for (const auto &[first, last] : covered) {
        if (last < from)
            continue;
        if (first > from)
            break;
        from = last + 1;
    }
    return from <= to;
}

Beside whatIsBeside(RangeCursor &cursor, const CellRange &range) {
    const int32_t lastColumn = cursor.lastColumnInUse();
    std::vector<uno::Reference<table::XCellRange>> parts; // left of it, right of it
    if (range.first.column > 0)
        parts.push_back(cursor.sheet()->getCellRangeByPosition(
            0, range.first.row, range.first.column - 1, range.last.row));
    if (range.last.column < lastColumn)
        parts.push_back(cursor.sheet()->getCellRangeByPosition(
            range.last.column + 1, range.first.row, lastColumn, range.last.row));
    Beside beside;
    std::vector<uno::Reference<container::XIndexAccess>> formats;
    std::vector<std::pair<int32_t, int32_t>> covered; // columns with content
    for (const auto &part : parts) {
        const auto contents = uno::Reference<sheet::XCellRangesQuery>(part, uno::UNO_QUERY_THROW)
                                  ->queryContentCells(kContents)
                                  ->getRangeAddresses();
        for (const auto &at : contents) {
            beside.contents.push_back(at);
            covered.emplace_back(at.StartColumn, at.EndColumn);
        }
        formats.push_back(
            uno::Reference<sheet::XUniqueCellFormatRangesSupplier>(part, uno::UNO_QUERY_THROW)
                ->getUniqueCellFormatRanges());
    }
    std::sort(covered.begin(), covered.end());
    for (const auto &groups : formats)
        for (sal_Int32 i = 0, count = groups->getCount(); i < count; ++i) {
            bool emptyHere = false;
            for (const auto &at : uno::Reference<sheet::XSheetCellRanges>(groups->getByIndex(i),
                                                                          uno::UNO_QUERY_THROW)
                                      ->getRangeAddresses()) {
                if (at.StartRow != range.first.row || at.EndRow != range.last.row)
                    return beside; // the formats change from row to row
                emptyHere = emptyHere || anEmptyColumn(at.StartColumn, at.EndColumn, covered);
            }
            if (!emptyHere)
                return beside;
        }
    beside.cannotHideAHeight = true;
    return beside;
}

struct CheckRow {
    int32_t index;
    uno::Reference<beans::XPropertySet> properties;
    bool nothingBeside;
};

// A row of the range that the office measures (shown, not sized by hand),
// if it can be one with nothing beside it; a few rows are tried.
std::optional<CheckRow> checkRow(RangeCursor &cursor, const CellRange &range,
                                 const Beside &beside) {
    constexpr int kMostRowsTried = 4;
    std::optional<CheckRow> found;
    int tried = 0;
    for (int32_t row = range.first.row; row <= range.last.row && tried < kMostRowsTried; ++row) {
        const auto holding =
            std::find_if(beside.contents.begin(), beside.contents.end(),
                         [&](const auto &at) { return at.StartRow <= row && row <= at.EndRow; });
        if (found && holding != beside.contents.end()) {
            row = holding->EndRow;
            continue;
        }
        ++tried;
        auto properties = cursor.row(row);
        bool shown = false, measured = false;
        properties->getPropertyValue("IsVisible") >>= shown;
        properties->getPropertyValue("OptimalHeight") >>= measured;
        if (shown && measured) {
            found = CheckRow{row, properties, holding == beside.contents.end()};
            if (found->nothingBeside)
                break;
        }
    }
    return found;
}

// Sets every cell of the range to the text.
void setEveryCell(RangeCursor &cursor, const CellRange &range, const OUString &text) {
    cursor.data(range)->setDataArray(blockOf(range, text));
}

// Whether the office measures the text quickly in every cell of the range,
// from its format alone: one line of ASCII, neither wrapped nor turned.
bool measuredQuickly(RangeCursor &cursor, const CellRange &range, const OUString &text) {
    for (sal_Int32 i = 0; i < text.getLength(); ++i)
        if (text[i] < 0x20 || text[i] > 0x7e)
            return false;
    return heightFollowsScripts(cursor, range);
}

// The text every cell of a large range holds, when they all hold the one
// text and no note, and the office would measure it slowly.
std::optional<OUString> oneTextThroughout(RangeCursor &cursor, const CellRange &range) {
    if (range.cellCount() < kCellsWorthCopying)
        return std::nullopt;
    const auto first = cursor.sheet()->getCellByPosition(range.first.column, range.first.row);
    if (first->getType() != table::CellContentType_TEXT)
        return std::nullopt;
    // A text the office measures quickly it may as well measure in every
    // cell: no need to know whether the others hold it too.
    OUString text = uno::Reference<text::XText>(first, uno::UNO_QUERY_THROW)->getString();
    if (measuredQuickly(cursor, range, text))
        return std::nullopt;
    const table::CellAddress compared{0, range.first.column, range.first.row};
    cursor.moveTo(range);
    if (cursor.query()->queryRowDifferences(compared)->getCount() > 0 ||
        cursor.query()->queryContentCells(sheet::CellFlags::ANNOTATION)->getCount() > 0)
        return std::nullopt;
    cursor.moveTo({range.first, {range.first.column, range.last.row}});
    if (cursor.query()->queryColumnDifferences(compared)->getCount() > 0)
        return std::nullopt;
    return text;
}

// After an unmerge the first cell keeps a mark of the merge in its format
// that shows nowhere. True when nothing else sets a format in the range
// apart: copying the first cell's then copies nothing that shows.
bool formatsAlikeButForTheMerge(RangeCursor &cursor, const CellRange &range) {
    cursor.moveTo(range);
    const auto formats = cursor.formats()->getUniqueCellFormatRanges();
    if (formats->getCount() != 2)
        return formats->getCount() == 1;
    // A cell of each format stands for it.
    uno::Reference<beans::XPropertySet> cells[2];
    for (sal_Int32 i = 0; i < 2; ++i) {
        const auto at =
            uno::Reference<sheet::XSheetCellRanges>(formats->getByIndex(i), uno::UNO_QUERY_THROW)
                ->getRangeAddresses();
        const bool firstAlone = at.getLength() == 1 && at[0].StartColumn == at[0].EndColumn &&
                                at[0].StartRow == at[0].EndRow &&
                                at[0].StartColumn == range.first.column &&
                                at[0].StartRow == range.first.row;
        cells[firstAlone ? 0 : 1].set(
            cursor.sheet()->getCellByPosition(at[0].StartColumn, at[0].StartRow),
            uno::UNO_QUERY_THROW);
    }
    if (!cells[0].is() || !cells[1].is())
        return false; // the first cell's format is not the one apart
    // What can be set, but the identity of the format itself.
    std::vector<OUString> settable;
    for (const auto &property : cells[0]->getPropertySetInfo()->getProperties())
        if (!(property.Attributes & beans::PropertyAttribute::READONLY) &&
            property.Name != "FormatID")
            settable.push_back(property.Name);
    const uno::Sequence<OUString> names(settable.data(), sal_Int32(settable.size()));
    uno::Sequence<uno::Any> values[2];
    uno::Sequence<beans::PropertyState> states[2];
    for (int i = 0; i < 2; ++i) {
        values[i] = uno::Reference<beans::XMultiPropertySet>(cells[i], uno::UNO_QUERY_THROW)
                        ->getPropertyValues(names);
        states[i] = uno::Reference<beans::XPropertyState>(cells[i], uno::UNO_QUERY_THROW)
                        ->getPropertyStates(names);
    }
    for (sal_Int32 i = 0; i < names.getLength(); ++i) {
        // Objects (conditional formats, validation) compare by their states.
        const bool object = values[0][i].getValueTypeClass() == uno::TypeClass_INTERFACE;
        if (states[0][i] != states[1][i] ||
            (object ? states[0][i] != beans::PropertyState_DEFAULT_VALUE
                    : values[0][i] != values[1][i]))
            return false;
    }
    return true;
}

// `unit` on `count` lines.
OUString linesOf(const OUString &unit, sal_Int32 count) {
    rtl::OUStringBuffer lines(unit);
    for (sal_Int32 i = 1; i < count; ++i)
        lines.append('\n').append(unit);
    return lines.makeStringAndClear();
}

// A text the office measures far more quickly than a long `text` and that
// it makes exactly `height` high, as it makes `text`: lines of its first
// few characters, as many as that height takes. `heightOf` measures one.
std::optional<OUString> quickLookAlike(const OUString &text, sal_Int32 height,
                                       const std::function<sal_Int32(const OUString &)> &heightOf) {
    constexpr sal_Int32 kLongText = 64, kMostLines = 1000;
    if (text.getLength() <= kLongText)
        return std::nullopt; // measured about as quickly as anything
    const sal_Int32 firstLine = text.indexOf('\n') < 0 ? text.getLength() : text.indexOf('\n');
    for (const sal_Int32 length : {4, 16}) {
        const OUString unit = text.copy(0, std::min(length, firstLine));
        if (heightOf(unit) == height)
            return unit;
        // Lines of one text are about equally high; a little rounding each.
        const sal_Int32 two = heightOf(linesOf(unit, 2)), step = heightOf(linesOf(unit, 3)) - two;
        if (step <= 0 || height < two)
            continue;
        const sal_Int32 count = 2 + (height - two + step / 2) / step;
        for (const sal_Int32 lines : {count, count - 1, count + 1})
            if (lines >= 2 && lines <= kMostLines && heightOf(linesOf(unit, lines)) == height)
                return linesOf(unit, lines);
    }
    return std::nullopt;
}

// After the office measured every row of a fill of `text` (what stands
// beside may be as high as anything), each row keeps its height for a refill
// of the same scripts: every cell of the range then needs what it needed.
// Not where a formula in those rows may show something else after it.
void rememberMeasuredByTheOffice(RangeCursor &cursor, const CellRange &range,
                                 const OUString &text) {
    if (cursor.othersMayEdit())
        return;
    auto scripts = scriptsOf(text);
    if (scripts.empty() || !heightFollowsScripts(cursor, range))
        return;
    cursor.moveTo({{0, range.first.row}, {cursor.lastColumnInUse(), range.last.row}});
    if (cursor.query()->queryContentCells(sheet::CellFlags::FORMULA)->getCount() > 0)
        return;
    cursor.measuredRows() = RangeCursor::MeasuredRows{range, -1, {}, 0, std::move(scripts)};
}

// The office gives every row the height of its tallest cell. It measures a
// text of one script quickly, from its format, but one that mixes scripts
// or breaks lines cell by cell, at 50 µs to half a second a cell. When every
// cell of the range gets one text in one format, all of them need the same
// height, so one row of the range is enough to learn how the text measures:
//  - no higher than an empty cell of the format: the range is emptied with
//    row heights kept, then filled with them held;
//  - higher: one column of it is filled with row heights kept, so that the
//    office measures one cell a row (of a text as high and quicker to
//    measure, for a long one), then the range with them held.
// Anything else is left to the office's own measuring of every cell.
void fillMeasuringOnce(RangeCursor &cursor, const CellRange &range, const OUString &text) {
    if (conditionalFormatInRows(cursor, range)) {
        copyFirstCell(cursor, range, text);
        return;
    }
    const auto empty = [&](const CellRange &cells) {
        cursor.moveTo(cells);
        cursor.operation()->clearContents(kContents);
    };
    if (text.isEmpty()) {
        empty(range); // emptied is filled
        return;
    }
    // Emptying makes the office measure every row again, what stands beside
    // too (a row it never measured may be at another height): only where
    // the rows must show what the fill leaves them. A text copied with the
    // heights kept up needs none.
    const Beside beside = whatIsBeside(cursor, range);
    const auto check = checkRow(cursor, range, beside);
    if (!check) {
        copyFirstCell(cursor, range, text);
        rememberMeasuredByTheOffice(cursor, range, text);
        return;
    }
    const CellRange firstCell{{range.first.column, check->index},
                              {range.first.column, check->index}};
    const CellRange wholeRow{firstCell.first, {range.last.column, check->index}};
    empty(wholeRow);
    const auto height = [&] {
        sal_Int32 hundredthsOfMillimetre = 0;
        check->properties->getPropertyValue("Height") >>= hundredthsOfMillimetre;
        return hundredthsOfMillimetre;
    };
    const auto heightWith = [&](const CellRange &cells, const OUString &content) {
        setEveryCell(cursor, cells, content);
        return height();
    };
    const sal_Int32 emptyHeight = height();
    const auto remember = [&](sal_Int32 rowsHeight) {
        if (cursor.othersMayEdit())
            return;
        auto scripts = scriptsOf(text);
        if (!scripts.empty() && !heightFollowsScripts(cursor, range))
            scripts.clear();
        cursor.measuredRows() = {range, check->index, check->properties, rowsHeight,
                                 std::move(scripts)};
    };
    // One cell among empty ones shows only a text higher than they are;
    // the whole row also one that is lower.
    const sal_Int32 alone = heightWith(firstCell, text);
    if (alone > emptyHeight) {
        if (breaksLines(cursor, range)) { // then each column's width counts
            copyFirstCell(cursor, range, text);
            return;
        }
        const auto lookAlike = quickLookAlike(
            text, alone, [&](const OUString &content) { return heightWith(firstCell, content); });
        const CellRange firstColumn{range.first, {range.first.column, range.last.row}};
        if (!(firstColumn == range))
            empty(range); // the rows then show the column measured alone
        copyFirstCell(cursor, firstColumn, lookAlike.value_or(text));
        if (lookAlike || !(firstColumn == range)) {
            const RowHeightsHeld held(cursor, true);
            copyFirstCell(cursor, range, text);
        }
        remember(alone);
        return;
    }
    const sal_Int32 inTheRow = wholeRow == firstCell ? alone : heightWith(wholeRow, text);
    if (inTheRow == emptyHeight && check->nothingBeside && beside.cannotHideAHeight) {
        empty(range); // the rows keep the heights it leaves them
        {
            const RowHeightsHeld held(cursor, true);
            copyFirstCell(cursor, range, text);
        }
        remember(emptyHeight);
        return;
    }
    copyFirstCell(cursor, range, text);
    rememberMeasuredByTheOffice(cursor, range, text);
}

// Fills the range of the fill measured last, when nothing has changed on the
// sheet since, as long as the text makes the row measured as high as the
// rows are already (after a fill the office measured, as long as it is of
// the same scripts): then no row changes, and the office need not measure
// them. False when it does not, the row then holding the text.
bool fillAsMeasured(RangeCursor &cursor, RangeCursor::MeasuredRows &measured,
                    const OUString &text) {
    // A text of the scripts measured needs not even that row.
    auto scripts = scriptsOf(text);
    if (scripts.empty() || scripts != measured.scripts) {
        if (!measured.rowProperties.is())
            return false; // no row stands for the others
        setEveryCell(cursor,
                     {{measured.range.first.column, measured.row},
                      {measured.range.last.column, measured.row}},
                     text);
        sal_Int32 height = 0;
        measured.rowProperties->getPropertyValue("Height") >>= height;
        if (height != measured.height)
            return false;
        // As high as those measured; none where the format makes length count.
        if (!measured.scripts.empty() && !scripts.empty())
            measured.scripts = std::move(scripts);
    }
    const RowHeightsHeld held(cursor, true);
    copyFirstCell(cursor, measured.range, text);
    return true;
}

} // namespace

void fill(RangeCursor &cursor, const CellRange &range, const OUString &text) {
    auto measured = cursor.takeMeasuredBeforeChange();
    if (measured && measured->range == range && fillAsMeasured(cursor, *measured, text)) {
        cursor.measuredRows() = measured;
        return;
    }
    if (worthMeasuringOnce(range, text) && copyingFills(cursor, range))
        fillMeasuringOnce(cursor, range, text);
    else
        transferText(cursor, range, text);
}

void unmergeMeasuringOnce(RangeCursor &cursor, const CellRange &range) {
    // The covered cells show again, and the office measures every one; when
    // they all hold the text of the first, as after a fill, it is measured
    // once, as a fill's is.
    const auto text = oneTextThroughout(cursor, range);
    if (!text) {
        cursor.mergeable(range)->merge(false);
        return;
    }
    CallWatchdog::allowForCells(range.cellCount(), text->getLength());
    bool alike = false;
    {
        const RowHeightsHeld held(cursor, true);
        cursor.mergeable(range)->merge(false);
        alike = formatsAlikeButForTheMerge(cursor, range);
    }
    if (alike) // the fill copies the first cell's format, which shows as the others'
        fillMeasuringOnce(cursor, range, *text);
    else
        transferText(cursor, range, *text); // the office measures every cell
}

} // namespace sheetlink
