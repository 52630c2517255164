// One edited worksheet's substream written again: its cell blocks that the
// edits touch rebuilt (ROW, cells, DBCELL), every other record as it was, and
// COLINFO, MERGEDCELLS, DIMENSIONS and INDEX made right.
#pragma once

#include "xls/biff_stream.h"
#include "xls/cell_formats.h"
#include "xls/edits.h"
#include "xls/formula_results.h"
#include "xls/record_writer.h"
#include "xls/shared_strings.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sheetlink::xls {

class SheetWriter {
public:
    // Reads the sheet's records; throws Unsupported where the edits cannot
    // be written exactly.
    SheetWriter(const BiffStream &stream, const Substream &sheet, const SheetEdits &edits,
                CellFormats &formats, SharedStrings &strings, std::vector<std::string> &notes);
    // Makes the strings and formats the edits need (before the globals go).
    void prepare();
    void write(RecordWriter &writer);

private:
    struct Block {
        size_t first = 0, last = 0; // record indexes, inclusive
        int32_t firstRow = 65536, lastRow = -1;
        bool hasDbCell = false;
        bool touched = false;
        std::vector<uint16_t> newRows; // rows of no record that the edits fill
    };
    enum class Kind : uint8_t { None, Record, Part, Label, Blank };
    struct Slot {
        Kind kind = Kind::None;
        uint16_t xf = 0;
        uint16_t part = 0;
        uint32_t record = 0; // a cell record, or the text fill of a Label
    };
    // A row's 256 cells; those outside [first, end) are all empty, so that a
    // row is cleared and read over the columns it uses alone.
    struct Row {
        std::array<Slot, 256> slots;
        uint16_t first = 0, end = 256;
        Slot &operator[](size_t column) { return slots[column]; }
        const Slot &operator[](size_t column) const { return slots[column]; }
    };
    struct RowCells {
        int32_t rowRecord = -1;
        std::vector<uint32_t> cells; // cell records, each with what follows it
    };

    void readRecords();
    void checkEdits() const;
    void planColumns();
    uint16_t defaultXf(const RowCells *cells, uint16_t column) const;
    // The row's cells after the edits; counts string references if asked.
    void buildRow(uint16_t row, const RowCells *cells, Row &slots, bool counting);
    uint8_t colourFor(size_t format); // taken when a cell shows it
    size_t attachedEnd(size_t cell) const;
    std::vector<uint8_t> rowRecord(uint16_t row, const RowCells *cells, const Row *slots) const;
    void writeSlots(RecordWriter &writer, uint16_t row, const Row &slots);
    void writeGroup(RecordWriter &writer, const std::vector<uint16_t> &rows);
    void writeRegion(RecordWriter &writer);
    size_t dbCellCount() const;
    bool columnsChanged() const;
    void writeColumns(RecordWriter &writer);
    void writeMerges(RecordWriter &writer);
    void dropFilledLinks();
    void planFormulaResults();

    const BiffStream &stream_;
    Substream sheet_;
    const SheetEdits &edits_;
    CellFormats &formats_;
    SharedStrings &strings_;
    std::vector<std::string> &notes_;

    std::vector<Block> blocks_;
    size_t regionFirst_ = 0, regionLast_ = 0; // the cell table's records; empty if first > last
    size_t index_ = 0, dimensions_ = 0, defColWidth_ = 0, defaultRowHeight_ = 0;
    size_t mergesAfter_ = 0;
    std::vector<size_t> colInfos_, merges_;
    std::vector<size_t> links_;        // HLINK records
    std::vector<bool> droppedRecords_; // by index from the sheet's BOF: HLINKs filled over
    std::vector<std::array<uint16_t, 4>> ranges_;       // shared formulas, arrays, tables
    std::vector<std::array<uint16_t, 4>> sharedRanges_; // of those, the shared formulas
    std::vector<uint8_t> touchedRows_;                  // 65,536 flags, kTouched...
    std::vector<int32_t> rowRecordOf_, blockOf_;        // per row: its ROW record, its block
    std::array<uint16_t, 256> columnXf_{};
    std::vector<uint16_t> outsideRows_; // new rows that fall in no block
    std::vector<std::array<uint16_t, 4>> mergeList_;
    bool mergesChanged_ = false;
    bool useDbCell_ = false;
    std::vector<uint32_t> textOf_;           // per text fill: its string index
    std::map<size_t, NewResult> newResults_; // FORMULA records whose result the edits changed
    std::map<size_t, uint8_t> colourOf_;     // per format change: its palette index, once asked
    uint16_t defaultHeight_ = 255;
    bool defaultRowHidden_ = false, defaultRowCustom_ = false; // DEFAULTROWHEIGHT's flags
    bool rowsSplit_ = false;
    std::map<uint16_t, RowCells> cellsOfRow_; // rows of the blocks the edits reach
    std::map<int32_t, std::pair<uint16_t, bool>> columnChanges_; // width, hidden
    std::vector<uint32_t> dbCells_;
    std::vector<Row> groupSlots_;
    // buildRow's scratch, each column cleared as an edit reaches it.
    std::array<XfChange, 256> pending_{};
    std::array<bool, 256> changes_{};
    std::array<int32_t, 256> background_{};
    int32_t newFirstRow_ = 65536, newLastRow_ = -1, newFirstCol_ = 256, newLastCol_ = -1;
    int32_t dimFirstRow_ = 0, dimLastRow_ = 0, dimFirstCol_ = 0, dimLastCol_ = 0;
};

} // namespace sheetlink::xls
