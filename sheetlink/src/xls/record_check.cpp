// Reading a file written by records back whole before it may replace the
// workbook: structure first, then each edit as the calls made it.
#include "xls/biff_stream.h"
#include "xls/byte_order.h"
#include "xls/cell_formats.h"
#include "xls/compound_file.h"
#include "xls/formula_results.h"
#include "xls/record_save.h"
#include "xls/shared_strings.h"
#include "xls/stream_check.h"
#include "xls/unsupported.h"

#include <algorithm>
#include <array>
#include <set>

namespace sheetlink::xls {
namespace {

// Each check stops at its first fault by throwing; checkRecordSave turns the message into its
// return value.
[[noreturn]] void fail(const std::string &what) {
    throw Unsupported(what);
}

// Entries are compared by index, so a directory that holds the same entries in another order fails
// too. The workbook stream is recognised by its entry's offset and left out here, because its
// content is meant to differ.
void checkStreams(const CompoundFile &opened, const CompoundFile &written) {
    const auto &before = opened.entries();
    const auto &after = written.entries();
    if (before.size() != after.size())
        fail("the compound file's directory changed");
    const CompoundFile::Entry &workbook = opened.workbook();
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i].path != after[i].path ||
            opened.entryHead(before[i]) != written.entryHead(after[i]))
            fail("a directory entry of the compound file changed");
        if (before[i].type == 2 && before[i].offset != workbook.offset &&
            opened.streamBytes(before[i]) != written.streamBytes(after[i]))
            fail("a stream beside the workbook stream changed");
    }
}

// INDEX and DBCELL offsets point at what they say, in each sheet.
void checkOffsets(const BiffStream &biff) {
    const auto &records = biff.records();
    // The first substream holds the workbook's globals, which have no rows, so the walk starts at
    // the second.
    for (size_t s = 1; s < biff.substreams().size(); ++s) {
        const Substream &sheet = biff.substreams()[s];
        std::vector<uint32_t> dbCells;
        std::vector<uint32_t> listed;
        // Filled during the same walk, these hold only what precedes the record at hand. That
        // suffices for a DBCELL, since it follows the rows and cells it points back at.
        std::vector<uint32_t> rowAt, cellAt; // in stream order, so sorted
        auto has = [](const std::vector<uint32_t> &at, uint32_t offset) {
            return std::binary_search(at.begin(), at.end(), offset);
        };
        int depth = 0;
        for (size_t i = sheet.first; i <= sheet.last; ++i) {
            const Record &r = records[i];
            // A chart inside a sheet brings its own BOF and EOF, which lift the depth to 2 and
            // hide its records from the checks. Raising before the checks and lowering after them
            // keeps the sheet's own BOF and EOF at depth 1.
            depth += r.type == record::kBof ? 1 : 0;
            if (depth == 1) {
                if (r.type == record::kDbCell)
                    dbCells.push_back(r.offset);
                if (r.type == record::kRow)
                    rowAt.push_back(r.offset);
                if (isCellRecord(r.type))
                    cellAt.push_back(r.offset);
                if (r.type == record::kIndex) {
                    if (r.length < 16)
                        fail("an INDEX record is too short");
                    // The DBCELL offsets in an INDEX start at byte 16, four bytes each, counted
                    // from the start of the stream.
                    for (size_t k = 16; k + 4 <= r.length; k += 4)
                        listed.push_back(read32(biff.data(r) + k));
                }
                if (r.type == record::kDbCell) {
                    const uint8_t *d = biff.data(r);
                    // The distance is counted backwards from the DBCELL, so one larger than its
                    // own offset would wrap the unsigned subtraction below.
                    if (r.length < 4 || read32(d) > r.offset)
                        fail("a DBCELL points before the stream");
                    uint32_t firstRow = r.offset - read32(d);
                    if (!has(rowAt, firstRow))
                        fail("a DBCELL does not point at its first ROW");
                    // The first step counts from the end of the first ROW (4 bytes of header and
                    // 16 of data), each later one from the cell found before. With that ROW at
                    // 1000, steps of 40 and 30 lead to 1060 and 1090. A step of 0 stands for a row
                    // without cells and moves nothing.
                    uint32_t from = firstRow + 20;
                    for (size_t k = 4; k + 2 <= r.length; k += 2) {
                        uint16_t step = read16(d + k);
                        if (step == 0)
                            continue;
                        from += step;
                        if (!has(cellAt, from))
                            fail("a DBCELL does not point at a row's first cell");
                    }
                }
            }
            depth -= r.type == record::kEof ? 1 : 0;
        }
        // INDEX comes before the DBCELLs it lists, so the two lists can be compared only after the
        // walk. They must agree in order as well as content; DBCELLs without an INDEX fail, while
        // a sheet with neither passes.
        bool hasIndex = !listed.empty() || !dbCells.empty();
        if (hasIndex && listed != dbCells)
            fail("a sheet's INDEX does not list its DBCELLs");
    }
}

