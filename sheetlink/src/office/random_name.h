// Names nobody can guess: pipes, and folders beside a user's workbook.
#pragma once

#include <cstddef>
#include <string>

namespace sheetlink {

// `bytes` random bytes from the kernel, as lower-case hexadecimal.
std::string randomHex(size_t bytes);

} // namespace sheetlink
