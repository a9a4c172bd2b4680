// quskmon --watch: the refresh loop, the terminal and the signals.
#include "watch.h"

#include "controller.h"
#include "device_layer.h"
#include "view.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned PLAIN_WIDTH = 80;

// The terminal's way back, written by the end and by a second signal's handler alike: the
// cursor shown, the normal screen again.
constexpr char LEAVE_SCREEN[] = "\033[?25h\033[?1049l";
constexpr char ENTER_SCREEN[] = "\033[?1049h\033[?25l";

volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t resized = 0;
int wake_pipe[2] = {-1, -1};
bool on_terminal = false;
bool keys = false; // standard input a terminal, read a key at a time
struct termios saved_terminal {};

// Restores what the watch changed of the terminal; async-signal-safe.
void give_terminal_back() {
    if (keys) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    if (on_terminal) {
        const ssize_t written = write(STDOUT_FILENO, LEAVE_SCREEN, sizeof LEAVE_SCREEN - 1);
        (void)written; // nothing more can be done for a terminal that went away
    }
}

// SIGWINCH redraws; SIGINT and SIGTERM end the watch after the refresh in hand. A second one
// (the refresh waits, for the lab's lock say) gives the terminal back and ends the process
// by the signal at once.
void on_signal(int signal) {
    if (signal == SIGWINCH) {
        resized = 1;
    } else if (stop_signal != 0) {
        give_terminal_back();
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    } else {
        stop_signal = signal;
    }
    const int saved = errno;
    const ssize_t written = write(wake_pipe[1], "", 1);
    (void)written; // a full pipe wakes the loop already
    errno = saved;
}

bool set_up_signals() {
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGWINCH})
        if (sigaction(signal, &action, nullptr) != 0) return false;
    return true;
}

unsigned terminal_width(unsigned* height) {
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        *height = 24;
        return PLAIN_WIDTH;
    }
    *height = size.ws_row;
    return size.ws_col;
}

// Standard input a key at a time, without echo, when it is a terminal.
void take_keys() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
    struct termios raw = saved_terminal;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    keys = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

int write_error = 0; // of the write that failed

bool write_all(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    write_error = errno;
    return false;
}

// The screen drawn from its top: each line clipped to the width and the rest of it cleared,
// the lines past the screen's height left out, the rest of the screen cleared.
bool draw(const std::vector<std::string>& lines) {
    unsigned height = 0;
    const unsigned width = terminal_width(&height);
    std::string screen = "\033[H";
    for (size_t i = 0; i < lines.size() && i < height; ++i) {
        if (i > 0) screen += "\r\n";
        screen += lines[i].substr(0, width) + "\033[K";
    }
    return write_all(screen + "\033[J");
}

bool print_block(const std::vector<std::string>& lines) {
    std::string block;
    for (const std::string& line : lines) block += line + "\n";
    return write_all(block + "\n");
}

// Waits up to `ms` for a key, a signal or the time. True when q was pressed.
bool wait_for(int ms) {
    struct pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, keys ? 2 : 1, ms) <= 0) return false;
    char byte[64];
    if (fds[0].revents != 0)
        while (read(wake_pipe[0], byte, sizeof byte) > 0) {
        }
    if (keys && fds[1].revents != 0) {
        const ssize_t n = read(STDIN_FILENO, byte, sizeof byte);
        for (ssize_t i = 0; i < n; ++i)
            if (byte[i] == 'q' || byte[i] == 'Q') return true;
    }
    return false;
}

// Without -a: the first adapter of the walk that answers as a controller (or that does not
// open but is there, which the refreshes then report); false when the walk finds none.
bool first_controller(unsigned* adapter) {
    for (unsigned a = 0; a <= MAX_ADAPTER_NUMBER; ++a) {
        Reach reach = Reach::absent;
        std::vector<std::string> notes;
        read_controller(a, &reach, &notes);
        device_release();
        if (reach == Reach::absent) return false;
        if (reach == Reach::not_a_controller) continue;
        *adapter = a;
        return true;
    }
    return false;
}

} // namespace

int run_watch(const Options& options) {
    unsigned adapter = 0;
    if (!options.adapters.empty()) {
        adapter = options.adapters[0];
    } else if (!first_controller(&adapter)) {
        std::fprintf(stderr, "quskmon: no RAID controller answers\n");
        return EXIT_FAILED;
    }
    if (!set_up_signals()) {
        std::fprintf(stderr, "quskmon: cannot watch: %s\n", std::strerror(errno));
        return EXIT_FAILED;
    }
    on_terminal = isatty(STDOUT_FILENO) != 0;
    if (on_terminal) {
        take_keys();
        if (!write_all(ENTER_SCREEN)) on_terminal = false;
    }

    bool written = true, quit = false;
    ControllerHealth last;
    uint32_t last_ms = 0;
    for (unsigned refresh = 1; written && !quit && stop_signal == 0; ++refresh) {
        const uint32_t start = tick_count();
        Reach reach = Reach::absent;
        std::vector<std::string> notes;
        const ControllerHealth health = read_controller(adapter, &reach, &notes);
        device_release(); // the lab's lock given back until the next refresh
        const uint32_t read_ms = tick_count();
        const OperationRate rebuild =
            refresh > 1 ? operation_rate(last.rebuild, last_ms, health.rebuild, read_ms)
                        : OperationRate{};
        const OperationRate check = refresh > 1
                                        ? operation_rate(last.check, last_ms, health.check, read_ms)
                                        : OperationRate{};
        last = health;
        last_ms = read_ms;
        // On a terminal, its width and a last line of the keys.
        const auto show = [&] {
            unsigned height = 0;
            if (!on_terminal)
                return print_block(view_lines(health, rebuild, check, notes, PLAIN_WIDTH));
            std::vector<std::string> lines =
                view_lines(health, rebuild, check, notes, terminal_width(&height));
            lines.push_back("");
            lines.push_back("Every " + std::to_string(options.interval) + " s; q quits.");
            return draw(lines);
        };
        written = show();
        if (options.count != 0 && refresh >= options.count) break;
        // The interval counts from the refresh's start; a resize redraws the last view.
        const uint32_t interval_ms = options.interval * 1000;
        for (uint32_t passed = tick_count() - start;
             written && !quit && stop_signal == 0 && passed < interval_ms;
             passed = tick_count() - start) {
            quit = wait_for(int(interval_ms - passed));
            if (resized != 0 && on_terminal) {
                resized = 0;
                written = show();
            }
        }
    }
    give_terminal_back();
    if (!written) {
        std::fprintf(stderr, "quskmon: cannot write standard output: %s\n",
                     std::strerror(write_error));
        return EXIT_FAILED;
    }
    return 0;
}
