// A file that a program writes in the current directory (qusk's sense.dat and errout.dat),
// opened through the system's calls as what it must be.
#pragma once

#include "windows_calls.h"

// Opens or creates `name` for writing, shared for reading and writing, not inherited, without
// following a reparse point (a link is opened as itself, and refused), and only when it is a
// regular file on a disk; it is emptied only once that is known. Returns the handle, or
// win_invalid_handle() with the system's error code in `error` (0: what is there is not a
// regular file).
WinHandle windows_open_output_file(const WindowsCalls& calls, const char* name, uint32_t* error);
