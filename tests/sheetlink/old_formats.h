// Workbooks in the old formats the office reads but cannot write, built
// byte by byte: a BIFF5 workbook (Excel 5.0/95) and a Lotus 1-2-3 worksheet,
// each with "old" in A1. Also the little-endian fields they are made of,
// which the kernel's ACLs share.
#pragma once

#include <cstdint>
#include <string>

namespace safety {

std::string le16(unsigned value);
std::string le32(uint32_t value);
std::string biff5Workbook();
std::string lotusWorksheet();

} // namespace safety
