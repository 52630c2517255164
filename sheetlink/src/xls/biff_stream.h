// The workbook stream as BIFF8 records, indexed in place: a record is its
// offset, type and length in the stream's bytes, never a copy of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sheetlink::xls {

namespace record {
constexpr uint16_t kFormula = 0x0006, kEof = 0x000A, kContinue = 0x003C, kFilePass = 0x002F,
                   kWriteProt = 0x0086, kBoundSheet = 0x0085, kDefColWidth = 0x0055,
                   kColInfo = 0x007D, kStandardWidth = 0x0099, kPalette = 0x0092, kXf = 0x00E0,
                   kXfCrc = 0x087C, kXfExt = 0x087D, kFont = 0x0031, kStyle = 0x0293,
                   kStyleExt = 0x0892, kMulRk = 0x00BD, kMulBlank = 0x00BE, kRstring = 0x00D6,
                   kDbCell = 0x00D7, kMergedCells = 0x00E5, kSst = 0x00FC, kExtSst = 0x00FF,
                   kLabelSst = 0x00FD, kDimensions = 0x0200, kBlank = 0x0201, kNumber = 0x0203,
                   kLabel = 0x0204, kBoolErr = 0x0205, kString = 0x0207, kRow = 0x0208,
                   kBof = 0x0809, kIndex = 0x020B, kArray = 0x0221, kDefaultRowHeight = 0x0225,
                   kTable = 0x0236, kWindow2 = 0x023E, kRk = 0x027E, kShrFmla = 0x04BC,
                   kSelection = 0x001D, kPane = 0x0041, kScl = 0x00A0, kNote = 0x001C,
                   kObj = 0x005D, kMsoDrawing = 0x00EC, kMsoDrawingGroup = 0x00EB,
                   kCondFmt = 0x01B0, kCf = 0x01B1, kHLink = 0x01B8, kHLinkTooltip = 0x0800,
                   kDv = 0x01BE, kDval = 0x01B2, kSheetExt = 0x0862, kDxf = 0x088D, kCf12 = 0x087A,
                   kCondFmt12 = 0x0879, kExternSheet = 0x0017, kSupBook = 0x01AE, kTxo = 0x01B6,
                   kFilterMode = 0x009B, kAutoFilterInfo = 0x009D, kFileSharing = 0x005B,
                   kTableStyles = 0x088E, kTableStyle = 0x088F, kTableStyleElement = 0x0890;
} // namespace record

constexpr size_t kMaxRecordData = 8224;

struct Record {
    uint32_t offset = 0; // of its 4-byte header in the stream
    uint16_t type = 0;
    uint16_t length = 0;
    uint32_t end() const { return offset + 4u + length; }
};

bool isCellRecord(uint16_t type);

struct Substream {
    size_t first = 0, last = 0; // record indexes, BOF to its EOF inclusive
};

struct SheetEntry {
    size_t boundSheet = 0; // record index of its BOUNDSHEET
    std::u16string name;
    uint8_t kind = 0;     // 0 worksheet, 1 macro sheet, 2 chart, 6 VBA module
    size_t substream = 0; // into BiffStream::substreams, 0 is the globals
    // Where lbPlyPos points from the sheet's BOF: 0, or past the BOF for
    // files whose writer did so (readers take it); kept as found.
    uint32_t pastBof = 0;
};

class BiffStream {
public:
    // Throws Unsupported for what cannot be read or kept.
    explicit BiffStream(const std::vector<uint8_t> &stream);

    const std::vector<uint8_t> &bytes() const { return bytes_; }
    const std::vector<Record> &records() const { return records_; }
    const uint8_t *data(const Record &r) const { return bytes_.data() + r.offset + 4; }
    const std::vector<Substream> &substreams() const { return substreams_; }
    const std::vector<SheetEntry> &sheets() const { return sheets_; }
    // Where the bytes after the last substream begin (padding, kept as is).
    size_t tailOffset() const { return tail_; }

private:
    const std::vector<uint8_t> &bytes_;
    std::vector<Record> records_;
    std::vector<Substream> substreams_;
    std::vector<SheetEntry> sheets_;
    size_t tail_ = 0;
};

} // namespace sheetlink::xls
