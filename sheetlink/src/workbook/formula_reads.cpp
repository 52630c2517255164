#include "workbook/formula_reads.h"

#include <map>
#include <optional>

#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/ComplexReference.hpp>
#include <com/sun/star/sheet/FormulaLanguage.hpp>
#include <com/sun/star/sheet/FormulaToken.hpp>
#include <com/sun/star/sheet/NameToken.hpp>
#include <com/sun/star/sheet/ReferenceFlags.hpp>
#include <com/sun/star/sheet/SingleReference.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XFormulaOpCodeMapper.hpp>
#include <com/sun/star/sheet/XFormulaQuery.hpp>
#include <com/sun/star/sheet/XFormulaTokens.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>

using namespace css;
using rtl::OUString;

namespace sheetlink {
namespace {

struct Block {
    int32_t sheet, firstRow, firstColumn, lastRow, lastColumn;
    bool holds(const SheetCell &cell) const {
        return cell.sheet == sheet && firstRow <= cell.row && cell.row <= lastRow &&
               firstColumn <= cell.column && cell.column <= lastColumn;
    }
};

bool meets(int32_t firstRow, int32_t firstColumn, int32_t lastRow, int32_t lastColumn,
           const xls::Area &area) {
    return area.firstRow <= lastRow && firstRow <= area.lastRow && area.firstColumn <= lastColumn &&
           firstColumn <= area.lastColumn;
}

// What a formula reads: its blocks, or nothing where its tokens do not tell.
using Reads = std::optional<std::vector<Block>>;

struct Place {
    int32_t sheet, row, column;
};

// A reference's place, relative ones from the formula's cell; none once
// deleted (it shows #REF!).
std::optional<Place> placeOf(const sheet::SingleReference &at, const SheetCell &from) {
    using namespace sheet::ReferenceFlags;
    if (at.Flags & (COLUMN_DELETED | ROW_DELETED | SHEET_DELETED))
        return std::nullopt;
    return Place{at.Flags & SHEET_RELATIVE ? from.sheet + at.RelativeSheet : at.Sheet,
                 at.Flags & ROW_RELATIVE ? from.row + at.RelativeRow : at.Row,
                 at.Flags & COLUMN_RELATIVE ? from.column + at.RelativeColumn : at.Column};
}

Reads readsOf(const uno::Sequence<sheet::FormulaToken> &tokens, const SheetCell &from,
              const std::vector<sal_Int32> &dynamic) {
    std::vector<Block> blocks;
    for (const auto &token : tokens) {
        for (const sal_Int32 opCode : dynamic)
            if (token.OpCode == opCode)
                return std::nullopt;
        sheet::SingleReference single;
        sheet::ComplexReference complex;
        if (token.Data >>= single) {
            if (const auto at = placeOf(single, from))
                blocks.push_back({at->sheet, at->row, at->column, at->row, at->column});
        } else if (token.Data >>= complex) {
            const auto first = placeOf(complex.Reference1, from);
            const auto last = placeOf(complex.Reference2, from);
            if (!first || !last)
                continue;
            if (first->sheet != last->sheet)
                return std::nullopt; // across sheets: not worth telling apart
            blocks.push_back({first->sheet, std::min(first->row, last->row),
                              std::min(first->column, last->column),
                              std::max(first->row, last->row),
                              std::max(first->column, last->column)});
        } else if (token.Data.getValueType() == cppu::UnoType<sheet::NameToken>::get()) {
            return std::nullopt; // a name stands for references of its own
        }
        // Anything else reads no cell of this workbook: a value, an operator,
        // another file's cell.
    }
    return blocks;
}

// The operation codes of the functions whose references come from values.
std::vector<sal_Int32>
dynamicReferences(const uno::Reference<sheet::XSpreadsheetDocument> &document) {
    const uno::Reference<sheet::XFormulaOpCodeMapper> mapper(
        uno::Reference<lang::XMultiServiceFactory>(document, uno::UNO_QUERY_THROW)
            ->createInstance("com.sun.star.sheet.FormulaOpCodeMapper"),
        uno::UNO_QUERY_THROW);
    const OUString functions[] = {"INDIRECT", "OFFSET"};
    const uno::Sequence<OUString> names(functions, 2);
    std::vector<sal_Int32> codes;
    for (const auto &token : mapper->getMappings(names, sheet::FormulaLanguage::ENGLISH))
        codes.push_back(token.OpCode);
    return codes;
}

bool readsAnEdit(const std::vector<Block> &blocks, const xls::WorkbookEdits &edits) {
    for (const auto &block : blocks) {
        const auto edited = edits.sheets.find(block.sheet);
        if (edited == edits.sheets.end())
            continue;
        for (const auto &fill : edited->second.texts)
            if (meets(block.firstRow, block.firstColumn, block.lastRow, block.lastColumn,
                      fill.area))
                return true;
    }
    return false;
}

// The office's precedents, at any depth, name their cells under the cell's
// own sheet: right for the references of that sheet, which names mostly are.
// Taking an edit of another sheet at the same places for one read would
// rewrite results nobody changed.
bool precedentsMeetAnEdit(const uno::Reference<sheet::XSpreadsheet> &sheet, const SheetCell &cell,
                          const xls::WorkbookEdits &edits) {
    const auto edited = edits.sheets.find(cell.sheet);
    if (edited == edits.sheets.end())
        return false;
    const uno::Reference<sheet::XFormulaQuery> formula(
        sheet->getCellRangeByPosition(cell.column, cell.row, cell.column, cell.row),
        uno::UNO_QUERY_THROW);
    for (const auto &at : formula->queryPrecedents(true)->getRangeAddresses())
        for (const auto &fill : edited->second.texts)
            if (meets(at.StartRow, at.StartColumn, at.EndRow, at.EndColumn, fill.area))
                return true;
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
    const auto dynamic = dynamicReferences(document);
    std::map<SheetCell, std::vector<Block>> told;
    for (const auto &cell : candidates) {
        if (cell.sheet < 0 || size_t(cell.sheet) >= sheets.size())
            continue;
        const auto &sheet = sheets[size_t(cell.sheet)];
        const uno::Reference<sheet::XFormulaTokens> formula(
            sheet->getCellByPosition(cell.column, cell.row), uno::UNO_QUERY_THROW);
        if (auto reads = readsOf(formula->getTokens(), cell, dynamic))
            told.emplace(cell, std::move(*reads));
        else if (precedentsMeetAnEdit(sheet, cell, edits))
            reading.insert(cell);
    }
    // Through one another: a formula that reads another that reads an edit.
    for (bool more = true; more;) {
        more = false;
        for (const auto &[cell, blocks] : told) {
            if (reading.count(cell))
                continue;
            bool reads = readsAnEdit(blocks, edits);
            for (auto other = reading.begin(); !reads && other != reading.end(); ++other)
                for (const auto &block : blocks)
                    reads = reads || block.holds(*other);
            if (reads) {
                reading.insert(cell);
                more = true;
            }
        }
    }
    return reading;
}

} // namespace sheetlink
