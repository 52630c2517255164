// The C interface: the one place where failures become results.
#include "sheetlink.h"

#include <cstdlib>
#include <mutex>

#include <com/sun/star/uno/Exception.hpp>
#include <rtl/textenc.h>

#include "call_watchdog.h"
#include "cell_operations.h"
#include "code_page.h"
#include "session.h"

using namespace sheetlink;
using rtl::OUString;

namespace {

std::mutex &callLock() {
    static auto *lock = new std::mutex;
    return *lock;
}

// Never destroyed: a program may exit with the office still running, and
// tearing the bridge down during exit would race with its threads.
Session &session() {
    static auto *instance = new Session;
    return *instance;
}

void endOfficeAtExit() {
    // A call still running on another thread keeps its office.
    if (callLock().try_lock()) {
        session().abandon();
        callLock().unlock();
    }
}

template <typename Result, typename Operation>
Result guarded(Result failure, Operation operation, CallLimit limit = CallLimit::Cells) {
    std::lock_guard lock(callLock());
    try {
        CallWatchdog::Watch watch(session().officeGroup(), limit);
        if (limit == CallLimit::Workbook)
            if (Workbook *open = session().workbook())
                CallWatchdog::allowForSaving(cellsToSave(open->document()));
        return operation();
    } catch (const css::uno::Exception &) {
        // UNO's exceptions derive from no std::exception
    } catch (...) {
    }
    session().noticeFailure();
    return failure;
}

struct Target {
    Workbook *workbook;
    RangeCursor *cursor;
    CellRange range;
};

// The open workbook's sheet and the range named, if all of them exist.
std::optional<Target> target(int32_t sheetIndex, const char *start, const char *end) {
    if (!start || !end)
        return std::nullopt;
    Workbook *workbook = session().workbook();
    if (!workbook)
        return std::nullopt;
    auto range = parseCellRange(start, end, workbook->limits());
    if (!range)
        return std::nullopt;
    RangeCursor *cursor = workbook->cursor(sheetIndex);
    if (!cursor)
        return std::nullopt;
    return Target{workbook, cursor, *range};
}

bool inRange(int32_t value, int32_t low, int32_t high) {
    return value >= low && value <= high;
}

} // namespace

extern "C" {

int32_t ExcelInit(void) {
    static const bool cleanupRegistered = std::atexit(endOfficeAtExit) == 0;
    (void)cleanupRegistered;
    return guarded(
        0, [] { return session().init() ? 1 : 0; }, CallLimit::Unwatched);
}

int32_t ExcelTerminate(void) {
    return guarded(
        0, [] { return session().terminate() ? 1 : 0; }, CallLimit::Workbook);
}

int32_t ExcelOpenFile(const char *path, int32_t mode) {
    return guarded(
        0,
        [&] {
            const auto text = decodeCp949(path);
            if (!text)
                return 0;
            const rtl::OString systemPath = OUStringToOString(*text, RTL_TEXTENCODING_UTF8);
            return session().openFile(
                       std::string(systemPath.getStr(), size_t(systemPath.getLength())), mode)
                       ? 1
                       : 0;
        },
        CallLimit::Workbook);
}

int32_t ExcelSetData(int32_t sheet, const char *start, const char *end, const char *text) {
    return guarded(0, [&] {
        const auto at = target(sheet, start, end);
        const auto value = decodeCp949(text);
        if (!at || !value || value->getLength() > kMaxCellText)
            return 0;
        fillWithText(at->workbook->document(), *at->cursor, at->range, *value);
        return 1;
    });
}

const char *ExcelGetData(int32_t sheet, const char *cell) {
    return guarded<const char *>(nullptr, [&]() -> const char * {
        const auto at = target(sheet, cell, cell);
        if (!at)
            return nullptr;
        session().answer() = encodeCp949(displayedText(*at->cursor, at->range.first));
        return session().answer().c_str();
    });
}

int32_t ExcelSetCellSize(int32_t sheet, const char *start, const char *end, int32_t width,
                         int32_t height) {
    return guarded(0, [&] {
        const auto at = target(sheet, start, end);
        if (!at || !inRange(width, 0, 255) || !inRange(height, 0, 409))
            return 0;
        const int32_t digitWidth = at->workbook->digitWidthTwips(session().officeContext());
        setColumnWidthAndRowHeight(*at->cursor, at->range, width * digitWidth, height * 20);
        return 1;
    });
}

int32_t ExcelSetBorder(int32_t sheet, const char *start, const char *end, int32_t weight) {
    return guarded(0, [&] {
        const auto at = target(sheet, start, end);
        if (!at || !inRange(weight, 0, 4))
            return 0;
        setAllBorders(*at->cursor, at->range, weight);
        return 1;
    });
}

int32_t ExcelSetAlignment(int32_t sheet, const char *start, const char *end, int32_t axis,
                          int32_t value) {
    return guarded(0, [&] {
        const auto at = target(sheet, start, end);
        if (!at || !inRange(axis, 0, 1) || !inRange(value, 1, 3))
            return 0;
        setAlignment(*at->cursor, at->range, axis == 0 ? Axis::Horizontal : Axis::Vertical, value);
        return 1;
    });
}

int32_t ExcelSetColor(int32_t sheet, const char *start, const char *end, int32_t red, int32_t green,
                      int32_t blue) {
    return guarded(0, [&] {
        const auto at = target(sheet, start, end);
        if (!at || !inRange(red, 0, 255) || !inRange(green, 0, 255) || !inRange(blue, 0, 255))
            return 0;
        setBackground(*at->cursor, at->range, red, green, blue);
        return 1;
    });
}

int32_t ExcelMergeCells(int32_t sheet, const char *start, const char *end, bool merge) {
    // Only the lowest byte of the flag is defined.
    const bool mergeWanted = (*reinterpret_cast<const unsigned char *>(&merge)) != 0;
    return guarded(0, [&] {
        const auto at = target(sheet, start, end);
        if (!at)
            return 0;
        setMerged(*at->cursor, at->range, mergeWanted);
        return 1;
    });
}

} // extern "C"
