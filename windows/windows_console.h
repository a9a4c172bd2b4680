// The width of the console a program writes to, as its screen buffer's window shows it.
#pragma once

#include "windows_calls.h"

#include <cstddef>

// The columns a handle that is not a console's screen buffer (a file, a pipe, NUL, a serial
// line) is taken to have: the classic terminal's.
constexpr size_t WIN_DEFAULT_CONSOLE_COLUMNS = 80;

// The columns of the console window `handle` writes to (GetConsoleScreenBufferInfo: the
// window's, else the screen buffer's); WIN_DEFAULT_CONSOLE_COLUMNS when it is no console.
size_t windows_console_width(const WindowsCalls& calls, WinHandle handle);
