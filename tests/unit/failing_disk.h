// A disk that fails the save's system calls (workbook/system_calls.h) where
// a test says: each call counted, and the one picked fails as a disk would.
#pragma once

#include <string>
#include <vector>

namespace failing_disk {

// How the call picked fails: alone; with all after it (EIO), as on a disk
// that went away; or, a write, having written only part, with no error, as
// on a disk that filled up while it wrote.
enum class How { Once, FromThenOn, Short };

// From now on each call is counted, and the `failAt`-th (1 for the first;
// 0 for none) fails `how`.
void failCalls(int failAt, How how);
// The real calls again.
void heal();
// The calls made since failCalls, by name ("open", "pwrite" ...).
const std::vector<std::string> &callsMade();
// The errno that the call picked failed with.
int errorOfPicked();

} // namespace failing_disk
