// Descriptors of ours that a process forked from this one must not keep.
// Held open there, a workbook's lock would outlive our session and the
// reaper would wait for that process to end. A child that runs a program
// loses them anyway (close-on-exec); one that does not is handled here: they
// are closed in it right after the fork.
#pragma once

namespace sheetlink {

void closeInForkedChild(int fd);
// Before `fd` is closed here.
void stopClosingInForkedChild(int fd);

} // namespace sheetlink
