/*
 * Parses a compound file held in memory into its sector tables and a flat list of directory
 * entries, then serves stream contents from them. The constructor checks the header, loads the FAT
 * and walks the directory, which needs the FAT; the mini FAT and the sectors of the mini stream
 * come last, because the root entry says where that stream starts. Reads after that follow the
 * same tables through chain(), and small streams take a second step through the mini stream.
 * Structural damage ends in Unsupported. checkSound() is a separate, stricter pass that the
 * constructor does not run.
 */
#include "xls/compound_file.h"

#include "xls/byte_order.h"
#include "xls/unsupported.h"

#include <algorithm>
#include <cstring>

namespace sheetlink::xls {
namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Folds ASCII letters alone, so é and É stay different names.
char16_t folded(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool sameName(const std::u16string &a, const std::u16string &b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return folded(x) == folded(y); });
}

} // namespace

// Keeps a reference to `file`, not a copy: the caller's vector must outlive this object and stay
// unchanged. The 512-byte test comes first because the header fields read below all lie within
// that range.
CompoundFile::CompoundFile(const std::vector<uint8_t> &file) : file_(file) {
    if (file.size() < 512 ||
        !std::equal(std::begin(kSignature), std::end(kSignature), file.begin()))
        throw Unsupported("the file is no compound file");
    uint16_t shift = read16(&file[0x1E]);
    if (shift != 9 && shift != 12)
        throw Unsupported("the compound file has an unknown sector size");
    sectorSize_ = size_t{1} << shift;
    uint16_t miniShift = read16(&file[0x20]);
    if (miniShift != 6)
        throw Unsupported("the compound file has an unknown mini sector size");
    miniSectorSize_ = size_t{1} << miniShift;
    miniCutoff_ = read32(&file[0x38]);
    if (miniCutoff_ != 4096)
        throw Unsupported("the compound file has an unknown mini stream cutoff");
    if (file.size() < sectorSize_)
        throw Unsupported("the compound file is cut short");
    readFat();
    readDirectory();
}

// The header fills a whole sector, so sector 0 starts one sector into the file: with 512-byte
// sectors, sector 2 is at 1536. Widening to size_t before adding keeps large sector numbers from
// wrapping.
size_t CompoundFile::sectorOffset(uint32_t sector) const {
    return (size_t{sector} + 1) * sectorSize_;
}

// Follows the links from `start` until kEndOfChain; a start that is already kEndOfChain gives an
// empty chain. `limit` is what stops a cycle: a chain that would need more sectors than that
// throws. Callers without a known length pass the table's size, which a chain with no repeated
// sector cannot exceed.
std::vector<uint32_t> CompoundFile::chain(uint32_t start, const std::vector<uint32_t> &table,
                                          size_t limit) const {
    std::vector<uint32_t> sectors;
    for (uint32_t at = start; at != kEndOfChain;) {
        if (at >= table.size() || sectors.size() >= limit)
            throw Unsupported("the compound file has a broken sector chain");
        sectors.push_back(at);
        at = table[at];
    }
    return sectors;
}

void CompoundFile::readFat() {
    size_t perSector = sectorSize_ / 4;
    size_t sectorsInFile = file_.size() / sectorSize_; // the header counts as one
    uint32_t fatCount = read32(&file_[0x2C]);
    // Bounds the loops and the reserve below by the file's real size, so a corrupt count cannot
    // ask for a huge table.
    if (fatCount > sectorsInFile)
        throw Unsupported("the compound file's allocation table is larger than the file");
    // The header has room for 109 FAT sector numbers: 0x4C + 4 * 109 is exactly 512. Larger files
    // continue the list in DIFAT sectors.
    for (size_t i = 0; i < kHeaderDifat && fatSectors_.size() < fatCount; ++i)
        fatSectors_.push_back(read32(&file_[0x4C + 4 * i]));
    uint32_t difat = read32(&file_[0x44]);
    while (fatSectors_.size() < fatCount) {
        if (difat >= sectorsInFile || difatSectors_.size() > sectorsInFile)
            throw Unsupported("the compound file has a broken DIFAT");
        difatSectors_.push_back(difat);
        const uint8_t *at = &file_[sectorOffset(difat)];
        // The last slot of a DIFAT sector is the number of the next one, not a FAT sector: of 128
        // slots in a 512-byte sector, 127 are entries. The FAT count ends the list, not an end
        // marker.
        for (size_t i = 0; i + 1 < perSector && fatSectors_.size() < fatCount; ++i)
            fatSectors_.push_back(read32(at + 4 * i));
        difat = read32(at + 4 * (perSector - 1));
    }
    fat_.reserve(fatCount * perSector);
    // The order of fatSectors_ matters: the tables are joined so that fat_[n] is the link of
    // sector n.
    for (uint32_t sector : fatSectors_) {
        if (sector + size_t{1} >= sectorsInFile + 1 ||
            sectorOffset(sector) + sectorSize_ > file_.size())
            throw Unsupported("the compound file's allocation table lies outside the file");
        const uint8_t *at = &file_[sectorOffset(sector)];
        for (size_t i = 0; i < perSector; ++i)
            fat_.push_back(read32(at + 4 * i));
    }
}

