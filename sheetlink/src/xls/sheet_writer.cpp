/*
 * Writes one worksheet again with its edits worked into the records. The constructor indexes the
 * sheet's records, groups the cell table into blocks and refuses edits it cannot place. prepare()
 * then marks the rows and blocks the edits reach and adds the strings and formats they need, so it
 * has to run before the globals are written. write() passes over the records in order, copies what
 * no edit reached and puts rebuilt columns, cells, merges and offsets in place. An edited row is
 * laid out by buildRow twice, once to plan and once to write.
 */
#include "xls/sheet_writer.h"

#include "xls/byte_order.h"
#include "xls/unsupported.h"

#include <algorithm>
#include <map>

namespace sheetlink::xls {
namespace {

// These flags are combined in touchedRows_. kHasCells is set just for rows that prepare() laid
// out, so a row no edit reached lacks it even if it holds cells.
constexpr uint8_t kCellsTouched = 1; // a text or format over the row
constexpr uint8_t kStateChanged = 2; // its height or hidden flag
constexpr uint8_t kHasCells = 4;     // it holds cells after the edits
constexpr size_t kRowsPerBlock = 32;
// A full record holds 2 + 8 * 1026 = 8210 bytes of data.
constexpr size_t kMergesPerRecord = 1026;

// These records belong to the cell before them and have to travel with it; attachedEnd finds where
// they stop.
bool attached(uint16_t type) {
    return type == record::kString || type == record::kShrFmla || type == record::kArray ||
           type == record::kTable || type == record::kContinue;
}

bool inRegion(uint16_t type) {
    return type == record::kRow || isCellRecord(type) || type == record::kDbCell || attached(type);
}

// `r` is first row, last row, first column, last column, with both ends included, so areas that
// share a single cell intersect.
bool intersects(const Area &a, const std::array<uint16_t, 4> &r) {
    return a.firstRow <= r[1] && r[0] <= a.lastRow && a.firstColumn <= r[3] && r[2] <= a.lastColumn;
}

bool inside(const std::array<uint16_t, 4> &inner, const Area &outer) {
    return inner[0] >= outer.firstRow && inner[1] <= outer.lastRow &&
           inner[2] >= outer.firstColumn && inner[3] <= outer.lastColumn;
}

// Rows and columns from the edits later index arrays of 65,536 and 256 entries with no further
// test, so the limits are enforced here.
void checkArea(const Area &a) {
    if (a.firstRow < 0 || a.firstColumn < 0 || a.lastRow > 65535 || a.lastColumn > 255 ||
        a.firstRow > a.lastRow || a.firstColumn > a.lastColumn)
        throw Unsupported("an edit lies beyond BIFF8's 65,536 rows or 256 columns");
}

} // namespace

SheetWriter::SheetWriter(const BiffStream &stream, const Substream &sheet, const SheetEdits &edits,
                         CellFormats &formats, SharedStrings &strings,
                         std::vector<std::string> &notes)
    : stream_(stream), sheet_(sheet), edits_(edits), formats_(formats), strings_(strings),
      notes_(notes), touchedRows_(65536, 0), rowRecordOf_(65536, -1), blockOf_(65536, -1) {
    // Format 15 is the default cell format, used for columns without a COLINFO.
    columnXf_.fill(15);
    readRecords();
    checkEdits();
}

void SheetWriter::readRecords() {
    const auto &records = stream_.records();
    int depth = 0;
    // 0 can stand for "no cell table" because record 0 belongs to the globals. The tests on
    // index_, dimensions_ and defColWidth_ use 0 the same way.
    regionFirst_ = 0;
    regionLast_ = 0;
    // The sheet's own BOF and EOF are left out, so depth 0 is the sheet itself and anything deeper
    // is an embedded substream, whose records are not the sheet's.
    for (size_t i = sheet_.first + 1; i < sheet_.last; ++i) {
        const Record &r = records[i];
        if (r.type == record::kBof) {
            ++depth;
            continue;
        }
        if (r.type == record::kEof) {
            --depth;
            continue;
        }
        if (depth > 0)
            continue;
        const uint8_t *d = stream_.data(r);
        switch (r.type) {
        case record::kIndex:
            if (r.length < 16)
                throw Unsupported("the sheet's INDEX record is too short");
            index_ = i;
            break;
        case record::kDimensions:
            if (r.length < 14)
                throw Unsupported("the sheet's DIMENSIONS record is too short");
            dimensions_ = i;
            dimFirstRow_ = static_cast<int32_t>(read32(d));
            dimLastRow_ = static_cast<int32_t>(read32(d + 4));
            dimFirstCol_ = read16(d + 8);
            dimLastCol_ = read16(d + 10);
            break;
        case record::kDefColWidth:
            defColWidth_ = i;
            break;
        case record::kDefaultRowHeight:
            if (r.length >= 4) {
                defaultRowHidden_ = (d[0] & 0x02) != 0;
                defaultRowCustom_ = (d[0] & 0x01) != 0;
                defaultHeight_ = read16(d + 2);
            }
            defaultRowHeight_ = i;
            break;
        case record::kColInfo:
            if (r.length < 10)
                throw Unsupported("a COLINFO record is too short");
            colInfos_.push_back(i);
            // The range may name columns past the last one, so it is cut at 255. Where two records
            // overlap, the later one sets the format.
            for (uint32_t c = read16(d); c <= read16(d + 2) && c < 256; ++c)
                columnXf_[c] = read16(d + 6);
            break;
        case record::kMergedCells:
            if (r.length < 2 || read16(d) > kMergesPerRecord || 2u + 8u * read16(d) > r.length)
                throw Unsupported("a MERGEDCELLS record is malformed");
            merges_.push_back(i);
            for (uint32_t k = 0; k < read16(d) && 2 + 8 * (k + 1) <= r.length; ++k) {
                const uint8_t *m = d + 2 + 8 * k;
                mergeList_.push_back({read16(m), read16(m + 2), read16(m + 4), read16(m + 6)});
            }
            break;
        case record::kHLink:
            if (r.length < 8)
                throw Unsupported("an HLINK record is too short");
            links_.push_back(i);
            break;
        case record::kWindow2:
        case record::kScl:
        case record::kPane:
        case record::kSelection:
            // The last of these view records is remembered, as the place for merges in a sheet
            // that had no MERGEDCELLS.
            mergesAfter_ = i;
            break;
        default:
            // A CONTINUE can follow many kinds of record, so by itself it does not mark the start
            // or end of the cell table.
            if (inRegion(r.type) && r.type != record::kContinue) {
                if (regionFirst_ == 0)
                    regionFirst_ = i;
                regionLast_ = i;
            }
            break;
        }
    }
    if (regionFirst_ == 0)
        return;
    // The cell table: blocks of ROW records, their cells, a DBCELL.
    Block block;
    bool open = false, sawCell = false;
    auto close = [&](size_t last) {
        block.last = last;
        blocks_.push_back(block);
        open = false;
    };
    auto openAt = [&](size_t first) {
        block = Block();
        block.first = first;
        open = true;
        sawCell = false;
    };
    auto noteRow = [&](uint32_t row) {
        block.firstRow = std::min<int32_t>(block.firstRow, static_cast<int32_t>(row));
        block.lastRow = std::max<int32_t>(block.lastRow, static_cast<int32_t>(row));
        // The open block is not in blocks_ yet, so the vector's size is the index the block will
        // get when it closes.
        int32_t here = static_cast<int32_t>(blocks_.size());
        // A row met in two blocks is just noted here; prepare() refuses it if an edit reaches a
        // block, as blocks no edit reaches are copied whole.
        if (blockOf_[row] >= 0 && blockOf_[row] != here)
            rowsSplit_ = true;
        blockOf_[row] = here;
    };
    uint16_t previous = 0;
    for (size_t i = regionFirst_; i <= regionLast_; ++i) {
        const Record &r = records[i];
        const uint8_t *d = stream_.data(r);
        if (!inRegion(r.type))
            throw Unsupported("the sheet holds other records among its cells");
        if (r.type == record::kRow) {
            if (r.length < 16)
                throw Unsupported("a ROW record is too short");
            // A ROW after cells starts a new block, which also splits tables that have no DBCELL
            // between their blocks.
            if (open && sawCell)
                close(i - 1);
            if (!open)
                openAt(i);
            noteRow(read16(d));
            rowRecordOf_[read16(d)] = static_cast<int32_t>(i);
        } else if (isCellRecord(r.type)) {
            if (r.length < 6)
                throw Unsupported("a cell record is too short");
            if (r.type == record::kMulRk || r.type == record::kMulBlank) {
                size_t size = r.type == record::kMulRk ? 6 : 2;
                // A MULRK of 3 cells has 6 + 3 * 6 = 24 bytes, and its last column must be the
                // first plus 2. Fewer than two cells, a part of a cell or a wrong last column is
                // refused, as buildRow counts the cells from the length.
                bool sound = r.length >= 6 + 2 * size && (r.length - 6u) % size == 0 &&
                             read16(d + r.length - 2) == read16(d + 2) + (r.length - 6u) / size - 1;
                if (!sound)
                    throw Unsupported("a MULRK or MULBLANK record is malformed");
            }
            // The constructors run before any prepare() adds a string, so count() is still the
            // number in the file.
            if (r.type == record::kLabelSst && (r.length < 10 || read32(d + 6) >= strings_.count()))
                throw Unsupported("a LABELSST names a string the SST does not have");
            if (!open)
                openAt(i);
            sawCell = true;
            noteRow(read16(d));
        } else if (r.type == record::kDbCell) {
            if (!open)
                openAt(i);
            block.hasDbCell = true;
            useDbCell_ = true;
            close(i);
        } else {
            // A record that belongs to a cell needs a cell, or another such record, right before
            // it; otherwise it could not be moved along with its owner.
            if (!isCellRecord(previous) && !attached(previous))
                throw Unsupported("the sheet holds a stray record among its cells");
            if (r.type != record::kString && r.type != record::kContinue) {
                if (r.length < 6)
                    throw Unsupported("a shared formula, array or table record is too short");
                // Rows are 16-bit here and columns single bytes, stored in the order that
                // intersects and inside expect.
                ranges_.push_back({read16(d), read16(d + 2), d[4], d[5]});
                if (r.type == record::kShrFmla)
                    sharedRanges_.push_back(ranges_.back());
            }
        }
        previous = r.type;
    }
    if (open)
        close(regionLast_);
    // An INDEX points to DBCELLs, so rewritten blocks get them even if the file had none.
    if (index_ != 0)
        useDbCell_ = true;
}

void SheetWriter::checkEdits() const {
    for (const TextFill &fill : edits_.texts) {
        checkArea(fill.area);
        // A shared formula filled over whole goes with its cells.
        for (const auto &range : ranges_) {
            // With a shared formula on B2:B10, a fill of B2:B10 passes, while one of B2:B5 is
            // refused unless some other fill covers the whole range. Array formulas and data
            // tables are refused on any overlap.
            bool shared =
                std::find(sharedRanges_.begin(), sharedRanges_.end(), range) != sharedRanges_.end();
            bool whole =
                std::any_of(edits_.texts.begin(), edits_.texts.end(),
                            [&](const TextFill &each) { return inside(range, each.area); });
            if (intersects(fill.area, range) && !(shared && whole))
                throw Unsupported("a fill over a shared formula, an array formula or a data table");
        }
    }
    for (const FormatChange &change : edits_.formats)
        checkArea(change.area);
    for (const MergeChange &merge : edits_.merges)
        checkArea(merge.area);
    for (const auto &[row, state] : edits_.rows)
        if (row < 0 || row > 65535)
            throw Unsupported("an edit lies beyond BIFF8's 65,536 rows or 256 columns");
    for (const auto &[column, width] : edits_.columnWidths)
        if (column < 0 || column > 255)
            throw Unsupported("an edit lies beyond BIFF8's 65,536 rows or 256 columns");
}

uint16_t SheetWriter::defaultXf(const RowCells *cells, uint16_t column) const {
    // The format an empty cell shows: the row's, if bit 0x80 says the row has one of its own, else
    // the column's. The row's format is the low 12 bits of its field.
    if (cells && cells->rowRecord >= 0) {
        const uint8_t *d = stream_.data(stream_.records()[static_cast<size_t>(cells->rowRecord)]);
        if (d[12] & 0x80)
            return read16(d + 14) & 0x0FFF;
    }
    return columnXf_[column];
}

// Gives the index just past the cell's last attached record, so a cell with none gives cell + 1.
size_t SheetWriter::attachedEnd(size_t cell) const {
    size_t end = cell + 1;
    while (end <= regionLast_ && attached(stream_.records()[end].type))
        ++end;
    return end;
}

// Lays the row out with one slot a column: first its records, then the text fills in order, then
// the format changes. `cells` is null for a row without records. prepare() passes counting as true
// and writeGroup as false, so that string references are counted once although the row is built
// twice.
void SheetWriter::buildRow(uint16_t row, const RowCells *cells, Row &slots, bool counting) {
    const auto &records = stream_.records();
    // Just the span the last build used is cleared, so first and end must enclose every slot that
    // build filled.
    std::fill(slots.slots.begin() + slots.first, slots.slots.begin() + slots.end, Slot());
    int32_t firstUsed = 256, lastUsed = -1; // by the row's records
    // The scratch is cleared over the columns the row's edits cover alone:
    // a fill of many rows builds each twice.
    int32_t firstEdited = 256, lastEdited = -1;
    // Widens one span over the edits on this row, gaps included: edits in columns A and F clear
    // the scratch for 0 to 5.
    const auto covers = [&](const Area &area) {
        if (row < area.firstRow || row > area.lastRow)
            return;
        firstEdited = std::min(firstEdited, area.firstColumn);
        lastEdited = std::max(lastEdited, area.lastColumn);
    };
    for (const TextFill &fill : edits_.texts)
        covers(fill.area);
    for (const FormatChange &format : edits_.formats)
        covers(format.area);
    auto &pending = pending_;
    auto &changes = changes_;
    auto &background = background_;
    for (int32_t c = firstEdited; c <= lastEdited; ++c) {
        pending[size_t(c)] = XfChange();
        changes[size_t(c)] = false;
        background[size_t(c)] = -1;
    }
    if (cells) {
        for (uint32_t index : cells->cells) {
            const Record &r = records[index];
            const uint8_t *d = stream_.data(r);
            if (r.type == record::kMulRk || r.type == record::kMulBlank) {
                size_t size = r.type == record::kMulRk ? 6 : 2;
                size_t parts = (r.length - 6u) / size;
                uint32_t first = read16(d + 2);
                if (first + parts > 256)
                    throw Unsupported("a cell record lies beyond BIFF8's 256 columns");
                firstUsed = std::min(firstUsed, int32_t(first));
                lastUsed = std::max(lastUsed, int32_t(first + parts) - 1);
                for (size_t k = 0; k < parts; ++k) {
                    // A slot holds one record, so a second one for the same column would silently
                    // replace the first.
                    if (slots[first + k].kind != Kind::None)
                        throw Unsupported("a cell of the sheet has two records");
                    slots[first + k] = {Kind::Part, read16(d + 4 + k * size),
                                        static_cast<uint16_t>(k), index};
                }
            } else {
                uint32_t column = read16(d + 2);
                if (column >= 256)
                    throw Unsupported("a cell record lies beyond BIFF8's 256 columns");
                if (slots[column].kind != Kind::None)
                    throw Unsupported("a cell of the sheet has two records");
                firstUsed = std::min(firstUsed, int32_t(column));
                lastUsed = std::max(lastUsed, int32_t(column));
                slots[column] = {Kind::Record, read16(d + 4), 0, index};
            }
        }
    }
    for (size_t t = 0; t < edits_.texts.size(); ++t) {
        const TextFill &fill = edits_.texts[t];
        if (row < fill.area.firstRow || row > fill.area.lastRow)
            continue;
        bool wrap = fill.text.find_first_of(u"\r\n") != std::u16string::npos;
        for (int32_t c = fill.area.firstColumn; c <= fill.area.lastColumn; ++c) {
            Slot &slot = slots[static_cast<size_t>(c)];
            if (slot.kind == Kind::Record) {
                const Record &r = records[slot.record];
                const uint8_t *d = stream_.data(r);
                if (r.type == record::kFormula) {
                    size_t next = slot.record + 1;
                    // A formula directly followed by one of these records holds the definition
                    // that other cells may depend on.
                    bool anchors = next <= regionLast_ && (records[next].type == record::kShrFmla ||
                                                           records[next].type == record::kArray ||
                                                           records[next].type == record::kTable);
                    // The expression's length is at byte 20 and its first token at 22, hence the
                    // minimum of 23 bytes. Token 0x01 or 0x02 means the formula itself is kept
                    // elsewhere.
                    bool shared =
                        r.length >= 23 && read16(d + 20) > 0 && (d[22] == 0x01 || d[22] == 0x02);
                    // checkEdits lets a fill meet only shared formulas it
                    // covers whole, so one holding this cell goes whole.
                    const Area here{row, c, row, c};
                    bool inShared = std::any_of(sharedRanges_.begin(), sharedRanges_.end(),
                                                [&](const std::array<uint16_t, 4> &range) {
                                                    return intersects(here, range);
                                                });
                    bool anchorsShared = anchors && records[next].type == record::kShrFmla;
                    // The definition of an array or table cannot be filled over. A shared formula
                    // can, but only where a known shared range holds the cell, because checkEdits
                    // vouched for just those ranges.
                    if ((anchors && !anchorsShared) || ((anchors || shared) && !inShared))
                        throw Unsupported(
                            "a fill over a shared formula, an array formula or a data table");
                }
                // The cell gives up its old string, so the total in the SST must fall by one.
                if (counting && r.type == record::kLabelSst)
                    strings_.countReferences(-1);
            }
            if (counting && slot.kind == Kind::Label) // an earlier fill's string
                strings_.countReferences(-1);
            uint16_t base = defaultXf(cells, static_cast<uint16_t>(c));
            uint16_t xf = slot.kind == Kind::None ? base : slot.xf;
            // The wrap belongs to the cell's last text, never to the cell: the
            // office sets it only in its export, for a line break. Formats
            // come after the texts, so none is undone here.
            pending[size_t(c)].wrap = wrap;
            changes[size_t(c)] = wrap;
            // An empty text clears the cell. If its format is the one an empty cell shows here no
            // record is needed; a different format stays behind in a BLANK.
            if (fill.text.empty()) {
                slot = xf == base ? Slot() : Slot{Kind::Blank, xf, 0, 0};
                continue;
            }
            if (counting)
                strings_.countReferences(1);
            // For a Label the last field is the number of the fill, not of a record; writeSlots
            // looks it up in textOf_.
            slot = {Kind::Label, xf, 0, uint32_t(t)};
        }
    }
    // Each cell's format changes composed, the last of each property
    // winning, and made one XF: none for the formats the edits replace.
    for (size_t f = 0; f < edits_.formats.size(); ++f) {
        const FormatChange &format = edits_.formats[f];
        const Area &area = format.area;
        if (row < area.firstRow || row > area.lastRow)
            continue;
        for (int32_t c = area.firstColumn; c <= area.lastColumn; ++c) {
            XfChange &change = pending[size_t(c)];
            change.borderStyle = format.borderStyle ? format.borderStyle : change.borderStyle;
            change.borderColour = format.borderColour ? format.borderColour : change.borderColour;
            change.horizontal = format.horizontal ? format.horizontal : change.horizontal;
            change.vertical = format.vertical ? format.vertical : change.vertical;
            // Just the number of the winning change is kept. Its colour is looked up below, so a
            // background that later changes cover in every cell is not asked for.
            if (format.background)
                background[size_t(c)] = int32_t(f);
            changes[size_t(c)] = true;
        }
    }
    for (size_t c = size_t(std::max(firstEdited, 0)); int32_t(c) <= lastEdited; ++c) {
        if (!changes[c])
            continue;
        Slot &slot = slots[c];
        // A format needs a record to live in, so an empty cell becomes a BLANK that starts from
        // the format it showed so far.
        if (slot.kind == Kind::None)
            slot = {Kind::Blank, defaultXf(cells, static_cast<uint16_t>(c)), 0, 0};
        if (background[c] >= 0)
            pending[c].backgroundIndex = colourFor(size_t(background[c]));
        slot.xf = formats_.changed(slot.xf, pending[c]);
    }
    firstUsed = std::min(firstUsed, firstEdited);
    lastUsed = std::max(lastUsed, lastEdited);
    // Records in C to E and an edit in H give first 2 and end 8. A row with neither gives 0 and 0,
    // an empty span.
    slots.first = uint16_t(firstUsed <= lastUsed ? firstUsed : 0);
    slots.end = uint16_t(firstUsed <= lastUsed ? lastUsed + 1 : 0);
}

uint8_t SheetWriter::colourFor(size_t format) {
    // Kept by format change, so a colour is resolved once however many cells and builds use it,
    // and colourIndex is handed the notes just that once.
    auto found = colourOf_.find(format);
    if (found == colourOf_.end())
        found =
            colourOf_
                .emplace(format, formats_.colourIndex(*edits_.formats[format].background, notes_))
                .first;
    return found->second;
}

// A text written into a cell replaces the office's linked text, and with it
// the link: its HLINK (and HLINKTOOLTIP) goes where every cell it covers is
// filled. A link on other cells too, or on a cell that held no text (the
// office keeps such a link as the cell's attribute), is not written.
void SheetWriter::dropFilledLinks() {
    const auto &records = stream_.records();
    auto filled = [&](uint32_t row, uint32_t column) {
        for (const TextFill &fill : edits_.texts)
            if (int32_t(row) >= fill.area.firstRow && int32_t(row) <= fill.area.lastRow &&
                int32_t(column) >= fill.area.firstColumn && int32_t(column) <= fill.area.lastColumn)
                return true;
        return false;
    };
    std::map<std::pair<uint32_t, uint32_t>, bool> linkedCells; // filled cell: held text
    std::vector<size_t> dropped;
    for (size_t link : links_) {
        const uint8_t *d = stream_.data(records[link]);
        uint32_t firstRow = read16(d), lastRow = read16(d + 2);
        // A link may name columns past the last one; without the cut, cells that no fill can reach
        // would make it look partly covered.
        uint32_t firstColumn = read16(d + 4), lastColumn = std::min<uint32_t>(read16(d + 6), 255);
        // A link on A1:B1 with a fill on A1 alone counts 2 cells and 1 covered, and is refused. A
        // link that no fill meets is left as it is.
        size_t cells = 0, covered = 0;
        for (uint32_t row = firstRow; row <= lastRow; ++row)
            for (uint32_t column = firstColumn; column <= lastColumn; ++column) {
                ++cells;
                if (filled(row, column)) {
                    ++covered;
                    linkedCells[{row, column}] = false;
                }
            }
        if (covered == 0)
            continue;
        if (covered != cells)
            throw Unsupported("a fill over part of a hyperlink's cells");
        dropped.push_back(link);
    }
    if (dropped.empty())
        return;
    for (size_t i = regionFirst_; regionFirst_ != 0 && i <= regionLast_; ++i) {
        const Record &r = records[i];
        // Runs of numbers or blanks hold no text, so their cells keep the false set above, as do
        // cells without any record.
        if (!isCellRecord(r.type) || r.type == record::kMulRk || r.type == record::kMulBlank)
            continue;
        const uint8_t *d = stream_.data(r);
        auto found = linkedCells.find({read16(d), read16(d + 2)});
        if (found != linkedCells.end())
            found->second = r.type == record::kLabelSst || r.type == record::kLabel ||
                            r.type == record::kRstring;
    }
    for (const auto &[cell, heldText] : linkedCells)
        if (!heldText)
            throw Unsupported("a fill over a hyperlinked cell that held no text");
    // One flag for each record of the sheet, counted from its first. The vector stays empty when
    // no link goes, and write() tests for that.
    droppedRecords_.assign(sheet_.last - sheet_.first + 1, false);
    for (size_t link : dropped) {
        droppedRecords_[link - sheet_.first] = true;
        // The records that continue or describe the link go with it; left behind, they would
        // follow a record they do not belong to.
        for (size_t next = link + 1;
             next < sheet_.last && (records[next].type == record::kContinue ||
                                    records[next].type == record::kHLinkTooltip);
             ++next)
            droppedRecords_[next - sheet_.first] = true;
    }
}

// A formula whose result the live document shows changed gets it in its
// cached result (a reader that does not compute takes that); its row is
// written again.
void SheetWriter::planFormulaResults() {
    // formulaResultsRead widens the check to formulas without an entry in formulaResults. Such a
    // formula has no new result to offer, so the save is refused if its cached one does not hold.
    if ((!edits_.formulaResultsRead && edits_.formulaResults.empty()) || regionFirst_ == 0)
        return;
    const auto &records = stream_.records();
    for (size_t i = regionFirst_; i <= regionLast_; ++i) {
        const Record &r = records[i];
        if (r.type != record::kFormula)
            continue;
        if (r.length < 20)
            throw Unsupported("a FORMULA record is too short");
        const uint8_t *d = stream_.data(r);
        const int32_t row = read16(d), column = read16(d + 2);
        // The fill replaces this formula, so its result no longer matters.
        bool filled = std::any_of(edits_.texts.begin(), edits_.texts.end(), [&](const TextFill &f) {
            return row >= f.area.firstRow && row <= f.area.lastRow &&
                   column >= f.area.firstColumn && column <= f.area.lastColumn;
        });
        if (filled)
            continue;
        std::optional<std::u16string> text;
        // A text result is kept in a STRING after the formula, perhaps with the shared formula's
        // record in between.
        for (size_t k = i + 1; k < attachedEnd(i); ++k)
            if (records[k].type == record::kString)
                text = stringRecordText(stream_.data(records[k]), records[k].length);
        const CachedResult cached{d, text ? &*text : nullptr};
        const auto live = edits_.formulaResults.find({row, column});
        const FormulaResult *shown = live == edits_.formulaResults.end() ? nullptr : &live->second;
        if ((!shown && !edits_.formulaResultsRead) || resultHolds(cached, shown))
            continue;
        auto made = shown ? resultFor(cached, *shown) : std::nullopt;
        if (!made)
            throw Unsupported("a formula shows a result its record cannot hold exactly");
        newResults_.emplace(i, std::move(*made));
        // Rows without this flag have their records copied as they are, so without it the new
        // result would not reach the file.
        touchedRows_[size_t(row)] |= kCellsTouched;
    }
}

// The steps depend on each other. Rows are marked first, and these pick the blocks to rewrite; the
// records of those blocks are gathered next, and the rows laid out from them. Only then is it
// known which texts are in use and which rows need a place.
void SheetWriter::prepare() {
    planColumns();
    dropFilledLinks();
    planFormulaResults();
    auto mark = [&](const Area &area) {
        for (int32_t r = area.firstRow; r <= area.lastRow; ++r)
            touchedRows_[static_cast<size_t>(r)] |= kCellsTouched;
    };
    for (const TextFill &fill : edits_.texts)
        mark(fill.area);
    for (const FormatChange &format : edits_.formats)
        mark(format.area);
    for (const auto &[row, state] : edits_.rows) {
        int32_t at = rowRecordOf_[static_cast<size_t>(row)];
        // A row without a ROW record already looks like the sheet's default row, so it counts as
        // changed only where the wanted state differs from that.
        bool differs = state.heightTwips != defaultHeight_ || state.hidden != defaultRowHidden_ ||
                       state.customHeight != defaultRowCustom_;
        if (at >= 0) {
            const uint8_t *d = stream_.data(stream_.records()[static_cast<size_t>(at)]);
            // In a ROW, bytes 6 and 7 are the height, bit 0x20 of byte 12 is hidden and bit 0x40
            // is custom height.
            differs = read16(d + 6) != state.heightTwips || bool(d[12] & 0x20) != state.hidden ||
                      bool(d[12] & 0x40) != state.customHeight;
        }
        if (differs)
            touchedRows_[static_cast<size_t>(row)] |= kStateChanged;
    }
    // The cells of every block an edit reaches, by row.
    auto blockFor = [&](uint32_t row) -> int32_t {
        if (blockOf_[row] >= 0)
            return blockOf_[row];
        // A row without records joins the block whose span it falls into: with a block over rows 0
        // to 31, a new row 7 goes there. -1 means it lies outside them all.
        for (size_t b = 0; b < blocks_.size(); ++b)
            if (blocks_[b].firstRow <= int32_t(row) && int32_t(row) <= blocks_[b].lastRow)
                return static_cast<int32_t>(b);
        return -1;
    };
    for (uint32_t row = 0; row < 65536; ++row)
        if (touchedRows_[row]) {
            int32_t b = blockFor(row);
            if (b >= 0)
                blocks_[static_cast<size_t>(b)].touched = true;
        }
    const auto &records = stream_.records();
    for (const Block &block : blocks_) {
        if (!block.touched)
            continue;
        // blockOf_ names just one block a row, while the gathering below would join the records of
        // both.
        if (rowsSplit_)
            throw Unsupported("a row's records lie in two of the sheet's blocks");
        // The records of all rows in the block are gathered, not just those of edited rows,
        // because the block is written anew as a whole.
        for (size_t i = block.first; i <= block.last; ++i) {
            const Record &r = records[i];
            if (r.type == record::kRow)
                cellsOfRow_[read16(stream_.data(r))].rowRecord = static_cast<int32_t>(i);
            else if (isCellRecord(r.type))
                cellsOfRow_[read16(stream_.data(r))].cells.push_back(static_cast<uint32_t>(i));
        }
    }
    Row slots;
    // A text whose cells a later fill takes over entirely is not marked, and so does not enter the
    // SST.
    std::vector<bool> textInUse(edits_.texts.size(), false);
    for (uint32_t row = 0; row < 65536; ++row) {
        if (!(touchedRows_[row] & kCellsTouched))
            continue;
        auto found = cellsOfRow_.find(static_cast<uint16_t>(row));
        buildRow(static_cast<uint16_t>(row), found == cellsOfRow_.end() ? nullptr : &found->second,
                 slots, true);
        for (uint32_t c = slots.first; c < slots.end; ++c) {
            if (slots[c].kind == Kind::None)
                continue;
            if (slots[c].kind == Kind::Label)
                textInUse[slots[c].record] = true;
            touchedRows_[row] |= kHasCells;
            // These bounds take in the cells left in the edited rows; write() uses them to widen
            // DIMENSIONS.
            newFirstRow_ = std::min<int32_t>(newFirstRow_, int32_t(row));
            newLastRow_ = std::max<int32_t>(newLastRow_, int32_t(row));
            newFirstCol_ = std::min<int32_t>(newFirstCol_, int32_t(c));
            newLastCol_ = std::max<int32_t>(newLastCol_, int32_t(c));
        }
    }
    // Only the strings some cell holds after the edits join the SST.
    for (size_t t = 0; t < edits_.texts.size(); ++t)
        textOf_.push_back(textInUse[t] ? strings_.add(edits_.texts[t].text) : 0);
    for (uint32_t row = 0; row < 65536; ++row) {
        // A row whose edits left no cell and no new state needs no place. The rows come in
        // ascending order, so outsideRows_ is sorted, which writeRegion and dbCellCount rely on.
        bool needed = touchedRows_[row] & (kHasCells | kStateChanged);
        if (!needed || blockOf_[row] >= 0)
            continue;
        int32_t b = blockFor(row);
        if (b >= 0)
            blockOf_[row] = b;
        else
            outsideRows_.push_back(static_cast<uint16_t>(row));
    }
    // write() puts the cell table of a sheet that had none right after DIMENSIONS.
    if (!outsideRows_.empty() && regionFirst_ == 0 && dimensions_ == 0)
        throw Unsupported("the sheet has no DIMENSIONS record to put its first cells after");
    // Merges as the office makes them: a merge over any cell of another
    // merges nothing; an unmerge ends each merge whose first cell it holds.
    for (const MergeChange &change : edits_.merges) {
        const Area &a = change.area;
        std::vector<std::array<uint16_t, 4>> kept;
        bool blocked = false;
        for (const auto &m : mergeList_) {
            if (change.merge) {
                blocked = blocked || intersects(a, m);
                kept.push_back(m);
            } else if (!inside({m[0], m[0], m[2], m[2]}, a)) {
                kept.push_back(m);
            }
        }
        bool single = a.firstRow == a.lastRow && a.firstColumn == a.lastColumn;
        if (change.merge && !single && !blocked)
            kept.push_back({uint16_t(a.firstRow), uint16_t(a.lastRow), uint16_t(a.firstColumn),
                            uint16_t(a.lastColumn)});
        // Changes that come to the same list leave the file's MERGEDCELLS records as they are.
        if (kept != mergeList_) {
            mergeList_ = kept;
            mergesChanged_ = true;
        }
    }
}

// The old ROW, where there is one, is the base, so fields no edit concerns stay as they were. The
// columns are then set from the slots and the height and flags from the row edits. `slots` is null
// for a row whose cells are not edited.
std::vector<uint8_t> SheetWriter::rowRecord(uint16_t row, const RowCells *cells,
                                            const Row *slots) const {
    std::vector<uint8_t> d(16, 0);
    if (cells && cells->rowRecord >= 0) {
        const uint8_t *from =
            stream_.data(stream_.records()[static_cast<size_t>(cells->rowRecord)]);
        std::copy(from, from + 16, d.begin());
    } else {
        write16(&d[0], row);
        // A row of no record is as the sheet's default row: hidden, say.
        write16(&d[6], defaultHeight_);
        write16(&d[12], 0x0100 | (defaultRowHidden_ ? 0x20 : 0) | (defaultRowCustom_ ? 0x40 : 0));
        write16(&d[14], 0x000F);
        // An unedited row can have cells but no ROW; its span is then read from the records, where
        // a MULRK or MULBLANK keeps its last column in its final 2 bytes.
        if (cells && !slots) {
            uint32_t first = 256, last = 0;
            for (uint32_t index : cells->cells) {
                const Record &r = stream_.records()[index];
                const uint8_t *c = stream_.data(r);
                bool many = r.type == record::kMulRk || r.type == record::kMulBlank;
                first = std::min<uint32_t>(first, read16(c + 2));
                last = std::max<uint32_t>(last, many ? read16(c + r.length - 2) : read16(c + 2));
            }
            if (first <= last) {
                write16(&d[2], first);
                write16(&d[4], last + 1);
            }
        }
    }
    if (slots) {
        int32_t first = -1, last = -1;
        for (int32_t c = slots->first; c < slots->end; ++c)
            if ((*slots)[static_cast<size_t>(c)].kind != Kind::None) {
                if (first < 0)
                    first = c;
                last = c;
            }
        // A row whose cells the edits emptied spans no column.
        write16(&d[2], static_cast<uint32_t>(std::max(first, 0)));
        // The end is one past the last cell: cells in B to D give 1 and 4, and an emptied row
        // gives 0 and 0.
        write16(&d[4], static_cast<uint32_t>(last + 1));
    }
    if (auto state = edits_.rows.find(row); state != edits_.rows.end()) {
        write16(&d[6], state->second.heightTwips);
        // Just the hidden and custom height bits are replaced; the byte's other flags stay.
        d[12] = static_cast<uint8_t>((d[12] & ~0x60) | (state->second.hidden ? 0x20 : 0) |
                                     (state->second.customHeight ? 0x40 : 0));
    }
    return d;
}

void SheetWriter::writeSlots(RecordWriter &writer, uint16_t row, const Row &slots) {
    const auto &records = stream_.records();
    auto &out = writer.out();
    auto cellHead = [&](uint16_t type, uint32_t column, uint32_t xf) {
        writer.begin(type);
        append16(out, row);
        append16(out, column);
        append16(out, xf);
    };
    for (uint32_t c = slots.first; c < slots.end;) {
        const Slot &slot = slots[c];
        switch (slot.kind) {
        case Kind::None:
            ++c;
            break;
        case Kind::Record: {
            const Record &r = records[slot.record];
            size_t start = writer.position();
            writer.raw(stream_, r);
            // After the 4-byte header come 2 bytes of row and 2 of column, which puts the format
            // at 8. It is patched in the copy, so the rest of the cell keeps its bytes.
            write16(&out[start + 8], slot.xf);
            const auto result = newResults_.find(slot.record);
            // The cached result starts at byte 6 of the FORMULA data, behind row, column and
            // format.
            if (result != newResults_.end())
                std::copy(result->second.bytes.begin(), result->second.bytes.end(),
                          &out[start + 4 + 6]);
            // With a new result the old STRING and its CONTINUEs are left out, while a shared
            // formula's record is still copied. The new STRING, if the result is a text, follows
            // after it.
            bool inString = false;
            for (size_t i = slot.record + 1; i < attachedEnd(slot.record); ++i) {
                uint16_t type = records[i].type;
                inString = type == record::kString || (inString && type == record::kContinue);
                if (!(inString && result != newResults_.end()))
                    writer.raw(stream_, records[i]);
            }
            if (result != newResults_.end() && result->second.text)
                writer.record(record::kString, stringRecord(*result->second.text));
            ++c;
            break;
        }
        case Kind::Label:
            cellHead(record::kLabelSst, c, slot.xf);
            append32(out, textOf_[slot.record]);
            writer.end();
            ++c;
            break;
        case Kind::Blank:
        case Kind::Part: {
            uint32_t end = c + 1;
            // Blanks side by side join up. Parts join only while they come from one record and
            // their numbers run on: if D of a MULRK over C to F is overwritten, C becomes an RK
            // and E to F a shorter MULRK.
            auto same = [&](const Slot &next, uint32_t at) {
                if (next.kind != slot.kind)
                    return false;
                return slot.kind == Kind::Blank ||
                       (next.record == slot.record && next.part == slot.part + (at - c));
            };
            while (end < slots.end && same(slots[end], end))
                ++end;
            // For a Blank the record number is 0, so `r` is then unrelated to the cell; the tests
            // on the kind below keep it out of use.
            const Record &r = records[slot.record];
            bool rk = slot.kind == Kind::Part && r.type == record::kMulRk;
            const uint8_t *d = slot.kind == Kind::Part ? stream_.data(r) : nullptr;
            size_t size = rk ? 6 : 2;
            // A run that still has all the parts of its record, each with its old format, is
            // copied as that record.
            bool whole =
                slot.kind == Kind::Part && slot.part == 0 && end - c == (r.length - 6u) / size;
            for (uint32_t k = c; whole && k < end; ++k)
                whole = slots[k].xf == read16(d + 4 + (k - c) * size);
            if (whole) {
                writer.raw(stream_, r);
            } else if (end - c == 1) {
                cellHead(rk ? record::kRk : record::kBlank, c, slot.xf);
                // Each MULRK part is 2 bytes of format and 4 of number, so the number starts 2
                // bytes in and is copied unchanged.
                if (rk)
                    writer.raw(d + 4 + slot.part * size + 2, 4);
                writer.end();
            } else {
                writer.begin(rk ? record::kMulRk : record::kMulBlank);
                append16(out, row);
                append16(out, c);
                for (uint32_t k = c; k < end; ++k) {
                    append16(out, slots[k].xf);
                    if (rk)
                        writer.raw(d + 4 + slots[k].part * size + 2, 4);
                }
                append16(out, end - 1);
                writer.end();
            }
            c = end;
            break;
        }
        }
    }
}

// Writes one block: the ROW records, then the cells in the same row order, then the DBCELL that
// points to them. Callers pass at most kRowsPerBlock rows, in ascending order.
void SheetWriter::writeGroup(RecordWriter &writer, const std::vector<uint16_t> &rows) {
    const auto &records = stream_.records();
    std::vector<const RowCells *> cells(rows.size(), nullptr);
    // The scratch grows and does not shrink, so later groups reuse its rows. No resize follows in
    // this function, so the pointers from slotsOf stay valid.
    groupSlots_.resize(std::max(groupSlots_.size(), rows.size()));
    for (size_t k = 0; k < rows.size(); ++k) {
        if (auto found = cellsOfRow_.find(rows[k]); found != cellsOfRow_.end())
            cells[k] = &found->second;
        if (touchedRows_[rows[k]] & kCellsTouched)
            buildRow(rows[k], cells[k], groupSlots_[k], false);
    }
    auto slotsOf = [&](size_t k) -> const Row * {
        return touchedRows_[rows[k]] & kCellsTouched ? &groupSlots_[k] : nullptr;
    };
    size_t firstRow = writer.position();
    for (size_t k = 0; k < rows.size(); ++k)
        writer.record(record::kRow, rowRecord(rows[k], cells[k], slotsOf(k)));
    std::vector<size_t> firstCell(rows.size());
    std::vector<bool> hasCells(rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        firstCell[k] = writer.position();
        if (const Row *slots = slotsOf(k))
            writeSlots(writer, rows[k], *slots);
        else if (cells[k])
            for (uint32_t index : cells[k]->cells)
                for (size_t i = index; i < attachedEnd(index); ++i)
                    writer.raw(stream_, records[i]);
        hasCells[k] = writer.position() != firstCell[k];
    }
    if (!useDbCell_)
        return;
    dbCells_.push_back(static_cast<uint32_t>(writer.position()));
    std::vector<uint8_t> d;
    // The first field is the distance from the DBCELL back to the first ROW.
    append32(d, static_cast<uint32_t>(writer.position() - firstRow));
    // The first row's distance counts from the second ROW, 20 bytes on, and later ones from the
    // previous row's first cell. With ROWs at 1000 and 1020 and cells from 1040 and 1068, the
    // entries are 20 and 28.
    size_t from = firstRow + 20;
    for (size_t k = 0; k < rows.size(); ++k) {
        if (hasCells[k] && firstCell[k] - from > 0xFFFF)
            throw Unsupported("a row's cells are too long for its DBCELL");
        // A row without cells gets 0 and does not move the point that the next distance counts
        // from.
        append16(d, hasCells[k] ? static_cast<uint32_t>(firstCell[k] - from) : 0);
        if (hasCells[k])
            from = firstCell[k];
    }
    writer.record(record::kDbCell, d);
}

void SheetWriter::writeRegion(RecordWriter &writer) {
    const auto &records = stream_.records();
    size_t outside = 0;
    // Splits the rows into groups of at most 32, so a block that grew to 40 rows is written as
    // two, of 32 and 8.
    auto writeChunks = [&](const std::vector<uint16_t> &rows) {
        for (size_t k = 0; k < rows.size(); k += kRowsPerBlock)
            writeGroup(writer,
                       std::vector<uint16_t>(rows.begin() + static_cast<ptrdiff_t>(k),
                                             rows.begin() + static_cast<ptrdiff_t>(std::min(
                                                                rows.size(), k + kRowsPerBlock))));
    };
    // Writes the new rows that lie before `limit`. `outside` moves forward through the sorted
    // list, so each row is written once and between the right blocks.
    auto outsideBefore = [&](int32_t limit) {
        std::vector<uint16_t> rows;
        while (outside < outsideRows_.size() && outsideRows_[outside] < limit)
            rows.push_back(outsideRows_[outside++]);
        writeChunks(rows);
    };
    for (size_t b = 0; b < blocks_.size(); ++b) {
        const Block &block = blocks_[b];
        outsideBefore(block.firstRow);
        if (!block.touched) { // its bytes in one piece; a DBCELL is its last record
            uint32_t from = records[block.first].offset;
            // For a block that began at 3000 with its DBCELL at 3900 and is now written at 3200,
            // the DBCELL lands at 4100. Its own fields are distances inside the block and still
            // hold.
            if (block.hasDbCell)
                dbCells_.push_back(
                    static_cast<uint32_t>(writer.position() + records[block.last].offset - from));
            writer.raw(stream_.bytes().data() + from, records[block.last].end() - from);
            continue;
        }
        std::vector<uint16_t> rows;
        // blockOf_ also names this block for the new rows that prepare() gave it, so they are
        // written in their place among the old ones.
        for (int32_t r = block.firstRow; r <= block.lastRow; ++r)
            if (blockOf_[static_cast<size_t>(r)] == int32_t(b))
                rows.push_back(static_cast<uint16_t>(r));
        writeChunks(rows);
    }
    // The limit is past the last row, so this writes the new rows that remain, or the whole table
    // where the sheet had none.
    outsideBefore(65536);
}

bool SheetWriter::columnsChanged() const {
    return !columnChanges_.empty();
}

void SheetWriter::planColumns() {
    const auto &records = stream_.records();
    for (const auto &[column, width] : edits_.columnWidths) {
        auto hiddenAt = edits_.columnsHidden.find(column);
        bool hidden = hiddenAt != edits_.columnsHidden.end() && hiddenAt->second;
        bool same = false;
        bool covered = false;
        for (size_t index : colInfos_) {
            const uint8_t *d = stream_.data(records[index]);
            if (read16(d) <= column && column <= read16(d + 2)) {
                covered = true;
                // Where several records cover the column, the last one decides, as in readRecords.
                same = read16(d + 4) == width && bool(d[8] & 0x01) == hidden;
            }
        }
        if (!covered && !hidden && defColWidth_ != 0) {
            const uint8_t *d = stream_.data(records[defColWidth_]);
            // The default width is in whole characters and a column's in 1/256 of one, so a
            // default of 8 equals a width of 2048 and needs no COLINFO.
            same = records[defColWidth_].length >= 2 && uint32_t{read16(d)} * 256 == width;
        }
        if (!same)
            columnChanges_[column] = {width, hidden};
    }
}

void SheetWriter::writeColumns(RecordWriter &writer) {
    const auto &records = stream_.records();
    // Each column's COLINFO fields, then runs of equal ones.
    std::map<uint32_t, std::array<uint8_t, 10>> columns;
    std::vector<size_t> keep;
    // A record that covers no changed column is kept as it is. The others are taken apart by
    // column, changed and joined again: A to E with a new width for C becomes A to B, C, and D to
    // E.
    for (size_t index : colInfos_) {
        const uint8_t *d = stream_.data(records[index]);
        bool hit = false;
        for (const auto &[column, change] : columnChanges_)
            hit = hit || (read16(d) <= column && column <= read16(d + 2));
        if (!hit) {
            keep.push_back(index);
            continue;
        }
        for (uint32_t c = read16(d); c <= read16(d + 2); ++c) {
            std::array<uint8_t, 10> fields;
            std::copy(d, d + 10, fields.begin());
            columns[c] = fields;
        }
    }
    for (const auto &[column, change] : columnChanges_) {
        std::array<uint8_t, 10> fields{};
        if (auto found = columns.find(uint32_t(column)); found != columns.end())
            fields = found->second;
        else
            write16(&fields[6], 15);
        write16(&fields[4], change.first);
        // Bit 0x01 is hidden and is replaced; bit 0x02, a width set by hand, is switched on for
        // each changed column.
        fields[8] = static_cast<uint8_t>((fields[8] & ~0x01) | (change.second ? 0x01 : 0) | 0x02);
        columns[uint32_t(column)] = fields;
    }
    struct Run {
        uint32_t first, last;
        std::array<uint8_t, 10> fields;
        size_t original; // a kept record, or SIZE_MAX
    };
    std::vector<Run> runs;
    for (auto &entry : columns) {
        uint32_t column = entry.first;
        const std::array<uint8_t, 10> &fields = entry.second;
        auto sameFields = [&](const Run &run) {
            // The first 4 bytes are the column range copied from the old record, which says
            // nothing about the settings, so the comparison starts after them. The range is set
            // anew when the run is written.
            return run.last + 1 == column &&
                   std::equal(fields.begin() + 4, fields.end(), run.fields.begin() + 4);
        };
        if (!runs.empty() && runs.back().original == SIZE_MAX && sameFields(runs.back()))
            runs.back().last = column;
        else
            runs.push_back({column, column, fields, SIZE_MAX});
    }
    for (size_t index : keep) {
        const uint8_t *d = stream_.data(records[index]);
        runs.push_back({read16(d), read16(d + 2), {}, index});
    }
    // Kept records were added after the rebuilt runs, so the sort brings both back into column
    // order.
    std::sort(runs.begin(), runs.end(),
              [](const Run &a, const Run &b) { return a.first < b.first; });
    for (const Run &run : runs) {
        if (run.original != SIZE_MAX) {
            writer.raw(stream_, records[run.original]);
            continue;
        }
        std::vector<uint8_t> data(run.fields.begin(), run.fields.end());
        write16(&data[0], run.first);
        write16(&data[2], run.last);
        const Record &model = colInfos_.empty() ? Record{} : records[colInfos_.front()];
        // New records take the length of the sheet's first COLINFO: where that has 12 bytes, two
        // zero bytes are added to the 10.
        if (model.length == 12)
            append16(data, 0);
        writer.record(record::kColInfo, data);
    }
}

void SheetWriter::writeMerges(RecordWriter &writer) {
    // 3000 merges go out as records of 1026, 1026 and 948. An empty list writes no record, which
    // is how the last merge disappears.
    for (size_t k = 0; k < mergeList_.size(); k += kMergesPerRecord) {
        size_t count = std::min(kMergesPerRecord, mergeList_.size() - k);
        std::vector<uint8_t> data;
        append16(data, static_cast<uint32_t>(count));
        for (size_t m = k; m < k + count; ++m)
            for (uint16_t field : mergeList_[m])
                append16(data, field);
        writer.record(record::kMergedCells, data);
    }
}

// One pass over the sheet's records. Columns, merges and the cell table each have a flag, because
// several places below can call for them and the first one reached writes them. INDEX is filled in
// at the end, when the places it points to are known.
void SheetWriter::write(RecordWriter &writer) {
    const auto &records = stream_.records();
    auto &out = writer.out();
    int64_t shift = int64_t(writer.position()) - int64_t(records[sheet_.first].offset);
    size_t indexAt = SIZE_MAX, defColWidthAt = SIZE_MAX;
    // The flags for columns and merges start as done when nothing changed, and the old records are
    // then copied as they come.
    bool columnsWritten = !columnsChanged();
    bool mergesWritten = !mergesChanged_;
    bool regionWritten = false;
    auto region = [&] {
        if (!regionWritten)
            writeRegion(writer);
        regionWritten = true;
    };
    auto columnsHere = [&] {
        if (!columnsWritten)
            writeColumns(writer);
        columnsWritten = true;
    };
    int depth = 0;
    for (size_t i = sheet_.first; i <= sheet_.last; ++i) {
        const Record &r = records[i];
        if (r.type == record::kBof)
            ++depth;
        // The sheet's BOF and everything in an embedded substream are copied as they are, so a
        // chart's own records are not taken for the sheet's.
        if (depth > 1 || r.type == record::kBof) {
            writer.raw(stream_, r);
            if (r.type == record::kEof)
                --depth;
            continue;
        }
        // The first record of the cell table triggers writing the whole table; the remaining ones
        // just fall through to here and are skipped.
        if (regionFirst_ != 0 && i >= regionFirst_ && i <= regionLast_) {
            region();
            continue;
        }
        if (r.type == record::kEof) {
            // The last chance before the sheet closes for anything that found no earlier place.
            if (!mergesWritten)
                writeMerges(writer);
            mergesWritten = true;
            region();
            columnsHere();
            writer.raw(stream_, r);
            --depth;
            continue;
        }
        // Column records have to precede DIMENSIONS, so this serves a sheet with neither a
        // DEFCOLWIDTH nor a COLINFO before it.
        if (i == dimensions_)
            columnsHere();
        if (r.type == record::kColInfo && !columnsWritten) {
            columnsHere();
            continue;
        }
        // writeColumns has already written the kept COLINFO records together with the changed
        // ones, so copying this one would double it.
        if (r.type == record::kColInfo && columnsChanged())
            continue;
        if (!droppedRecords_.empty() && droppedRecords_[i - sheet_.first])
            continue;
        // The first MERGEDCELLS is replaced by the whole new list and any others are left out.
        if (r.type == record::kMergedCells && mergesChanged_) {
            if (!mergesWritten)
                writeMerges(writer);
            mergesWritten = true;
            continue;
        }
        size_t at = writer.position();
        if (i == index_) {
            indexAt = at;
            std::vector<uint8_t> data(stream_.data(r), stream_.data(r) + 16);
            // Room for the DBCELL offsets is set aside as zeros. The record cannot grow once later
            // records follow it, so dbCellCount() must foresee the number that writeRegion will
            // note.
            data.resize(16 + 4 * dbCellCount(), 0);
            writer.record(record::kIndex, data);
            continue;
        }
        if (i == dimensions_) {
            std::vector<uint8_t> data(stream_.data(r), stream_.data(r) + r.length);
            if (newLastRow_ >= 0) {
                // The last row and column are exclusive: rows 0 to 10 with a new cell in row 14
                // become 0 to 15. An empty range takes the new bounds alone, or its zeros would
                // stretch it to A1. The range is widened but not narrowed when cells are emptied.
                bool empty = dimLastRow_ <= dimFirstRow_ || dimLastCol_ <= dimFirstCol_;
                write32(&data[0],
                        uint32_t(empty ? newFirstRow_ : std::min(dimFirstRow_, newFirstRow_)));
                write32(&data[4],
                        uint32_t(empty ? newLastRow_ + 1 : std::max(dimLastRow_, newLastRow_ + 1)));
                write16(&data[8],
                        uint32_t(empty ? newFirstCol_ : std::min(dimFirstCol_, newFirstCol_)));
                write16(&data[10],
                        uint32_t(empty ? newLastCol_ + 1 : std::max(dimLastCol_, newLastCol_ + 1)));
            }
            writer.record(record::kDimensions, data);
            if (regionFirst_ == 0)
                region();
            continue;
        }
        if (i == defColWidth_)
            defColWidthAt = at;
        writer.raw(stream_, r);
        if (i == defColWidth_)
            columnsHere();
        if (i == mergesAfter_ && merges_.empty()) {
            writeMerges(writer);
            mergesWritten = true;
        }
    }
    if (indexAt == SIZE_MAX)
        return;
    // INDEX: the rows' span and where each DBCELL now is.
    uint8_t *d = &out[indexAt + 4];
    const uint8_t *old = stream_.data(records[index_]);
    uint32_t firstRow = read32(old + 4), lastRow = read32(old + 8);
    // The span takes in rows that had a ROW record and rows that gained cells or a new state, and
    // its end is exclusive.
    for (uint32_t row = 0; row < 65536; ++row)
        if ((touchedRows_[row] & (kHasCells | kStateChanged)) || rowRecordOf_[row] >= 0) {
            bool empty = lastRow <= firstRow;
            firstRow = empty ? row : std::min(firstRow, row);
            lastRow = empty ? row + 1 : std::max(lastRow, row + 1);
        }
    write32(d + 4, firstRow);
    write32(d + 8, lastRow);
    uint32_t pointsAt = read32(old + 12);
    // The INDEX may have changed its length, so an offset to DEFCOLWIDTH takes the place noted
    // while writing. Any other offset moves with the sheet's start, and zero stays zero.
    if (defColWidth_ != 0 && pointsAt == records[defColWidth_].offset && defColWidthAt != SIZE_MAX)
        write32(d + 12, static_cast<uint32_t>(defColWidthAt));
    else if (pointsAt != 0)
        write32(d + 12, static_cast<uint32_t>(int64_t(pointsAt) + shift));
    for (size_t k = 0; k < dbCells_.size() && k < dbCellCount(); ++k)
        write32(d + 16 + 4 * k, dbCells_[k]);
}

// Counts the DBCELLs that writeRegion will write, before it runs; the two must split rows in the
// same way. 70 new rows ahead of a rewritten block of 40 rows and a copied block with a DBCELL
// give 3 + 2 + 1 = 6.
size_t SheetWriter::dbCellCount() const {
    if (!useDbCell_)
        return 0;
    size_t count = 0;
    size_t outside = 0;
    auto chunks = [](size_t rows) { return (rows + kRowsPerBlock - 1) / kRowsPerBlock; };
    for (const Block &block : blocks_) {
        size_t before = 0;
        while (outside < outsideRows_.size() && outsideRows_[outside] < block.firstRow) {
            ++outside;
            ++before;
        }
        // Rounded up for each gap by itself, as rows from different gaps do not share a group.
        count += chunks(before);
        if (!block.touched) {
            count += block.hasDbCell ? 1 : 0;
            continue;
        }
        size_t rows = 0;
        for (int32_t r = block.firstRow; r <= block.lastRow; ++r)
            rows += blockOf_[static_cast<size_t>(r)] == int32_t(&block - blocks_.data()) ? 1 : 0;
        count += chunks(rows);
    }
    return count + chunks(outsideRows_.size() - outside);
}

} // namespace sheetlink::xls
