// A call the library will not or cannot carry out, with the reason in plain
// words. The C interface turns it into a failure result.
#pragma once

#include <stdexcept>

namespace sheetlink {

class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace sheetlink
