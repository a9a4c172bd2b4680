// A loop's progress signal and terminal on Windows: there is no signal that asks for a
// progress line, and the console does not say its width here (the display is then not cut).
#include "progress_signal.h"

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
    return 0;
}
