// What a loop's progress needs from the system: the signal that asks for a progress line
// (SIGUSR1 on a POSIX system; Windows has none, so nothing asks there) and whether standard
// error is a terminal, with its width. progress_signal_posix.cpp and progress_signal_windows.cpp
// each give them on their system.
#pragma once

#include <cstddef>

// Calls `handler` for each progress signal from here on, with SA_RESTART so that no system
// call of a pass fails for it. False when there is no such signal or it cannot be handled.
bool watch_progress_signal(void (*handler)(int));
// Puts back the action the signal had before watch_progress_signal.
void unwatch_progress_signal();

// The progress signal handled while the loop runs.
class ProgressSignal {
  public:
    explicit ProgressSignal(void (*handler)(int)) : installed_(watch_progress_signal(handler)) {}
    ~ProgressSignal() {
        if (installed_) unwatch_progress_signal();
    }
    ProgressSignal(const ProgressSignal&) = delete;
    ProgressSignal& operator=(const ProgressSignal&) = delete;

  private:
    bool installed_ = false;
};

// Whether standard error is a terminal.
bool stderr_is_terminal();
// The columns of the terminal on standard error, 0 when it does not say.
size_t stderr_terminal_width();
