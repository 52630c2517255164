#include "workbook/formula_reads.h"

#include <algorithm>
#include <deque>
#include <future>
#include <map>
#include <optional>

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/ComplexReference.hpp>
#include <com/sun/star/sheet/ExternalReference.hpp>
#include <com/sun/star/sheet/FormulaLanguage.hpp>
#include <com/sun/star/sheet/FormulaToken.hpp>
#include <com/sun/star/sheet/NameToken.hpp>
#include <com/sun/star/sheet/ReferenceFlags.hpp>
#include <com/sun/star/sheet/SingleReference.hpp>
#include <com/sun/star/sheet/XFormulaOpCodeMapper.hpp>
#include <com/sun/star/sheet/XFormulaTokens.hpp>

using namespace css;
using rtl::OUString;

namespace sheetlink {
namespace {

struct Block {
    int32_t sheet, firstRow, firstColumn, lastRow, lastColumn;
    bool meets(const xls::Area &area) const {
        return area.firstRow <= lastRow && firstRow <= area.lastRow &&
               area.firstColumn <= lastColumn && firstColumn <= area.lastColumn;
    }
};

// What a formula reads: its blocks, or anything (a reference made from a
// value, a kind of token not known here).
struct Reads {
    std::vector<Block> blocks;
    bool anything = false;
};

struct Place {
    int32_t sheet, row, column;
};

// A reference's place, relative parts from the formula's cell (a name's
// too: the office keeps them as offsets from where it is used); none once
// deleted (it shows #REF!).
std::optional<Place> placeOf(const sheet::SingleReference &at, const SheetCell &from) {
    using namespace sheet::ReferenceFlags;
    if (at.Flags & (COLUMN_DELETED | ROW_DELETED | SHEET_DELETED))
        return std::nullopt;
    return Place{at.Flags & SHEET_RELATIVE ? from.sheet + at.RelativeSheet : at.Sheet,
                 at.Flags & ROW_RELATIVE ? from.row + at.RelativeRow : at.Row,
                 at.Flags & COLUMN_RELATIVE ? from.column + at.RelativeColumn : at.Column};
}

class FormulaReader {
public:
    FormulaReader(const uno::Reference<sheet::XSpreadsheetDocument> &document,
                  const std::vector<uno::Reference<sheet::XSpreadsheet>> &sheets)
        : document_(document), sheets_(sheets) {
        const uno::Reference<sheet::XFormulaOpCodeMapper> mapper(
            uno::Reference<lang::XMultiServiceFactory>(document, uno::UNO_QUERY_THROW)
                ->createInstance("com.sun.star.sheet.FormulaOpCodeMapper"),
            uno::UNO_QUERY_THROW);
        const OUString names[] = {"INDIRECT", "OFFSET", ":"};
        const auto codes =
            mapper->getMappings(uno::Sequence<OUString>(names, 3), sheet::FormulaLanguage::ENGLISH);
        for (sal_Int32 i = 0; i < codes.getLength(); ++i)
            (i < 2 ? fromValues_ : rangeOperator_).push_back(codes[i].OpCode);
    }

    uno::Sequence<sheet::FormulaToken> tokensOf(const SheetCell &cell) const {
        return uno::Reference<sheet::XFormulaTokens>(
                   sheets_[size_t(cell.sheet)]->getCellByPosition(cell.column, cell.row),
                   uno::UNO_QUERY_THROW)
            ->getTokens();
    }

    Reads readsOf(const SheetCell &cell, const uno::Sequence<sheet::FormulaToken> &tokens) {
        Reads reads;
        add(reads, tokens, cell, 0);
        return reads;
    }

private:
    // Whether a token's data names no cell of this workbook: a value, an
    // inline array, another file's cell.
    static bool readsNoCell(const uno::Any &data) {
        switch (data.getValueTypeClass()) {
        case uno::TypeClass_STRUCT:
        case uno::TypeClass_EXCEPTION:
        case uno::TypeClass_INTERFACE:
        case uno::TypeClass_ANY:
            return data.getValueType() == cppu::UnoType<sheet::ExternalReference>::get();
        default:
            return true; // a number (spaces are counted), a text, an array
        }
    }

