// The program's standard streams (descriptors 0, 1 and 2) stay the
// program's. A descriptor of ours that took one of those numbers, after the
// program closed it, would get the program's own output (and the library's
// lines to standard error): written into a workbook, say. So every
// descriptor the library opens lands at 3 or above, and a line for standard
// error goes there only while it is still the file the program had there
// when the office was started.
#pragma once

#include <sys/types.h>

namespace sheetlink {

// `fd` moved to 3 or above where it landed on 0 to 2 (close-on-exec kept as
// it was); -1 stays -1, and -1 with errno when it cannot be moved.
int offStandardStreams(int fd);
// open() and openat(), their descriptor off the standard streams.
int openDescriptor(const char *path, int flags, mode_t mode = 0);
int openDescriptorAt(int folder, const char *name, int flags, mode_t mode = 0);
// pipe2(), both ends off the standard streams.
int makePipe(int ends[2], int flags);

// At ExcelInit: what standard error is now is what lines may go to until
// forgotten (the office let go); remembered once until then.
void rememberStandardError();
void forgetStandardError();
// Whether a line may go to descriptor 2: it is open and, while one is
// remembered, still that file.
bool standardErrorIsTheProgramsOwn();

} // namespace sheetlink