// Record 0 is the stream's first BOF, so an index of 0 can mean that there is no EXTSST. A zero
// bucket size is refused before it is used as a divisor.
void checkStrings(const BiffStream &biff, const SharedStrings &strings) {
    if (!strings.present() || strings.extSstRecord() == 0)
        return;
    const Record &ext = biff.records()[strings.extSstRecord()];
    const uint8_t *d = biff.data(ext);
    if (ext.length < 2 || read16(d) == 0)
        fail("the EXTSST record is broken");
    uint32_t perBucket = read16(d);
    size_t buckets = (ext.length - 2u) / 8;
    // The last bucket may be partly filled, hence the rounding up: 100 strings at 8 a bucket need
    // 13 buckets. Bucket k describes string k * perBucket, by its place in the stream and its
    // place within its record.
    if (buckets != (strings.count() + perBucket - 1) / perBucket)
        fail("the EXTSST does not cover the strings");
    for (size_t k = 0; k < buckets; ++k) {
        uint32_t at = read32(d + 2 + 8 * k);
        uint16_t inRecord = read16(d + 6 + 8 * k);
        if (at != strings.startOf(uint32_t(k * perBucket)) ||
            inRecord != strings.startInRecord(uint32_t(k * perBucket)))
            fail("the EXTSST does not point at its strings");
    }
}

// Answers what the calls left in one cell. The text is the last fill covering it, because later
// calls overwrite earlier ones; null means no fill touched the cell, whereas an empty text means
// it was emptied. The pointer refers into the edits, so cells of one fill get the same pointer.
struct Expected {
    const SheetEdits &edits;
    const std::u16string *text(uint32_t row, uint32_t column) const {
        const std::u16string *found = nullptr;
        for (const TextFill &fill : edits.texts)
            if (int32_t(row) >= fill.area.firstRow && int32_t(row) <= fill.area.lastRow &&
                int32_t(column) >= fill.area.firstColumn && int32_t(column) <= fill.area.lastColumn)
                found = &fill.text;
        return found;
    }
    bool formatted(uint32_t row, uint32_t column) const {
        for (const FormatChange &change : edits.formats)
            if (int32_t(row) >= change.area.firstRow && int32_t(row) <= change.area.lastRow &&
                int32_t(column) >= change.area.firstColumn &&
                int32_t(column) <= change.area.lastColumn)
                return true;
        return false;
    }
};

