// The lock file that an office with its own file locking on (as it is when
// started the usual way) writes beside a workbook it edits: ".~lock.<name>#".
// Our own office keeps its lock files off, so the file is never ours.
#pragma once

#include <sys/types.h>

#include <string>

namespace sheetlink {

// Refusal when an office's lock file says another one is editing the
// workbook at `path` (absolute, links resolved); the reason names who, as the
// lock file says. A lock file that this user's office on this machine left
// behind, which no process holds the workbook open for any more (it crashed
// or was killed), is ignored, as the office ignores its own; that needs every
// process of the machine in sight (not so in a PID namespace of our own).
// One written on another machine or by another user, a link, or one that
// cannot be read, counts as live. `ownOffice` is our office, whose hold on the workbook never
// counts.
void refuseIfEditedInAnotherOffice(const std::string &path, pid_t ownOffice);

} // namespace sheetlink
