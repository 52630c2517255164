/*
 * Turns an opened workbook and a set of edits into a new compound file. save() splits the workbook
 * stream into records, gives each edited sheet a SheetWriter, and has them all plan their changes
 * before a byte goes out. That order matters because the planning adds shared strings and cell
 * formats, and these belong to the globals, which are written first. The sheets follow in file
 * order, rewritten or copied, then the bytes after the last of them; last of all the sheet offsets
 * in the globals are patched. saveByRecords turns a thrown refusal into its reason.
 */
#include "xls/record_save.h"

#include "xls/biff_stream.h"
#include "xls/byte_order.h"
#include "xls/cell_formats.h"
#include "xls/compound_file.h"
#include "xls/record_writer.h"
#include "xls/shared_strings.h"
#include "xls/sheet_writer.h"
#include "xls/stream_check.h"
#include "xls/unsupported.h"

#include <algorithm>
#include <memory>

namespace sheetlink::xls {
namespace {

// columnsHidden is not asked here, since planColumns reads it only for a column that also has an
// entry in columnWidths.
bool isEmpty(const SheetEdits &edits) {
    // A sheet of formulas that read another's edits has new results alone.
    return edits.texts.empty() && edits.formats.empty() && edits.merges.empty() &&
           edits.columnWidths.empty() && edits.rows.empty() && edits.formulaResults.empty() &&
           !edits.formulaResultsRead;
}

void checkProtection(const BiffStream &stream) {
    for (const Record &r : stream.records()) {
        if (r.type == record::kWriteProt)
            throw Unsupported("the workbook is write-protected (WRITEPROT)");
        // A FILESHARING record whose 16-bit field at offset 2 is zero does not stop the save.
        if (r.type == record::kFileSharing && r.length >= 4 && read16(stream.data(r) + 2) != 0)
            throw Unsupported("the workbook has a password to modify (FILESHARING)");
    }
}

// The globals with the appended strings, formats and palette; BOUNDSHEET
// offsets are patched once the sheets' places are known.
void writeGlobals(const BiffStream &stream, SharedStrings &strings, CellFormats &formats,
                  RecordWriter &writer, std::vector<size_t> &boundSheetAt) {
    const auto &records = stream.records();
    const Substream &globals = stream.substreams().front();
    bool stringsMoved = false;
    for (size_t i = globals.first; i <= globals.last; ++i) {
        const Record &r = records[i];
        if (strings.present() && i > strings.sstRecord() && i <= strings.lastRecord())
            continue;
        // True once something written earlier changed length; absolute offsets held in later
        // records are then out of date even where their strings are not.
        bool moved = writer.position() != r.offset;
        if (r.type == record::kEof && !strings.present() && strings.changed()) {
            strings.write(writer);
            strings.writeExtSst(writer);
        }
        if (strings.present() && i == strings.sstRecord()) {
            // A chain that merely moved is written through write() too, because that call notes
            // where each string lands and writeExtSst builds its table from those notes.
            stringsMoved = moved || strings.changed();
            if (stringsMoved)
                strings.write(writer);
            else
                for (size_t k = i; k <= strings.lastRecord(); ++k)
                    writer.raw(stream, records[k]);
            if (stringsMoved && strings.extSstRecord() == 0)
                strings.writeExtSst(writer);
            continue;
        }
        if (i == strings.extSstRecord() && i != 0 && (stringsMoved || moved)) {
            strings.writeExtSst(writer);
            continue;
        }
        if (r.type == record::kXfCrc && i == formats.xfCrcRecord() && formats.xfsChanged()) {
            formats.writeXfCrc(writer);
            continue;
        }
        if (r.type == record::kPalette && formats.paletteChanged()) {
            formats.writePalette(writer);
            continue;
        }
        // Positions are gathered in record order, so that save() can pair the k-th one with the
        // k-th entry of biff.sheets().
        if (r.type == record::kBoundSheet)
            boundSheetAt.push_back(writer.position());
        writer.raw(stream, r);
        if (i == formats.lastXfRecord())
            formats.writeAddedXfs(writer);
        if (i == formats.lastXfExtRecord())
            formats.writeAddedXfExts(writer);
        // This places a palette in a file that has none; a palette already there was replaced at
        // its own record above.
        if (i == formats.paletteAfterRecord() && formats.paletteChanged() &&
            formats.paletteRecord() == 0)
            formats.writePalette(writer);
    }
}

// A sheet no edit touched: its bytes as they were, its INDEX moved along.
void copySheet(const BiffStream &stream, const Substream &sheet, RecordWriter &writer) {
    const auto &records = stream.records();
    uint32_t from = records[sheet.first].offset;
    size_t start = writer.position();
    writer.raw(stream.bytes().data() + from, records[sheet.last].end() - from);
    // A sheet that started at 5000 and now starts at 5120 has a shift of 120, so an INDEX entry of
    // 5600 becomes 5720. DBCELL records hold distances, not places, and need no change.
    int64_t shift = int64_t(start) - int64_t(from);
    if (shift == 0)
        return;
    auto &out = writer.out();
    int depth = 0;
    for (size_t i = sheet.first; i <= sheet.last; ++i) {
        const Record &r = records[i];
        depth += r.type == record::kBof ? 1 : r.type == record::kEof ? -1 : 0;
        // The sheet's own BOF makes the depth 1 and an embedded chart's makes it 2, so that
        // records inside a chart are passed over.
        if (depth != 1 || r.type != record::kIndex || r.length < 16)
            continue;
        uint8_t *d = &out[size_t(int64_t(r.offset) + shift) + 4];
        // Zero means there is no such place and has to stay zero.
        if (read32(d + 12) != 0)
            write32(d + 12, uint32_t(int64_t(read32(d + 12)) + shift));
        for (size_t k = 16; k + 4 <= r.length; k += 4)
            write32(d + k, uint32_t(int64_t(read32(d + k)) + shift));
    }
}

RecordSave save(const Bytes &opened, const WorkbookEdits &edits) {
    RecordSave result;
    bool anything = false;
    for (const auto &[sheet, sheetEdits] : edits.sheets)
        anything = anything || !isEmpty(sheetEdits);
    if (!anything) { // nothing changed: the file as it was opened
        result.file = opened;
        return result;
    }
    CompoundFile file(opened);
    file.checkSound();
    Bytes stream = file.streamBytes(file.workbook());
    BiffStream biff(stream);
    checkProtection(biff);
    SharedStrings strings(biff);
    try {
        // Later steps shift many of the file's offsets instead of working them out again, so a
        // wrong one would be carried into the new file.
        checkStreamOffsets(biff, strings);
    } catch (const Unsupported &why) {
        throw Unsupported(std::string("the file's own offsets do not hold: ") + why.what());
    }
    CellFormats formats(biff);
    // Which substream each edited sheet is, by the office's name for it.
    std::vector<std::unique_ptr<SheetWriter>> writers(biff.substreams().size());
    for (const auto &[index, sheetEdits] : edits.sheets) {
        if (isEmpty(sheetEdits))
            continue;
        if (index < 0 || size_t(index) >= edits.sheetNames.size())
            throw Unsupported("an edited sheet has no name");
        const SheetEntry *entry = nullptr;
        for (const SheetEntry &sheet : biff.sheets())
            if (sheet.name == edits.sheetNames[size_t(index)])
                entry = &sheet;
        if (!entry)
            throw Unsupported("no sheet of the file has the edited sheet's name");
        if (entry->kind != 0)
            throw Unsupported("an edited sheet is no worksheet (a chart, macro or module sheet)");
        // A second writer for the same substream would replace the first, and the first sheet's
        // edits would be lost.
        if (writers[entry->substream])
            throw Unsupported("two edited sheets share one name");
        writers[entry->substream] = std::make_unique<SheetWriter>(
            biff, biff.substreams()[entry->substream], sheetEdits, formats, strings, result.notes);
    }
    for (auto &writer : writers)
        if (writer)
            writer->prepare();

    // Room for what the fills add (a LABELSST of 14 bytes a cell, a ROW a
    // row), so that a big fill does not copy the stream as it grows.
    size_t added = 0;
    for (const auto &[index, sheetEdits] : edits.sheets) {
        // A fill of 100 rows by 3 columns counts 100 * (14 * 3 + 20) = 6200 bytes. The areas were
        // checked when the SheetWriters were made, so no difference is negative.
        for (const TextFill &fill : sheetEdits.texts)
            added += (size_t(fill.area.lastRow - fill.area.firstRow) + 1) *
                     (14 * (size_t(fill.area.lastColumn - fill.area.firstColumn) + 1) + 20);
        for (const FormatChange &change : sheetEdits.formats)
            added += (size_t(change.area.lastRow - change.area.firstRow) + 1) *
                     (6 * (size_t(change.area.lastColumn - change.area.firstColumn) + 1) + 20);
    }
    Bytes out;
    out.reserve(stream.size() + std::min<size_t>(added, size_t{1} << 31) + 65536);
    RecordWriter writer(out);
    std::vector<size_t> boundSheetAt;
    writeGlobals(biff, strings, formats, writer, boundSheetAt);
    std::vector<uint32_t> substreamAt(biff.substreams().size(), 0);
    // Substream 0 is the globals, written just above.
    for (size_t s = 1; s < biff.substreams().size(); ++s) {
        substreamAt[s] = static_cast<uint32_t>(writer.position());
        if (writers[s])
            writers[s]->write(writer);
        else
            copySheet(biff, biff.substreams()[s], writer);
    }
    writer.raw(stream.data() + biff.tailOffset(), stream.size() - biff.tailOffset());
    if (boundSheetAt.size() != biff.sheets().size())
        throw Unsupported("the BOUNDSHEET records could not be placed again");
    // The 4 skips the record header; pastBof is added to the sheet's new start, so the offset
    // keeps its distance from there.
    for (size_t k = 0; k < boundSheetAt.size(); ++k)
        write32(&out[boundSheetAt[k] + 4],
                substreamAt[biff.sheets()[k].substream] + biff.sheets()[k].pastBof);
    // Stream offsets are 32-bit fields, so a longer stream could not be addressed.
    if (out.size() > 0xFFFFFFF0u)
        throw Unsupported("the new workbook stream is too large");
    // Edits that come to the same bytes give back the opened file itself, and the compound file is
    // not built again.
    if (out == stream) {
        result.file = opened;
        return result;
    }
    Bytes().swap(stream); // the opened stream is done with: less to hold at the peak
    result.file = file.withWorkbook(out);
    return result;
}

} // namespace

std::variant<RecordSave, std::string> saveByRecords(const Bytes &opened,
                                                    const WorkbookEdits &edits) {
    // The handler for std::exception has to stay last, as std::bad_alloc derives from it and would
    // lose its own message.
    try {
        return save(opened, edits);
    } catch (const Unsupported &why) {
        return std::string(why.what());
    } catch (const std::bad_alloc &) {
        return std::string("the workbook is too large to save by records in memory");
    } catch (const std::exception &fault) { // a fault of ours: the export is safer
        return std::string("the save by records failed: ") + fault.what();
    }
}

} // namespace sheetlink::xls