// The changes covering the cell are folded into one, whose set properties are then compared with
// the XF's bytes. Properties no change set are not compared, as they stay the cell's own.
void checkFormat(const CellFormats &formats, const SheetEdits &edits, uint32_t row, uint32_t column,
                 uint16_t xf) {
    if (xf >= formats.count())
        fail("an edited cell names an XF the file does not have");
    const uint8_t *d = formats.xf(xf);
    // What the cell shows: of each property, the last change that set it.
    FormatChange change;
    for (const FormatChange &each : edits.formats) {
        const Area &a = each.area;
        if (int32_t(row) < a.firstRow || int32_t(row) > a.lastRow ||
            int32_t(column) < a.firstColumn || int32_t(column) > a.lastColumn)
            continue;
        // A later change overrides only what it sets. If the first gives border style 1 and a red
        // fill and the second only border style 2, style 2 and the red fill are expected.
        change.borderStyle = each.borderStyle ? each.borderStyle : change.borderStyle;
        change.borderColour = each.borderColour ? each.borderColour : change.borderColour;
        change.horizontal = each.horizontal ? each.horizontal : change.horizontal;
        change.vertical = each.vertical ? each.vertical : change.vertical;
        change.background = each.background ? each.background : change.background;
    }
    uint32_t borders = read32(d + 10), more = read32(d + 14);
    if (change.borderStyle) {
        // The low 16 bits hold the four line styles, 4 bits a side, in the order left, right, top,
        // bottom.
        for (uint32_t side = 0; side < 4; ++side)
            if ((borders >> (4 * side) & 0x0F) != *change.borderStyle)
                fail("an edited cell's border reads wrong");
    }
    // The left line's colour lies in bits 16 to 22 of the first word, the top line's in the low 7
    // bits of the second.
    if (change.borderColour &&
        ((borders >> 16 & 0x7F) != *change.borderColour || (more & 0x7F) != *change.borderColour))
        fail("an edited cell's border colour reads wrong");
    if (change.horizontal && (d[6] & 0x07) != *change.horizontal)
        fail("an edited cell's alignment reads wrong");
    if (change.vertical && (d[6] >> 4 & 0x07) != *change.vertical)
        fail("an edited cell's vertical alignment reads wrong");
    if (change.background) {
        uint8_t index = read16(d + 18) & 0x7F;
        // The fill pattern takes the top 6 bits, and 1 is a solid fill, whose colour is the
        // foreground index read above.
        if ((more >> 26) != 1)
            fail("an edited cell's fill reads wrong");
        Rgb is = formats.paletteColour(index);
        Rgb want = *change.background;
        if (is.red != want.red || is.green != want.green || is.blue != want.blue) {
            // Where the palette has no such colour, the nearest stands in.
            auto distance = [&](const Rgb &c) {
                auto sq = [](int v) { return v * v; };
                return sq(c.red - want.red) + sq(c.green - want.green) + sq(c.blue - want.blue);
            };
            // Another colour passes only if no palette entry from 8 to 63 is strictly nearer by
            // squared distance; a tie is accepted. For a wanted (250, 0, 0), an entry (255, 0, 0)
            // lies 25 away, so an entry at (251, 0, 0), 1 away, would make it fail.
            for (uint8_t i = 8; i < 64; ++i)
                if (distance(formats.paletteColour(i)) < distance(is))
                    fail("an edited cell's colour reads wrong");
        }
    }
}

// A formula's cached result as the live document shows it.
void checkFormulaResult(const BiffStream &biff, size_t formula, const SheetEdits &edits) {
    const auto &records = biff.records();
    const Record &r = records[formula];
    if (r.length < 20)
        fail("a FORMULA record is too short");
    const uint8_t *d = biff.data(r);
    std::optional<std::u16string> text;
    // The STRING does not always come right after its FORMULA: a shared formula, array or table
    // record may stand between. The search goes past those and ends at the first record of another
    // kind, so that the text of a later formula is not taken for this one's.
    for (size_t k = formula + 1; k < records.size(); ++k) {
        uint16_t type = records[k].type;
        if (type == record::kString)
            text = stringRecordText(biff.data(records[k]), records[k].length);
        else if (type != record::kShrFmla && type != record::kArray && type != record::kTable &&
                 type != record::kContinue)
            break;
    }
    const auto live = edits.formulaResults.find({read16(d), read16(d + 2)});
    if (live == edits.formulaResults.end() && !edits.formulaResultsRead)
        return; // keeps its own
    // A formula without a live result gets here only when all results were read. It is then passed
    // as null, which resultHolds accepts only for a cached error.
    if (!resultHolds({d, text ? &*text : nullptr},
                     live == edits.formulaResults.end() ? nullptr : &live->second))
        fail("a formula's result reads otherwise than the live document shows");
}