void CompoundFile::readDirectory() {
    std::vector<uint32_t> directory = chain(read32(&file_[0x30]), fat_, fat_.size());
    // Directory entries are named by their position over the whole chain, so offsets[id] turns a
    // tree link into a place in the file. A sector holds 4 entries of 128 bytes, or 32 when
    // sectors are 4096 bytes.
    std::vector<size_t> offsets;
    for (uint32_t sector : directory) {
        if (sectorOffset(sector) + sectorSize_ > file_.size())
            throw Unsupported("the compound file's directory lies outside the file");
        for (size_t i = 0; i < sectorSize_ / 128; ++i)
            offsets.push_back(sectorOffset(sector) + 128 * i);
    }
    if (offsets.empty() || file_[offsets[0] + 66] != 5)
        throw Unsupported("the compound file has no root entry");
    auto entryAt = [&](size_t offset) {
        Entry entry;
        // The length at +64 counts bytes, including the terminating null; it is capped at the 32
        // characters the name field holds.
        size_t characters = std::min<size_t>(read16(&file_[offset + 64]) / 2, 32);
        for (size_t i = 0; i < characters; ++i)
            entry.path.push_back(static_cast<char16_t>(read16(&file_[offset + 2 * i])));
        while (!entry.path.empty() && entry.path.back() == 0)
            entry.path.pop_back();
        entry.type = file_[offset + 66];
        entry.start = read32(&file_[offset + 116]);
        entry.size = read32(&file_[offset + 120]);
        // With 512-byte sectors the upper half of the size is ignored, since writers may leave
        // junk there.
        if (sectorSize_ == 4096)
            entry.size |= uint64_t{read32(&file_[offset + 124])} << 32;
        entry.offset = offset;
        return entry;
    };
    // The tree, walked in file order of its entries; a cycle or a link
    // outside the directory is a broken file.
    std::vector<uint8_t> seen(offsets.size(), 0);
    std::vector<std::pair<uint32_t, std::u16string>> pending{{0, u""}};
    std::vector<std::pair<size_t, Entry>> found;
    while (!pending.empty()) {
        // An explicit stack instead of recursion, so a deep or lopsided tree cannot exhaust the
        // call stack.
        auto [id, parent] = pending.back();
        pending.pop_back();
        if (id == kFree)
            continue;
        if (id >= offsets.size() || seen[id])
            throw Unsupported("the compound file's directory tree is broken");
        seen[id] = 1;
        Entry entry = entryAt(offsets[id]);
        if (id != 0)
            entry.path = parent.empty() ? entry.path : parent + u"/" + entry.path;
        size_t at = offsets[id];
        if (id != 0) {
            // Siblings share this entry's parent path, while the child link below opens a new
            // level with the entry's own path. The root's children get an empty parent, so a
            // top-level stream is "Workbook" and one inside storage A is "A/Workbook".
            pending.push_back({read32(&file_[at + 68]), parent});
            pending.push_back({read32(&file_[at + 72]), parent});
        }
        if (entry.type == 1 || entry.type == 5)
            pending.push_back({read32(&file_[at + 76]), id == 0 ? u"" : entry.path});
        found.emplace_back(id, entry);
    }
    // The stack yields entries in tree order. Sorting by id restores directory order and puts the
    // root, id 0, at the front, where entries_.front() expects it.
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &[id, entry] : found)
        entries_.push_back(entry);
    const Entry &root = entries_.front();
    miniFatSectors_ = chain(read32(&file_[0x3C]), fat_, fat_.size());
    for (uint32_t sector : miniFatSectors_) {
        if (sectorOffset(sector) + sectorSize_ > file_.size())
            throw Unsupported("the compound file's mini FAT lies outside the file");
        for (size_t i = 0; i < sectorSize_ / 4; ++i)
            miniFat_.push_back(read32(&file_[sectorOffset(sector) + 4 * i]));
    }
    miniStreamSectors_ = chain(root.start, fat_, fat_.size());
}

