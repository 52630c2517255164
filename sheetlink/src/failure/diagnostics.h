// Why a call failed, for whoever asks with SHEETLINK_LOG: "stderr", or the
// path of a file to append to. Nothing is written while it is unset.
#pragma once

#include <string_view>

namespace sheetlink {

// One line naming the function and the reason. A reason never holds a
// cell's contents or a fill text.
void reportFailure(std::string_view function, std::string_view reason);
// The same line, to standard error when SHEETLINK_LOG is unset: for what
// the program could learn no other way.
void reportAlways(std::string_view function, std::string_view reason);

} // namespace sheetlink
