// The C interface: the one place where failures become results.
#include "sheetlink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <com/sun/star/uno/Exception.hpp>
#include <rtl/textenc.h>

#include "cells/cell_operations.h"
#include "cells/code_page.h"
#include "failure/diagnostics.h"
#include "failure/refusal.h"
#include "failure/standard_streams.h"
#include "office/call_watchdog.h"
#include "session.h"
#include "workbook/document_state.h"

using namespace sheetlink;
using rtl::OUString;

namespace {

std::timed_mutex &callLock() {
    static auto *lock = new std::timed_mutex;
    return *lock;
}

// The thread inside a call, while there is one.
std::atomic<std::thread::id> &callingThread() {
    static auto *thread = new std::atomic<std::thread::id>;
    return *thread;
}

// Marks this thread as the one inside a call while it lives.
struct InACall {
    InACall() { callingThread() = std::this_thread::get_id(); }
    ~InACall() { callingThread() = std::thread::id(); }
};

// Never destroyed: a program may exit with the office still running, and
// tearing the bridge down during exit would race with its threads.
Session &session() {
    static auto *instance = new Session;
    return *instance;
}

// Waits for a call running on another thread to end: the watchdog ends it
// by its own limit at the latest. False when it never does.
bool waitForTheRunningCall() {
    using Clock = CallWatchdog::Clock;
    // The time a call may take before it is watched, or one that is not
    // (starting the office).
    auto giveUpAt = Clock::now() + 4 * CallWatchdog::stallLimit();
    while (!callLock().try_lock_for(std::chrono::milliseconds(100))) {
        if (const auto end = CallWatchdog::watchedCallEnd())
            giveUpAt = std::max(giveUpAt, *end + std::chrono::seconds(1));
        if (Clock::now() >= giveUpAt)
            return false;
    }
    return true;
}

void endOfficeAtExit() {
    // A forked child's exit leaves its parent's office alone.
    if (!session().belongsToThisProcess())
        return;
    // A call running on another thread is waited for, and its edits are
    // then kept with the others. One running on this very thread (exit from
    // a signal handler) never ends.
    if (callingThread() == std::this_thread::get_id() || !waitForTheRunningCall()) {
        reportAlways("exit", "a call was still running; edits since the last save may not be kept");
        return;
    }
    session().rescueUnsavedEdits();
    session().abandon();
    callLock().unlock();
}

std::string utf8(const OUString &text) {
    const rtl::OString bytes = OUStringToOString(text, RTL_TEXTENCODING_UTF8);
    return std::string(bytes.getStr(), size_t(bytes.getLength()));
}

// Asked while the failed call's office is still known.
std::string officeFailure(const css::uno::Exception &error) {
    std::string reason =
        session().isAlive()
            ? "the office refused the call"
            : "the office was lost during the call (it died, or hung and was ended)";
    if (!error.Message.isEmpty())
        reason += ": " + utf8(error.Message);
    return reason;
}

template <typename Result, typename Operation>
Result guarded(const char *function, Result failure, Operation operation,
               CallLimit limit = CallLimit::Cells) {
    // The office, its bridge and the library's threads and locks are the
    // starting process's; a forked child must not touch them.
    if (!session().belongsToThisProcess()) {
        reportFailure(function, "this process was forked from the one that uses the library; "
                                "only that one may call it");
        return failure;
    }
    std::lock_guard lock(callLock());
    const InACall inACall;
    std::string reason;
    try {
        CallWatchdog::Watch watch(session().officeGroup(), limit);
        return operation();
    } catch (const Refusal &refusal) {
        reason = refusal.what();
    } catch (const css::uno::Exception &error) {
        // UNO's exceptions derive from no std::exception
        session().countBridgeErrorAsLoss(error);
        reason = officeFailure(error);
    } catch (const std::exception &error) {
        reason = std::string("unexpected error: ") + error.what();
    } catch (...) {
        reason = "unexpected error";
    }
    session().forgetOfficeIfDead();
    reportFailure(function, reason);
    return failure;
}

struct Target {
    Workbook &workbook;
    RangeCursor &cursor;
    CellRange range;
};

// The open workbook's sheet and the range named; a Refusal unless all exist.
Target target(int32_t sheetIndex, const char *start, const char *end) {
    if (!start || !end)
        throw Refusal("a cell reference is a null pointer");
    Workbook &workbook = session().requireWorkbook();
    const auto range = parseCellRange(start, end, workbook.limits());
    if (!range)
        throw Refusal(parseCellReference(start, workbook.limits())
                          ? "the end cell reference names no cell of the workbook"
                          : "the start cell reference names no cell of the workbook");
    RangeCursor *cursor = workbook.cursor(sheetIndex);
    if (!cursor)
        throw Refusal("sheet " + std::to_string(sheetIndex) + " does not exist");
    return Target{workbook, *cursor, *range};
}

void requireWithin(const char *name, int32_t value, int32_t low, int32_t high) {
    if (value < low || value > high)
        throw Refusal(std::string(name) + " " + std::to_string(value) + " is not within " +
                      std::to_string(low) + " to " + std::to_string(high));
}

void require(bool done, const char *reason) {
    if (!done)
        throw Refusal(reason);
}

// The office keeps the locked cells of a protected sheet as they are, and
// some changes it drops without a word.
void requireUnlocked(const Target &at, int32_t sheet) {
    if (const auto why = at.workbook.whyLocked(sheet, at.range))
        throw Refusal(*why);
}

// The office gives no reason when it refuses a change; the document's state
// often can.
void explainRefusal(const Target &at, int32_t sheet, const css::uno::Exception &error) {
    if (!session().isAlive())
        return;
    const css::uno::Reference<css::frame::XModel> model(at.workbook.document(),
                                                        css::uno::UNO_QUERY);
    if (const auto why = whyChangesAreRefused(model, sheet))
        throw Refusal(*why + "; " + officeFailure(error));
}

// The shape of every operation that changes a range: find the target, keep
// the rules every change of cells keeps (RangeCursor::startChange), let
// `change` check its own arguments and act, and note its effect for a save
// by records; report success. A change that failed may have been made in
// part, which only the office's export then saves.
template <typename Change>
int32_t changeRange(const char *function, int32_t sheet, const char *start, const char *end,
                    Change change) {
    return guarded(function, 0, [&] {
        const Target at = target(sheet, start, end);
        CallEdits &edits = at.workbook.edits();
        at.cursor.startChange(at.range, edits.changesElsewhere());
        try {
            const auto byTheLibrary = edits.callUnderWay();
            change(at, edits);
        } catch (const Refusal &) {
            at.cursor.changeRefused();
            throw; // its arguments, refused before anything changed
        } catch (const css::uno::Exception &refused) {
            edits.refuse("a call failed part way");
            explainRefusal(at, sheet, refused);
            throw;
        } catch (...) {
            edits.refuse("a call failed part way");
            throw;
        }
        session().markUnsavedEdit();
        return 1;
    });
}

std::u16string utf16(const OUString &text) {
    return std::u16string(reinterpret_cast<const char16_t *>(text.getStr()),
                          size_t(text.getLength()));
}

} // namespace

