// The rows of a copy of cells as the office hands it out for the
// clipboard: an ODF package whose content names each row's style, how many
// rows in turn have it, and whether they are hidden. One copy answers for
// thousands of rows, where asking a row costs a round trip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sheetlink {

struct CopiedRowRun {
    enum class Shown { Visible, Collapsed, Filtered };
    std::string style;
    int32_t count = 1;
    Shown shown = Shown::Visible;
};

// The rows of the copy's first table, in order, as runs; nothing when the
// package or its content cannot be read, or it holds more than `mostRows`.
// Rows past the last the office saw fit to write are not in it: it leaves
// out a copy's trailing rows that hold nothing and are as high as each other.
std::optional<std::vector<CopiedRowRun>> rowsOfCopy(const std::vector<uint8_t> &package,
                                                    int64_t mostRows);

} // namespace sheetlink
