// A scriptable stand-in for libsheetlink: records every call with its
// arguments as bytes and answers with scripted results.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sheetlink_double {

struct Call {
    std::string operation;         // "ExcelSetData"
    std::vector<std::string> args; // texts as their bytes, numbers in decimal, flags 0 or 1
    bool operator==(const Call &) const = default;
};

std::vector<Call> &calls();
// Forgets the calls and scripts every operation to answer 1, ExcelGetData "".
void reset();
// What `operation` answers from now on.
void answer(const std::string &operation, int32_t result);
void answerText(std::optional<std::string> text);
// The next call of `operation` throws this (a C++ exception, as a faulty
// library might let through).
void throwOnNext(const std::string &operation);
// Runs `probe` inside the next call, as if the library were at work.
void duringNextCall(std::function<void()> probe);

} // namespace sheetlink_double