// One walk over the sheet's records checks the edited cells and formulas as they come and collects
// widths, rows, merges and links. Those are compared with the edits after the walk, when the last
// record has been seen and what is missing can be told.
void checkSheet(const BiffStream &biff, const Substream &sheet, const SheetEdits &edits,
                const SharedStrings &strings, const CellFormats &formats) {
    const auto &records = biff.records();
    Expected expected{edits};
    // One bit for each cell: 65536 rows of 32 bytes, 8 columns to a byte, 2 MiB in all. Column 10
    // is bit 2 of its row's byte 1. The bits reveal a cell with two records and, after the walk,
    // an edited cell with none.
    std::vector<uint8_t> seen(65536 * 32, 0);
    std::map<int32_t, std::pair<uint16_t, bool>> widths;
    std::map<int32_t, RowState> rows;
    std::set<std::array<uint16_t, 4>> merges;
    std::vector<std::array<uint16_t, 4>> links;
    uint32_t lastIndex = 0;
    const std::u16string *lastText = nullptr;
    auto cell = [&](uint16_t type, uint32_t row, uint32_t column, uint16_t xf, const uint8_t *d) {
        const std::u16string *text = expected.text(row, column);
        bool formatted = expected.formatted(row, column);
        if (!text && !formatted)
            return;
        uint8_t &bits = seen[row * 32 + column / 8];
        if (bits & (1u << (column % 8)))
            fail("an edited cell has two records");
        bits = static_cast<uint8_t>(bits | 1u << (column % 8));
        if (text && !text->empty()) {
            // Fills share their strings: compare each string once.
            if (type != record::kLabelSst)
                fail("an edited cell's text reads wrong");
            uint32_t index = read32(d + 6);
            // The first string is always compared, since lastText starts as null and the text here
            // is not. After that, cells of one fill that share an index skip the comparison.
            if (index != lastIndex || text != lastText) {
                if (strings.text(index) != *text)
                    fail("an edited cell's text reads wrong");
                lastIndex = index;
                lastText = text;
            }
        }
        // Only a record that holds a value is wrong here. An emptied cell may also have no record
        // at all, and the search for missing cells below leaves it out.
        if (text && text->empty() && type != record::kBlank && type != record::kMulBlank)
            fail("an emptied cell still holds a value");
        if (formatted)
            checkFormat(formats, edits, row, column, xf);
    };
    int depth = 0;
    for (size_t i = sheet.first; i <= sheet.last; ++i) {
        const Record &r = records[i];
        depth += r.type == record::kBof ? 1 : 0;
        const uint8_t *d = biff.data(r);
        if (depth == 1 && isCellRecord(r.type)) {
            if (r.length < 6)
                fail("a cell record is too short");
            uint32_t row = read16(d), column = read16(d + 2);
            // Both records hold row, first column, the parts, then the last column. A MULRK part
            // is 6 bytes (XF and number), a MULBLANK part 2 (XF alone). A MULRK of three cells is
            // thus 6 + 18 = 24 bytes, and its last column is the first plus 2. Fewer than two
            // parts is refused.
            if (r.type == record::kMulRk || r.type == record::kMulBlank) {
                size_t size = r.type == record::kMulRk ? 6 : 2;
                size_t parts = (r.length - 6u) / size;
                if (r.length < 6 + 2 * size || (r.length - 6u) % size != 0 ||
                    read16(d + r.length - 2) != column + parts - 1)
                    fail("a MULRK or MULBLANK record is malformed");
                for (size_t k = 0; k < parts && column + k < 256; ++k)
                    cell(r.type, row, uint32_t(column + k), read16(d + 4 + k * size), d);
            } else if (column < 256) {
                // The index is checked for every LABELSST, edited or not, and before the cell
                // check uses it to look up the string.
                if (r.type == record::kLabelSst &&
                    (r.length < 10 || read32(d + 6) >= strings.count()))
                    fail("a LABELSST names a string the SST does not have");
                cell(r.type, row, column, read16(d + 4), d);
            }
        }
        // One COLINFO covers a range of columns, so its width and hidden bit are spread over each
        // of them. The bound of 256 matters because the last column named may lie past the sheet's
        // last.
        if (depth == 1 && r.type == record::kColInfo && r.length >= 10)
            for (uint32_t c = read16(d); c <= read16(d + 2) && c < 256; ++c)
                widths[int32_t(c)] = {read16(d + 4), bool(d[8] & 0x01)};
        // The height is at byte 6; in byte 12, 0x20 marks a hidden row and 0x40 a height set by
        // hand.
        if (depth == 1 && r.type == record::kRow && r.length >= 16)
            rows[read16(d)] = {read16(d + 6), bool(d[12] & 0x20), bool(d[12] & 0x40)};
        if (depth == 1 && r.type == record::kMergedCells && r.length >= 2) {
            // A record's data is at most 8224 bytes, and 1026 ranges fill 2 + 8 * 1026 = 8210 of
            // them. The second test keeps the loop below from reading past the record.
            if (read16(d) > 1026 || 2u + 8u * read16(d) > r.length)
                fail("a MERGEDCELLS record is malformed");
            // The order is first row, last row, first column, last column. The area built from a
            // merge change below must use the same order, or the lookup in this set finds nothing.
            for (uint32_t k = 0; k < read16(d); ++k)
                merges.insert({read16(d + 2 + 8 * k), read16(d + 4 + 8 * k), read16(d + 6 + 8 * k),
                               read16(d + 8 + 8 * k)});
        }
        // With neither live results nor a full reading of them there is nothing to compare, and
        // the search for a STRING is spared.
        if (depth == 1 && r.type == record::kFormula &&
            (edits.formulaResultsRead || !edits.formulaResults.empty()))
            checkFormulaResult(biff, i, edits);
        if (depth == 1 && r.type == record::kHLink && r.length >= 8)
            links.push_back({read16(d), read16(d + 2), read16(d + 4), read16(d + 6)});
        depth -= r.type == record::kEof ? 1 : 0;
    }
    // The office drops the link of a cell it writes a text into.
    for (const auto &link : links)
        for (const TextFill &fill : edits.texts)
            if (link[0] <= fill.area.lastRow && fill.area.firstRow <= link[1] &&
                link[2] <= fill.area.lastColumn && fill.area.firstColumn <= link[3])
                fail("an edited cell keeps its hyperlink");
    // The walk above sees only cells that have a record, so an absent one must be sought from the
    // fills. The text is asked for again because a later fill may have emptied the cell, which
    // then needs no record.
    for (const auto &fill : edits.texts)
        for (int32_t row = fill.area.firstRow; row <= fill.area.lastRow; ++row)
            for (int32_t column = fill.area.firstColumn; column <= fill.area.lastColumn; ++column) {
                const std::u16string *text = expected.text(uint32_t(row), uint32_t(column));
                bool has = seen[size_t(row) * 32 + size_t(column) / 8] & (1u << (column % 8));
                if (text && !text->empty() && !has)
                    fail("an edited cell is missing");
            }
    for (const auto &[column, width] : edits.columnWidths) {
        auto hidden = edits.columnsHidden.find(column);
        bool wantHidden = hidden != edits.columnsHidden.end() && hidden->second;
        auto found = widths.find(column);
        if (found != widths.end() &&
            (found->second.first != width || found->second.second != wantHidden))
            fail("an edited column's width reads wrong");
        // Without a COLINFO there is no width to compare, and that passes for a visible column;
        // hiding one can be stored nowhere else.
        if (found == widths.end() && wantHidden)
            fail("a hidden column has no COLINFO");
    }
    for (const auto &[row, state] : edits.rows) {
        auto found = rows.find(row);
        if (found == rows.end()) {
            // A row without a ROW record is visible and has the default height, so its absence is
            // wrong only where the row is hidden or its height was set by hand.
            if (state.hidden || state.customHeight)
                fail("an edited row has no ROW record");
            continue;
        }
        if (found->second.heightTwips != state.heightTwips ||
            found->second.hidden != state.hidden ||
            found->second.customHeight != state.customHeight)
            fail("an edited row's height reads wrong");
    }
    for (const MergeChange &change : edits.merges) {
        const Area &a = change.area;
        std::array<uint16_t, 4> area{uint16_t(a.firstRow), uint16_t(a.lastRow),
                                     uint16_t(a.firstColumn), uint16_t(a.lastColumn)};
        // Only the last change is held against the file, since a later one may have undone or
        // blocked those before it. A merge of a single cell is not looked for.
        bool last = &change == &edits.merges.back();
        bool single = a.firstRow == a.lastRow && a.firstColumn == a.lastColumn;
        auto meets = [&](const std::array<uint16_t, 4> &m) {
            return m[0] <= a.lastRow && a.firstRow <= m[1] && m[2] <= a.lastColumn &&
                   a.firstColumn <= m[3];
        };
        // A merge over another merges nothing, so the other is still there.
        if (last && change.merge && !single && !merges.count(area) &&
            std::none_of(merges.begin(), merges.end(), meets))
            fail("a merge the calls made is missing");
        if (last && !change.merge)
            for (const auto &m : merges)
                if (m[0] >= a.firstRow && m[0] <= a.lastRow && m[2] >= a.firstColumn &&
                    m[2] <= a.lastColumn)
                    fail("a merge the calls removed is still there");
    }
}