    static bool among(sal_Int32 code, const std::vector<sal_Int32> &codes) {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }

    void add(Reads &reads, const uno::Sequence<sheet::FormulaToken> &tokens, const SheetCell &from,
             int depth) {
        constexpr int kDeepestName = 16;
        const size_t firstBlock = reads.blocks.size();
        bool range = false;
        for (const auto &token : tokens) {
            if (among(token.OpCode, fromValues_))
                reads.anything = true;
            range = range || among(token.OpCode, rangeOperator_);
            sheet::SingleReference single;
            sheet::ComplexReference complex;
            sheet::NameToken name;
            if (token.Data >>= single) {
                if (const auto at = placeOf(single, from))
                    reads.blocks.push_back({at->sheet, at->row, at->column, at->row, at->column});
            } else if (token.Data >>= complex) {
                const auto first = placeOf(complex.Reference1, from);
                const auto last = placeOf(complex.Reference2, from);
                if (!first || !last)
                    continue;
                // Across sheets: the same cells of each sheet between.
                for (int32_t s = std::min(first->sheet, last->sheet);
                     s <= std::max(first->sheet, last->sheet); ++s)
                    reads.blocks.push_back(
                        {s, std::min(first->row, last->row), std::min(first->column, last->column),
                         std::max(first->row, last->row), std::max(first->column, last->column)});
            } else if (token.Data >>= name) {
                const auto *named = nameTokens(name);
                if (!named || depth >= kDeepestName)
                    reads.anything = true;
                else
                    add(reads, *named, from, depth + 1);
            } else if (!readsNoCell(token.Data)) {
                reads.anything = true; // a kind of reference not known here
            }
        }
        // A range made of two references takes in the cells between them:
        // every cell between all of its references, on every sheet between,
        // stands for it.
        if (!range || firstBlock == reads.blocks.size())
            return;
        Block span = reads.blocks[firstBlock];
        int32_t lastSheet = span.sheet;
        for (size_t i = firstBlock; i < reads.blocks.size(); ++i) {
            const Block &b = reads.blocks[i];
            span.sheet = std::min(span.sheet, b.sheet);
            lastSheet = std::max(lastSheet, b.sheet);
            span.firstRow = std::min(span.firstRow, b.firstRow);
            span.firstColumn = std::min(span.firstColumn, b.firstColumn);
            span.lastRow = std::max(span.lastRow, b.lastRow);
            span.lastColumn = std::max(span.lastColumn, b.lastColumn);
        }
        for (int32_t s = span.sheet; s <= lastSheet; ++s) {
            Block each = span;
            each.sheet = s;
            reads.blocks.push_back(each);
        }
    }

    // A name's tokens: the workbook's (sheet -1) or a sheet's own.
    const uno::Sequence<sheet::FormulaToken> *nameTokens(const sheet::NameToken &name) {
        const int32_t owner = name.Sheet < 0 ? -1 : name.Sheet;
        if (owner >= 0 && size_t(owner) >= sheets_.size())
            return nullptr;
        if (!names_.count(owner)) {
            auto &known = names_[owner];
            uno::Reference<beans::XPropertySet> holder =
                owner < 0 ? uno::Reference<beans::XPropertySet>(document_, uno::UNO_QUERY_THROW)
                          : uno::Reference<beans::XPropertySet>(sheets_[size_t(owner)],
                                                                uno::UNO_QUERY_THROW);
            const uno::Reference<container::XIndexAccess> all(
                holder->getPropertyValue("NamedRanges"), uno::UNO_QUERY_THROW);
            for (sal_Int32 i = 0, count = all->getCount(); i < count; ++i) {
                const uno::Reference<beans::XPropertySet> each(all->getByIndex(i),
                                                               uno::UNO_QUERY_THROW);
                sal_Int32 index = -1;
                each->getPropertyValue("TokenIndex") >>= index;
                known[index] =
                    uno::Reference<sheet::XFormulaTokens>(each, uno::UNO_QUERY_THROW)->getTokens();
            }
        }
        const auto &known = names_[owner];
        const auto found = known.find(name.Index);
        return found == known.end() ? nullptr : &found->second;
    }

