// Texts cross the C interface as code page 949 bytes, by the table the
// bench uses too (code_page_949.h).
#pragma once

#include <optional>
#include <string>

#include <rtl/ustring.hxx>

namespace sheetlink {

// Strict: a byte sequence that is no valid code page 949 text gives nothing,
// so a bad text is refused instead of reaching a cell garbled.
std::optional<rtl::OUString> decodeCp949(const char *bytes);

// Characters that code page 949 cannot hold become '?'.
std::string encodeCp949(const rtl::OUString &text);

} // namespace sheetlink
