// What the lab's Windows side (lab_directory_windows.cpp, lab_file_windows.cpp) shares: the
// system's calls it makes, its names as the wide-character paths those calls take, the
// system's error codes as the errno values the lab's messages and callers use, and those
// values as the system's codes the device layer reports.
#pragma once

#include "bytes.h"
#include "lab_file.h"
#include "windows_calls.h"

#include <cstdint>
#include <string>

// The calls the lab's Windows side makes: the system's (lab_windows_system.cpp), or a test's.
const WindowsCalls& lab_windows_calls();

// The handle a LabFile holds.
inline WinHandle lab_handle(const LabFile& file) {
    return reinterpret_cast<WinHandle>(file.handle);
}
inline intptr_t lab_handle_bits(WinHandle handle) {
    return reinterpret_cast<intptr_t>(handle);
}

// The errno value of a system error code: ENOENT for a missing file or path, EACCES, EEXIST,
// ENOSPC, EWOULDBLOCK for a lock or sharing another holds, and so on; EIO for the rest.
int lab_errno_of(uint32_t error);
// errno set from the last error of the lab's calls; false, for `return lab_failed();`.
bool lab_failed();

// The other way, at the lab's boundary: the system error code the device layer reports for the
// lab's errno value `error` (its own failures, a fault's ERRNO), the code that means what the
// errno value means (ENOENT ERROR_FILE_NOT_FOUND, EIO ERROR_IO_DEVICE, ...), as every device
// layer on Windows reports the system's codes; ERROR_GEN_FAILURE for a value without one.
uint32_t lab_error_code_of(int error);

// A lab path (UTF-8, '/' or '\\' between names) as the system's wide-character path ('\\'
// between names). False when it is not UTF-8 (errno EILSEQ).
bool lab_wide_path(const std::string& path, std::u16string* wide);
// A wide-character name as UTF-8 (a lone surrogate as U+FFFD).
std::string lab_utf8_name(const std::u16string& name);