    uno::Reference<sheet::XSpreadsheetDocument> document_;
    const std::vector<uno::Reference<sheet::XSpreadsheet>> &sheets_;
    std::vector<sal_Int32> fromValues_, rangeOperator_;
    // By the sheet that holds them, -1 for the workbook's, then token index.
    std::map<int32_t, std::map<sal_Int32, uno::Sequence<sheet::FormulaToken>>> names_;
};

bool readsAnEdit(const Reads &reads, const xls::WorkbookEdits &edits) {
    if (reads.anything)
        return true;
    for (const auto &block : reads.blocks) {
        const auto edited = edits.sheets.find(block.sheet);
        if (edited == edits.sheets.end())
            continue;
        for (const auto &fill : edited->second.texts)
            if (block.meets(fill.area))
                return true;
    }
    return false;
}

} // namespace

std::set<SheetCell>
formulasReadingEdits(const uno::Reference<sheet::XSpreadsheetDocument> &document,
                     const std::vector<uno::Reference<sheet::XSpreadsheet>> &sheets,
                     const std::vector<SheetCell> &candidates, const xls::WorkbookEdits &edits) {
    std::set<SheetCell> reading;
    if (candidates.empty())
        return reading;
    FormulaReader formulas(document, sheets);
    std::vector<SheetCell> cells;
    for (const auto &cell : candidates)
        if (cell.sheet >= 0 && size_t(cell.sheet) < sheets.size())
            cells.push_back(cell);
    // Each formula's tokens are three round trips: asked from several
    // threads at once, the office answers the next while one is on its way
    // (or, where no thread can be started, one after the other).
    std::vector<uno::Sequence<sheet::FormulaToken>> tokens(cells.size());
    const size_t threads = std::min<size_t>(16, cells.size());
    std::vector<std::future<void>> askers;
    for (size_t t = 0; t < threads; ++t)
        askers.push_back(std::async(std::launch::async | std::launch::deferred, [&, t] {
            for (size_t i = t; i < cells.size(); i += threads)
                tokens[i] = formulas.tokensOf(cells[i]);
        }));
    for (auto &asker : askers)
        asker.get(); // the first failure, after all have ended
    std::vector<Reads> reads;
    for (size_t i = 0; i < cells.size(); ++i)
        reads.push_back(formulas.readsOf(cells[i], tokens[i]));
    // Which candidates each reads, found through the candidates in order.
    std::vector<size_t> order(cells.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cells[a] < cells[b]; });
    std::vector<std::vector<size_t>> readBy(cells.size());
    for (size_t reader = 0; reader < cells.size(); ++reader)
        for (const auto &block : reads[reader].blocks) {
            auto at = std::lower_bound(order.begin(), order.end(),
                                       SheetCell{block.sheet, block.firstRow, 0},
                                       [&](size_t a, const SheetCell &b) { return cells[a] < b; });
            for (; at != order.end() && cells[*at].sheet == block.sheet &&
                   cells[*at].row <= block.lastRow;
                 ++at)
                if (cells[*at].column >= block.firstColumn && cells[*at].column <= block.lastColumn)
                    readBy[*at].push_back(reader);
        }
    // From those that read an edit, through those that read them.
    std::vector<bool> marked(cells.size());
    std::deque<size_t> next;
    for (size_t i = 0; i < cells.size(); ++i)
        if (readsAnEdit(reads[i], edits)) {
            marked[i] = true;
            next.push_back(i);
        }
    while (!next.empty()) {
        const size_t read = next.front();
        next.pop_front();
        reading.insert(cells[read]);
        for (const size_t by : readBy[read])
            if (!marked[by]) {
                marked[by] = true;
                next.push_back(by);
            }
    }
    return reading;
}

} // namespace sheetlink
