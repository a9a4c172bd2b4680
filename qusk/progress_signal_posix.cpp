// A loop's progress signal and terminal on a POSIX system: SIGUSR1, TIOCGWINSZ.
#include "progress_signal.h"

#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The action SIGUSR1 had before watch_progress_signal. There is one slot, so a second watch before
// unwatch_progress_signal would overwrite it.
struct sigaction previous {};

} // namespace

bool watch_progress_signal(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGUSR1, &action, &previous) == 0;
}

void unwatch_progress_signal() {
    sigaction(SIGUSR1, &previous, nullptr);
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

size_t stderr_terminal_width() {
    winsize size{};
    // A failed query gives 0, with which draw_display leaves its line uncut.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}
