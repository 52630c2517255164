// SHA-256 of a file's content, and a keyed one (HMAC-SHA-256) of a text: how
// a save's journal tells its versions apart and shows whose it is.
#pragma once

#include <string>

namespace sheetlink {

// The digest of all that `fd` holds, read from its start, as lower-case
// hexadecimal. Throws std::system_error when it cannot be read.
std::string digestOfContent(int fd);
// HMAC-SHA-256 of `text` under `key`, as lower-case hexadecimal.
std::string keyedDigest(const std::string &key, const std::string &text);

} // namespace sheetlink