// Structure comes before content: the container, the untouched streams and the offsets are checked
// first, and only then are the sheets compared with the edits.
void check(const Bytes &opened, const Bytes &written, const WorkbookEdits &edits) {
    CompoundFile before(opened);
    CompoundFile after(written);
    after.checkSound();
    checkStreams(before, after);
    Bytes stream = after.streamBytes(after.workbook());
    BiffStream biff(stream);
    SharedStrings strings(biff);
    checkStreamOffsets(biff, strings);
    CellFormats formats(biff);
    // An index of 0 means no XFCRC record. Otherwise it holds the number of XFs at byte 14 and
    // their checksum at byte 16, and the checksum runs over the XFs in file order.
    if (formats.xfCrcRecord() != 0) {
        const Record &crc = biff.records()[formats.xfCrcRecord()];
        std::vector<const uint8_t *> all;
        for (size_t i = 0; i < formats.count(); ++i)
            all.push_back(formats.xf(uint16_t(i)));
        if (crc.length < 20 || read16(biff.data(crc) + 14) != formats.count() ||
            read32(biff.data(crc) + 16) != xfChecksum(all)) {
            // A file whose checksum did not hold before keeps it as it was.
            Bytes old = before.streamBytes(before.workbook());
            BiffStream oldBiff(old);
            CellFormats oldFormats(oldBiff);
            // A mismatch fails only when the number of XFs changed, for instance from 21 to 23.
            if (oldFormats.count() != formats.count())
                fail("the XFCRC checksum does not match the XF records");
        }
    }
    for (const auto &[index, sheetEdits] : edits.sheets) {
        if (index < 0 || size_t(index) >= edits.sheetNames.size())
            fail("an edited sheet has no name");
        const SheetEntry *entry = nullptr;
        // The key counts in the order of sheetNames, which need not be the file's own, so the
        // sheet is found by its name and not by position.
        for (const SheetEntry &sheet : biff.sheets())
            if (sheet.name == edits.sheetNames[size_t(index)])
                entry = &sheet;
        if (!entry)
            fail("an edited sheet is missing");
        checkSheet(biff, biff.substreams()[entry->substream], sheetEdits, strings, formats);
    }
}

} // namespace

// Usable without any edits, on a stream alone. It reports by throwing Unsupported, unlike
// checkRecordSave, so a caller has to catch.
void checkStreamOffsets(const BiffStream &biff, const SharedStrings &strings) {
    checkOffsets(biff);
    checkStrings(biff, strings);
}

// Nothing returned means the file passed; otherwise the text says why not. The handler for
// bad_alloc must stand before the one for std::exception, its base, or its own message would never
// be given.
std::optional<std::string> checkRecordSave(const Bytes &opened, const Bytes &written,
                                           const WorkbookEdits &edits) {
    try {
        check(opened, written, edits);
        return std::nullopt;
    } catch (const Unsupported &why) {
        return std::string(why.what());
    } catch (const std::bad_alloc &) {
        return std::string("the written file is too large to read back in memory");
    } catch (const std::exception &fault) {
        return std::string("reading the written file back failed: ") + fault.what();
    }
}

} // namespace sheetlink::xls
