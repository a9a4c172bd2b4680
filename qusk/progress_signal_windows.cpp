// A loop's progress signal and terminal on Windows: there is no signal that asks for a
// progress line; the width is that of the console window standard error writes to
// (windows_console.h), the classic 80 columns when standard error is no console.
#include "progress_signal.h"

#include "windows_console.h"

#include <cstdint>
#include <cstdio>
#include <io.h>

bool watch_progress_signal(void (*)(int)) {
    return false;
}

void unwatch_progress_signal() {}

bool stderr_is_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}

size_t stderr_terminal_width() {
    const WindowsCalls& calls = system_windows_calls();
    const intptr_t handle = _get_osfhandle(_fileno(stderr));
    return windows_console_width(calls, reinterpret_cast<WinHandle>(handle));
}
