// The Windows calls of the device layer and the process services, from the system. The one
// file of the kit that includes <windows.h>; built on Windows only.
#include "windows_calls.h"

#include <windows.h>

WindowsCalls system_windows_calls() {
    WindowsCalls c;
    c.create_file = [](const char* name, uint32_t access, uint32_t share, uint32_t disposition,
                       uint32_t flags) -> WinHandle {
        return CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
    };
    c.device_io_control = [](WinHandle handle, uint32_t code, void* in, uint32_t in_size, void* out,
                             uint32_t out_size, uint32_t* returned) {
        DWORD count = 0;
        const BOOL ok = DeviceIoControl(handle, code, in, in_size, out, out_size, &count, nullptr);
        *returned = count;
        return ok != FALSE;
    };
    c.close_handle = [](WinHandle handle) { return CloseHandle(handle) != FALSE; };
    c.get_last_error = [] { return uint32_t(GetLastError()); };
    c.format_message = [](uint32_t flags, uint32_t message_id, uint32_t language_id, char* buffer,
                          uint32_t size) {
        return uint32_t(
            FormatMessageA(flags, nullptr, message_id, language_id, buffer, size, nullptr));
    };
    c.get_environment_variable = [](const char* name, char* buffer, uint32_t size) {
        return uint32_t(GetEnvironmentVariableA(name, buffer, size));
    };
    c.get_file_attributes = [](WinHandle handle, uint32_t* attributes) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(handle, &info) == FALSE) return false;
        *attributes = uint32_t(info.dwFileAttributes);
        return true;
    };
    c.get_file_type = [](WinHandle handle) { return uint32_t(GetFileType(handle)); };
    c.set_end_of_file = [](WinHandle handle) { return SetEndOfFile(handle) != FALSE; };
    c.get_console_screen = [](WinHandle handle, WinConsoleScreen* screen) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (GetConsoleScreenBufferInfo(handle, &info) == FALSE) return false;
        screen->buffer_columns = info.dwSize.X;
        screen->window_left = info.srWindow.Left;
        screen->window_right = info.srWindow.Right;
        return true;
    };
    c.get_tick_count = [] { return uint32_t(GetTickCount()); };
    c.sleep = [](uint32_t ms) { Sleep(ms); };
    return c;
}
