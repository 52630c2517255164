#include "sheetlink_double.h"

#include <map>
#include <stdexcept>
#include <utility>

#include "sheetlink.h"

namespace sheetlink_double {
namespace {

std::map<std::string, int32_t> &results() {
    static std::map<std::string, int32_t> scripted;
    return scripted;
}
std::optional<std::string> &text() {
    static std::optional<std::string> scripted = std::string();
    return scripted;
}
std::string &toThrow() {
    static std::string operation;
    return operation;
}

std::function<void()> &probe() {
    static std::function<void()> scripted;
    return scripted;
}

int32_t record(const char *operation, std::vector<std::string> args) {
    calls().push_back({operation, std::move(args)});
    if (auto run = std::exchange(probe(), nullptr))
        run();
    if (toThrow() == operation) {
        toThrow().clear();
        throw std::runtime_error("scripted failure");
    }
    const auto found = results().find(operation);
    return found == results().end() ? 1 : found->second;
}

std::string number(int32_t value) {
    return std::to_string(value);
}

} // namespace

std::vector<Call> &calls() {
    static std::vector<Call> recorded;
    return recorded;
}

void reset() {
    calls().clear();
    results().clear();
    text() = std::string();
    toThrow().clear();
    probe() = nullptr;
}

void answer(const std::string &operation, int32_t result) {
    results()[operation] = result;
}
void answerText(std::optional<std::string> scripted) {
    text() = std::move(scripted);
}
void throwOnNext(const std::string &operation) {
    toThrow() = operation;
}
void duringNextCall(std::function<void()> scripted) {
    probe() = std::move(scripted);
}

} // namespace sheetlink_double

using sheetlink_double::number;
using sheetlink_double::record;

extern "C" {

int32_t ExcelInit(void) {
    return record("ExcelInit", {});
}
int32_t ExcelTerminate(void) {
    return record("ExcelTerminate", {});
}
int32_t ExcelOpenFile(const char *path, int32_t mode) {
    return record("ExcelOpenFile", {path, number(mode)});
}
int32_t ExcelSetData(int32_t sheet, const char *start, const char *end, const char *text) {
    return record("ExcelSetData", {number(sheet), start, end, text});
}
const char *ExcelGetData(int32_t sheet, const char *cell) {
    record("ExcelGetData", {number(sheet), cell});
    return sheetlink_double::text() ? sheetlink_double::text()->c_str() : nullptr;
}
int32_t ExcelSetCellSize(int32_t sheet, const char *start, const char *end, int32_t width,
                         int32_t height) {
    return record("ExcelSetCellSize", {number(sheet), start, end, number(width), number(height)});
}
int32_t ExcelSetBorder(int32_t sheet, const char *start, const char *end, int32_t weight) {
    return record("ExcelSetBorder", {number(sheet), start, end, number(weight)});
}
int32_t ExcelSetAlignment(int32_t sheet, const char *start, const char *end, int32_t axis,
                          int32_t value) {
    return record("ExcelSetAlignment", {number(sheet), start, end, number(axis), number(value)});
}
int32_t ExcelSetColor(int32_t sheet, const char *start, const char *end, int32_t red, int32_t green,
                      int32_t blue) {
    return record("ExcelSetColor",
                  {number(sheet), start, end, number(red), number(green), number(blue)});
}
int32_t ExcelMergeCells(int32_t sheet, const char *start, const char *end, bool merge) {
    return record("ExcelMergeCells", {number(sheet), start, end, merge ? "1" : "0"});
}

} // extern "C"