extern "C" {

int32_t ExcelInit(void) {
    // What the program has as its standard error now is where lines may go.
    rememberStandardError();
    const int32_t started = guarded(
        __func__, 0,
        [] {
            session().init();
            return 1;
        },
        CallLimit::Unwatched);
    // Only once the office is reached: exit handlers run in reverse order, so
    // this one then runs before the UNO runtime takes down what it has just
    // set up, which storing a recovery copy on the way out still needs.
    if (started == 1) {
        static const bool cleanupRegistered = std::atexit(endOfficeAtExit) == 0;
        (void)cleanupRegistered;
    } else {
        forgetStandardError(); // no office runs, so no descriptor of it
    }
    return started;
}

int32_t ExcelTerminate(void) {
    return guarded(
        __func__, 0,
        [] {
            // Once the office is gone, the next ExcelInit takes the
            // program's standard error as it is then.
            struct ForgetWhenEnded {
                ~ForgetWhenEnded() {
                    if (session().officeGroup() == 0)
                        forgetStandardError();
                }
            } forgetWhenEnded;
            const bool editsLost = session().takeLostEdits();
            session().terminate();
            require(!editsLost, "the office died with unsaved edits, which are lost");
            return 1;
        },
        CallLimit::Workbook);
}

int32_t ExcelOpenFile(const char *path, int32_t mode) {
    return guarded(
        __func__, 0,
        [&] {
            const auto text = decodeCp949(path);
            require(text.has_value(), "the path is no valid code page 949 text");
            const rtl::OString systemPath = OUStringToOString(*text, RTL_TEXTENCODING_UTF8);
            session().openFile(std::string(systemPath.getStr(), size_t(systemPath.getLength())),
                               mode);
            return 1;
        },
        CallLimit::Workbook);
}

int32_t ExcelSetData(int32_t sheet, const char *start, const char *end, const char *text) {
    return changeRange(__func__, sheet, start, end, [&](const Target &at, CallEdits &edits) {
        const auto value = decodeCp949(text);
        require(value.has_value(), "the text is no valid code page 949 text");
        require(value->getLength() <= kMaxCellText, "the text is longer than a cell can hold");
        // However it is put in, the office turns a carriage return (alone or
        // before a line feed) into a line feed: refused rather than changed.
        require(value->indexOf('\r') < 0,
                "the text holds a carriage return, which a cell cannot keep (the office makes a "
                "line feed of it); a line break is a line feed alone");
        at.workbook.refuseRecordsForNotesIn(sheet, at.range);
        fillWithText(at.cursor, at.range, *value);
        edits.text(sheet, at.range, utf16(*value));
    });
}

const char *ExcelGetData(int32_t sheet, const char *cell) {
    return guarded<const char *>(__func__, nullptr, [&]() -> const char * {
        const Target at = target(sheet, cell, cell);
        std::string &answer = Session::answer();
        answer = encodeCp949(displayedText(at.cursor, at.range.first));
        return answer.c_str();
    });
}

int32_t ExcelSetCellSize(int32_t sheet, const char *start, const char *end, int32_t width,
                         int32_t height) {
    return changeRange(__func__, sheet, start, end, [&](const Target &at, CallEdits &edits) {
        requireWithin("width", width, 0, 255);
        requireWithin("height", height, 0, 409);
        const int32_t digitWidth = at.workbook.digitWidthTwips();
        setColumnWidthAndRowHeight(at.cursor, at.range, width * digitWidth, height * 20);
        edits.sized(sheet, at.range, height * 20);
    });
}

int32_t ExcelSetBorder(int32_t sheet, const char *start, const char *end, int32_t weight) {
    return changeRange(__func__, sheet, start, end, [&](const Target &at, CallEdits &edits) {
        requireWithin("weight", weight, 0, 4);
        requireUnlocked(at, sheet);
        setAllBorders(at.cursor, at.range, weight);
        edits.border(sheet, at.range, weight);
    });
}

int32_t ExcelSetAlignment(int32_t sheet, const char *start, const char *end, int32_t axis,
                          int32_t value) {
    return changeRange(__func__, sheet, start, end, [&](const Target &at, CallEdits &edits) {
        requireWithin("axis", axis, 0, 1);
        requireWithin("alignment", value, 1, 3);
        requireUnlocked(at, sheet);
        setAlignment(at.cursor, at.range, axis == 0 ? Axis::Horizontal : Axis::Vertical, value);
        edits.alignment(sheet, at.range, axis == 0, value);
    });
}

int32_t ExcelSetColor(int32_t sheet, const char *start, const char *end, int32_t red, int32_t green,
                      int32_t blue) {
    return changeRange(__func__, sheet, start, end, [&](const Target &at, CallEdits &edits) {
        requireWithin("red", red, 0, 255);
        requireWithin("green", green, 0, 255);
        requireWithin("blue", blue, 0, 255);
        requireUnlocked(at, sheet);
        setBackground(at.cursor, at.range, red, green, blue);
        edits.background(sheet, at.range, red, green, blue);
    });
}

int32_t ExcelMergeCells(int32_t sheet, const char *start, const char *end, bool merge) {
    // Only the lowest byte of the flag is defined.
    const bool mergeWanted = (*reinterpret_cast<const unsigned char *>(&merge)) != 0;
    return changeRange(__func__, sheet, start, end, [&](const Target &at, CallEdits &edits) {
        requireUnlocked(at, sheet);
        setMerged(at.cursor, at.range, mergeWanted);
        edits.merge(sheet, at.range, mergeWanted);
    });
}

} // extern "C"
