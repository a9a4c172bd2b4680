// The Windows calls that the device layer and the process services make, as a table: the
// real build fills it from the system (windows_system_calls.cpp, the one file that includes
// <windows.h>), a test with a fake. The constants are the values Microsoft documents.
#pragma once

#include <cstdint>
#include <functional>

// CreateFileA's arguments for a device opened for reading and writing.
constexpr uint32_t WIN_GENERIC_READ = 0x80000000u;
constexpr uint32_t WIN_GENERIC_WRITE = 0x40000000u;
constexpr uint32_t WIN_FILE_SHARE_READ = 0x1;
constexpr uint32_t WIN_FILE_SHARE_WRITE = 0x2;
constexpr uint32_t WIN_OPEN_EXISTING = 3;
constexpr uint32_t WIN_OPEN_ALWAYS = 4;
// CreateFileA's flag that opens a reparse point (a symbolic link, a junction) itself, never
// what it points to.
constexpr uint32_t WIN_FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;

// A file's attributes (GetFileInformationByHandle) and type (GetFileType).
constexpr uint32_t WIN_FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t WIN_FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr uint32_t WIN_FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr uint32_t WIN_FILE_TYPE_DISK = 1;

// FormatMessageA's flags: the system's message table, inserts left as they are.
constexpr uint32_t WIN_FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr uint32_t WIN_FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;

// The system error codes (GetLastError) the kit meets by name.
constexpr uint32_t WIN_ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t WIN_ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t WIN_ERROR_ACCESS_DENIED = 5;
constexpr uint32_t WIN_ERROR_INVALID_HANDLE = 6;
constexpr uint32_t WIN_ERROR_NOT_READY = 21;
constexpr uint32_t WIN_ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t WIN_ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t WIN_ERROR_ENVVAR_NOT_FOUND = 203;
constexpr uint32_t WIN_ERROR_MR_MID_NOT_FOUND = 317;
constexpr uint32_t WIN_ERROR_REVISION_MISMATCH = 1306;

// A HANDLE; CreateFileA's failure is INVALID_HANDLE_VALUE, the handle whose bits are all set.
using WinHandle = void*;
inline WinHandle win_invalid_handle() {
    return reinterpret_cast<WinHandle>(~uintptr_t(0));
}

// What GetConsoleScreenBufferInfo says of a console's screen buffer: its width in columns
// (dwSize.X) and the columns its window shows (srWindow.Left to srWindow.Right, both included).
struct WinConsoleScreen {
    int16_t buffer_columns = 0;
    int16_t window_left = 0;
    int16_t window_right = 0;
};

struct WindowsCalls {
    // CreateFileA with no security attributes and no template file.
    std::function<WinHandle(const char* name, uint32_t access, uint32_t share, uint32_t disposition,
                            uint32_t flags)>
        create_file;
    // DeviceIoControl without an OVERLAPPED record (the call waits for the completion).
    std::function<bool(WinHandle handle, uint32_t code, void* in, uint32_t in_size, void* out,
                       uint32_t out_size, uint32_t* returned)>
        device_io_control;
    std::function<bool(WinHandle handle)> close_handle;
    std::function<uint32_t()> get_last_error;
    // FormatMessageA with no message source and no insert arguments: the characters written
    // to `buffer` (without the terminator), 0 on failure.
    std::function<uint32_t(uint32_t flags, uint32_t message_id, uint32_t language_id, char* buffer,
                           uint32_t size)>
        format_message;
    std::function<uint32_t(const char* name, char* buffer, uint32_t size)> get_environment_variable;
    // GetFileInformationByHandle's dwFileAttributes; false on failure.
    std::function<bool(WinHandle handle, uint32_t* attributes)> get_file_attributes;
    std::function<uint32_t(WinHandle handle)> get_file_type;
    // SetEndOfFile: the file ends at its file pointer.
    std::function<bool(WinHandle handle)> set_end_of_file;
    // GetConsoleScreenBufferInfo; false when the handle is not a console's screen buffer.
    std::function<bool(WinHandle handle, WinConsoleScreen* screen)> get_console_screen;
    std::function<uint32_t()> get_tick_count;
    std::function<void(uint32_t ms)> sleep;
};

// The system's calls (on Windows only).
WindowsCalls system_windows_calls();