// Streams under the cutoff live in mini sectors. The root entry is not type 2, so it is read
// through the FAT whatever its size, as its data is the mini stream itself. The chain may have one
// sector more than the size needs: 100 bytes in mini sectors need 2 and the limit is 3. A longer
// chain throws.
std::vector<uint8_t> CompoundFile::streamBytes(const Entry &entry) const {
    std::vector<uint8_t> bytes;
    if (entry.size > file_.size())
        throw Unsupported("a stream of the compound file is larger than the file");
    bytes.reserve(entry.size);
    size_t size = entry.size;
    bool mini = entry.size < miniCutoff_ && entry.type == 2;
    size_t unit = mini ? miniSectorSize_ : sectorSize_;
    std::vector<uint32_t> sectors =
        chain(entry.start, mini ? miniFat_ : fat_, (size + unit - 1) / unit + 1);
    for (uint32_t sector : sectors) {
        if (bytes.size() >= size)
            break;
        size_t take = std::min(unit, size - bytes.size());
        size_t offset = 0;
        if (mini) {
            // Maps a mini sector to the file through the mini stream's own chain. With 512-byte
            // sectors, mini sector 9 begins at byte 576 of the mini stream, which is byte 64 of
            // its second sector.
            size_t inStream = size_t{sector} * miniSectorSize_;
            size_t container = inStream / sectorSize_;
            if (container >= miniStreamSectors_.size())
                throw Unsupported("a mini stream sector lies outside the mini stream");
            offset = sectorOffset(miniStreamSectors_[container]) + inStream % sectorSize_;
        } else {
            offset = sectorOffset(sector);
        }
        // Tests the bytes taken, not the whole sector, so a file may end partway through a
        // stream's last sector.
        if (offset + take > file_.size())
            throw Unsupported("a stream of the compound file runs past the file's end");
        bytes.insert(bytes.end(), file_.begin() + static_cast<ptrdiff_t>(offset),
                     file_.begin() + static_cast<ptrdiff_t>(offset + take));
    }
    if (bytes.size() != size)
        throw Unsupported("a stream of the compound file is shorter than its entry says");
    return bytes;
}

// Compares whole paths, so a Workbook stream inside a storage does not match. Book is looked for
// only after no Workbook was found, to give a clearer error. The reference points into entries_
// and lives as long as this object.
const CompoundFile::Entry &CompoundFile::workbook() const {
    for (const Entry &entry : entries_)
        if (entry.type == 2 && sameName(entry.path, u"Workbook"))
            return entry;
    for (const Entry &entry : entries_)
        if (entry.type == 2 && sameName(entry.path, u"Book"))
            throw Unsupported("the workbook is in BIFF5 or older (a Book stream)");
    throw Unsupported("the compound file holds no workbook stream");
}

void CompoundFile::checkSound() const {
    std::vector<uint8_t> owned(fat_.size(), 0);
    // Claims sectors for one chain; a sector claimed before, by another chain or by this one,
    // throws.
    auto own = [&](const std::vector<uint32_t> &sectors) {
        for (uint32_t sector : sectors) {
            if (sector >= owned.size() || owned[sector])
                throw Unsupported("the compound file's sector chains overlap");
            owned[sector] = 1;
        }
    };
    own(fatSectors_);
    own(difatSectors_);
    own(chain(read32(&file_[0x30]), fat_, fat_.size()));
    own(miniFatSectors_);
    own(miniStreamSectors_);
    std::vector<uint8_t> miniOwned(miniFat_.size(), 0);
    // A rewrite puts new mini sectors past the mini stream's end: none may
    // be in use there.
    if (entries_.front().size > miniStreamSectors_.size() * sectorSize_)
        throw Unsupported("the mini stream is larger than its sectors");
    // Rounds up to whole mini sectors: a mini stream of 130 bytes has 3, so streams may use 0 to
    // 2.
    size_t miniEnd = (entries_.front().size + miniSectorSize_ - 1) / miniSectorSize_;
    for (const Entry &entry : entries_) {
        if (entry.type != 2)
            continue;
        // Called for its checks alone; the bytes are dropped.
        streamBytes(entry);
        if (entry.size >= miniCutoff_) {
            own(chain(entry.start, fat_, entry.size / sectorSize_ + 2));
            continue;
        }
        if (entry.size == 0)
            continue;
        for (uint32_t sector : chain(entry.start, miniFat_, entry.size / miniSectorSize_ + 2)) {
            if (miniOwned[sector])
                throw Unsupported("the compound file's mini stream chains overlap");
            if (sector >= miniEnd)
                throw Unsupported("a stream lies past the end of the mini stream");
            miniOwned[sector] = 1;
        }
    }
}

// Stops at +116, where the start sector and then the size follow: those two may change when a
// stream is rewritten.
std::vector<uint8_t> CompoundFile::entryHead(const Entry &entry) const {
    return {file_.begin() + static_cast<ptrdiff_t>(entry.offset),
            file_.begin() + static_cast<ptrdiff_t>(entry.offset + 116)};
}

} // namespace sheetlink::xls
