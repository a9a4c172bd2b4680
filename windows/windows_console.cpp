// The width of the console a program writes to (windows_console.h).
#include "windows_console.h"

size_t windows_console_width(const WindowsCalls& calls, WinHandle handle) {
    WinConsoleScreen screen;
    if (!calls.get_console_screen(handle, &screen)) return WIN_DEFAULT_CONSOLE_COLUMNS;
    const int window = screen.window_right - screen.window_left + 1;
    if (window > 0) return size_t(window);
    if (screen.buffer_columns > 0) return size_t(screen.buffer_columns);
    return WIN_DEFAULT_CONSOLE_COLUMNS;
}
