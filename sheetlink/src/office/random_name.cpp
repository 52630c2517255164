#include "office/random_name.h"

#include <sys/random.h>

#include <vector>

namespace sheetlink {

std::string randomHex(size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    for (size_t filled = 0; filled < bytes;) {
        const ssize_t got = ::getrandom(buffer.data() + filled, bytes - filled, 0);
        if (got > 0)
            filled += size_t(got);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : buffer) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

} // namespace sheetlink
