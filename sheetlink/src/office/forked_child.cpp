#include "office/forked_child.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace sheetlink {
namespace {

// fd + 1 each, 0 for a free slot: the locks of the open and the next
// workbook, and the reaper's pipe, fit many times over.
std::atomic<int> slots[16];

void closeAllInChild() {
    for (auto &slot : slots)
        if (const int value = slot.load(); value > 0)
            ::close(value - 1);
}

} // namespace

void closeInForkedChild(int fd) {
    static const bool handlerSet = ::pthread_atfork(nullptr, nullptr, closeAllInChild) == 0;
    (void)handlerSet;
    for (auto &slot : slots)
        if (int expected = 0; slot.compare_exchange_strong(expected, fd + 1))
            return;
}

void stopClosingInForkedChild(int fd) {
    for (auto &slot : slots)
        if (int expected = fd + 1; slot.compare_exchange_strong(expected, 0))
            return;
}

} // namespace sheetlink
