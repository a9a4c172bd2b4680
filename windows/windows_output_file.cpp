// A program's output file on Windows, through the system's calls.
#include "windows_output_file.h"

// WIN_OPEN_ALWAYS keeps an existing file's contents, so a file that is refused loses nothing. A
// fresh handle's file pointer is at 0, so set_end_of_file cuts the file to no bytes, and it comes
// last.
WinHandle windows_open_output_file(const WindowsCalls& calls, const char* name, uint32_t* error) {
    const WinHandle handle =
        calls.create_file(name, WIN_GENERIC_WRITE, WIN_FILE_SHARE_READ | WIN_FILE_SHARE_WRITE,
                          WIN_OPEN_ALWAYS, WIN_FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == win_invalid_handle()) {
        *error = calls.get_last_error();
        return handle;
    }
    uint32_t attributes = 0;
    if (calls.get_file_type(handle) != WIN_FILE_TYPE_DISK) {
        *error = 0;
    } else if (!calls.get_file_attributes(handle, &attributes)) {
        *error = calls.get_last_error();
    } else if ((attributes & WIN_NOT_REGULAR_ATTRIBUTES) != 0) {
        *error = 0;
    } else if (!calls.set_end_of_file(handle)) {
        *error = calls.get_last_error();
    } else {
        return handle;
    }
    // Each refusal has set `*error` by now; closing earlier could replace the last error.
    calls.close_handle(handle);
    return win_invalid_handle();
}
