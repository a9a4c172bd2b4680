// The progress of qusk's repeat loop, run as a process against a lab: the line SIGUSR1 asks
// for, the display on a terminal (a pseudo-terminal here) and its absence elsewhere.
#include "child_process.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* DISK = "1000"; // the default lab's disk at adapter 1, bus 0, target 0
constexpr size_t BLOCK = 512;
constexpr int STUCK_MS = 60000; // a stream silent this long: the program is taken as stuck

// qusk started with standard output through a pipe and standard error through a pipe or a
// pseudo-terminal; killed and waited for when the test leaves it running.
struct Child {
    pid_t pid = -1;
    int out = -1; // the read end of its standard output
    int err = -1; // the read end of its standard error: a pipe's, or the terminal's master
    std::string out_read;
    std::string err_read;

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
        if (err >= 0) close(err);
    }
};

// Starts qusk in `cwd` on the lab; `columns` > 0 gives the terminal a window that wide.
bool start_qusk(Child& child, const std::vector<std::string>& args, const std::string& cwd,
                const std::string& lab, bool tty, unsigned short columns) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    child.out = out[0];
    int err_write = -1;
    if (tty) {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
        child.err = master;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        // Raw, so the bytes arrive as written (no newline translation, no echo).
        termios mode{};
        tcgetattr(slave, &mode);
        cfmakeraw(&mode);
        tcsetattr(slave, TCSANOW, &mode);
        const winsize size{0, columns, 0, 0};
        ioctl(slave, TIOCSWINSZ, &size);
        err_write = slave;
    } else {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) return false;
        child.err = err[0];
        err_write = err[1];
    }
    std::fflush(nullptr);
    child.pid = fork();
    if (child.pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
            dup2(err_write, STDERR_FILENO) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        unsetenv("QUSK_ISCSI");
        setenv("QUSK_LAB", lab.c_str(), 1);
        setenv("SYSTEMDRIVE", "C:", 1);
        std::vector<char*> argv = {const_cast<char*>(QUSK_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUSK_PATH, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err_write);
    return child.pid > 0;
}

// One read from whichever of the two streams is ready; false when both have ended, or
// when neither said anything for STUCK_MS. A terminal's master reads EIO once the child has
// closed it: its end.
bool read_some(Child& child) {
    pollfd p[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    if (child.out < 0 && child.err < 0) return false;
    int ready;
    while ((ready = poll(p, 2, STUCK_MS)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    int* fds[2] = {&child.out, &child.err};
    std::string* reads[2] = {&child.out_read, &child.err_read};
    for (int i = 0; i < 2; ++i) {
        if (*fds[i] < 0 || p[i].revents == 0) continue;
        char buffer[65536];
        ssize_t n;
        while ((n = read(*fds[i], buffer, sizeof buffer)) < 0 && errno == EINTR) {
        }
        if (n > 0) {
            reads[i]->append(buffer, size_t(n));
        } else {
            close(*fds[i]);
            *fds[i] = -1;
        }
    }
    return true;
}

// Reads both streams to their ends and waits for the child: its exit status, or -1 when it
// did not exit normally (or was stuck).
int finish(Child& child) {
    while (read_some(child)) {
    }
    if (child.out >= 0 || child.err >= 0) return -1; // stuck: the destructor kills it
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class QuskProgress : public ::testing::Test {
  protected:
    TempDir dir;
    std::string lab = dir.file("lab");

    void SetUp() override {
        const ProcessResult r = run_process(QUSKLAB_PATH, {"--lab", lab, "create"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

// The line's numbers, read back from it: "qusk: pass N of M, LBA L (0xHHHHHHHH), R
// commands/s, P.T%, ETA H:MM:SS, X.XX MB/s". False when the text is not the line, or its
// share of the passes is not N of M in tenths of a percent, rounded down.
struct ProgressLine {
    unsigned pass = 0, passes = 0, lba = 0, hex = 0, rate = 0;
    unsigned percent = 0, tenth = 0, hours = 0, minutes = 0, seconds = 0;
    double mb_per_s = 0;
    size_t length = 0; // the characters the line took
};

bool read_line(const std::string& text, ProgressLine* line) {
    int used = 0;
    ProgressLine& l = *line;
    if (std::sscanf(text.c_str(),
                    "qusk: pass %u of %u, LBA %u (0x%8X), %u commands/s, %u.%u%%, ETA %u:%u:%u, "
                    "%lf MB/s%n",
                    &l.pass, &l.passes, &l.lba, &l.hex, &l.rate, &l.percent, &l.tenth, &l.hours,
                    &l.minutes, &l.seconds, &l.mb_per_s, &used) != 11)
        return false;
    l.length = size_t(used);
    const unsigned tenths = unsigned(uint64_t(l.pass) * 1000 / l.passes);
    if (l.percent != tenths / 10 || l.tenth != tenths % 10) return false;
    // Built again from the numbers, the line must be what was read: no other spacing.
    return text.compare(0, l.length,
                        format("qusk: pass %u of %u, LBA %u (0x%08X), %u commands/s, %u.%u%%, ETA "
                               "%u:%02u:%02u, %.2f MB/s",
                               l.pass, l.passes, l.lba, l.hex, l.rate, l.percent, l.tenth, l.hours,
                               l.minutes, l.seconds, l.mb_per_s)) == 0;
}

// SIGUSR1, sent once the loop is running, prints one line and the loop goes on to its end.
// The handshake: a first block read on standard output. Standard output is a pipe that the
// test stops reading, so qusk cannot get more than a pipe's worth ahead of what was read
// before the signal: the line must come from a pass within it.
TEST_F(QuskProgress, SignalPrintsOneLineAndTheLoopGoesOn) {
    constexpr unsigned PASSES = 1000;
    Child child;
    ASSERT_TRUE(start_qusk(child, {DISK, "-r", "0", "1", "-inc", "1", "-n", format("%u", PASSES)},
                           dir.path(), lab, false, 0));
    while (child.out_read.size() < BLOCK && read_some(child)) {
    }
    ASSERT_GE(child.out_read.size(), BLOCK) << child.err_read;
    const size_t read_before = child.out_read.size();
    const int capacity = fcntl(child.out, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    ASSERT_EQ(kill(child.pid, SIGUSR1), 0);

    EXPECT_EQ(finish(child), 0) << child.err_read;
    EXPECT_EQ(child.out_read.size(), PASSES * BLOCK);
    ProgressLine line;
    ASSERT_TRUE(read_line(child.err_read, &line)) << child.err_read;
    EXPECT_EQ(child.err_read.substr(line.length), "\n") << child.err_read;
    EXPECT_EQ(line.passes, PASSES);
    EXPECT_GE(line.pass, 1u);
    EXPECT_LE(line.pass, (read_before + size_t(capacity)) / BLOCK + 1);
    // -inc 1 from LBA 0: pass N read LBA N - 1.
    EXPECT_EQ(line.lba, line.pass - 1);
    EXPECT_EQ(line.hex, line.lba);
}

// A loop of 16 passes with a pause of 100 ms after each, so that it runs past its first
// second: on a terminal, the display appears once a pass ends a second or more after the loop
// began, is drawn again over itself (\r) when a pass ends 250 ms or more after the last
// drawing, and is blanked out at the end, or before the line of a miscompare that ends the
// loop. Each pass's end is at least 100 ms after the one before, so the first drawing comes by
// pass 10 and another by pass 13; the last pass draws nothing. With its window's width known,
// the display keeps to one column less. Standard error that is no terminal gets nothing.
TEST_F(QuskProgress, TheDisplayOnATerminalOnly) {
    constexpr unsigned PASSES = 16;
    // With 14 blocks of X written first, the loop checking X reads zeros at pass 15.
    constexpr unsigned WRITTEN = 14;
    const std::string miscompare =
        "Error 300, " + format("Miscompare (%d) detected at LBA %ld (0x%08X) offset %d. Exit\n", 1,
                               long(WRITTEN), WRITTEN, 0);
    struct Case {
        bool tty;
        unsigned short columns; // 0: the terminal does not say
        bool check;             // the loop reads X back; the first 14 blocks hold it
        int status;
        unsigned passes;   // the passes done
        std::string after; // what standard error holds after the display is blanked out
    };
    const Case cases[] = {
        {true, 0, false, 0, PASSES, ""},
        {true, 40, false, 0, PASSES, ""},
        {true, 0, true, 300 & 0xff, WRITTEN + 1, miscompare},
        {false, 0, false, 0, PASSES, ""},
    };
    // The runs go on side by side, each in a directory and on a lab of its own (a run holds
    // its lab for its whole life), so the test takes one loop's time.
    TempDir dirs[std::size(cases)];
    Child children[std::size(cases)];
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const std::string own_lab = dirs[k].file("lab");
        const ProcessResult r = run_process(QUSKLAB_PATH, {"--lab", own_lab, "create"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> args = {
            DISK, "-r", "0", "1", "-inc", "1", "-n", format("%u", PASSES), "-sleep", "100"};
        if (c.check) {
            ProcessOptions o;
            o.cwd = dirs[k].path();
            o.env = {{"QUSK_LAB", own_lab}};
            o.unset = {"QUSK_ISCSI"};
            const ProcessResult w =
                run_process(QUSK_PATH, {DISK, "-w", "0", format("%u", WRITTEN), "-p", "X"}, o);
            ASSERT_EQ(w.status, 0) << w.err;
            args.insert(args.end(), {"-p", "X"});
        }
        ASSERT_TRUE(start_qusk(children[k], args, dirs[k].path(), own_lab, c.tty, c.columns));
    }
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        Child& child = children[k];
        SCOPED_TRACE(
            format("tty %d, columns %u, check %d", int(c.tty), unsigned(c.columns), int(c.check)));
        EXPECT_EQ(finish(child), c.status) << child.err_read;
        EXPECT_EQ(child.out_read.size(), c.passes * BLOCK);
        if (!c.tty) {
            EXPECT_EQ(child.err_read, c.after);
            continue;
        }

        // "\r" DRAWING ... "\r" BLANKS "\r" AFTER: each drawing is the line (or its start)
        // padded with blanks over the longer line before it; the blanks cover the last one.
        std::vector<std::string> pieces;
        size_t start = 0;
        for (size_t at; (at = child.err_read.find('\r', start)) != std::string::npos;
             start = at + 1)
            pieces.push_back(child.err_read.substr(start, at - start));
        pieces.push_back(child.err_read.substr(start));
        ASSERT_GE(pieces.size(), 5u) << child.err_read; // two drawings at least
        EXPECT_EQ(pieces.front(), "");
        EXPECT_EQ(pieces.back(), c.after);
        size_t shown = 0;
        unsigned last_pass = 0;
        for (size_t i = 1; i + 2 < pieces.size(); ++i) {
            const std::string& drawing = pieces[i];
            unsigned pass = 0;
            ASSERT_EQ(std::sscanf(drawing.c_str(), "qusk: pass %u of", &pass), 1) << drawing;
            EXPECT_GT(pass, last_pass);
            EXPECT_LT(pass, c.passes);
            last_pass = pass;
            // -inc 1 from LBA 0: pass N read LBA N - 1.
            const std::string head =
                format("qusk: pass %u of %u, LBA %u (0x%08X), ", pass, PASSES, pass - 1, pass - 1);
            size_t length = 0;
            if (c.columns == 0) {
                ProgressLine line;
                ASSERT_TRUE(read_line(drawing, &line)) << drawing;
                EXPECT_EQ(drawing.substr(0, head.size()), head);
                // N passes took at least N x 100 ms: at most 10 a second, so the passes left
                // take at least a tenth of a second each, and at most 5120 bytes a second.
                EXPECT_LE(line.rate, 10u);
                EXPECT_GE(line.hours * 3600 + line.minutes * 60 + line.seconds,
                          (PASSES - pass) / 10);
                EXPECT_LT(line.minutes, 60u);
                EXPECT_LT(line.seconds, 60u);
                EXPECT_LE(line.mb_per_s, 0.01);
                length = line.length;
            } else {
                length = size_t(c.columns) - 1; // every line is longer
                EXPECT_EQ(drawing.substr(0, length), head.substr(0, length));
            }
            EXPECT_EQ(drawing.substr(length), std::string(shown > length ? shown - length : 0, ' '))
                << drawing;
            shown = length;
        }
        EXPECT_EQ(pieces[pieces.size() - 2], std::string(shown, ' '));
    }
}

// With -stats the display is not blanked out at the end: it is drawn once more for the last
// pass, left standing with a line end, and the summary follows it.
TEST_F(QuskProgress, StatisticsLeaveTheDisplayStanding) {
    constexpr unsigned PASSES = 12; // past the first second, with 100 ms after each pass
    Child child;
    ASSERT_TRUE(start_qusk(
        child,
        {DISK, "-r", "0", "1", "-inc", "1", "-n", format("%u", PASSES), "-sleep", "100", "-stats"},
        dir.path(), lab, true, 0));
    EXPECT_EQ(finish(child), 0) << child.err_read;
    const size_t last = child.err_read.rfind('\r');
    ASSERT_NE(last, std::string::npos) << child.err_read;
    const std::string standing = child.err_read.substr(last + 1);
    ProgressLine line;
    ASSERT_TRUE(read_line(standing, &line)) << standing;
    EXPECT_EQ(line.pass, PASSES);
    EXPECT_EQ(line.percent, 100u);
    EXPECT_EQ(line.tenth, 0u);
    EXPECT_EQ(line.hours + line.minutes + line.seconds, 0u);
    const std::string summary = standing.substr(line.length);
    const std::string head =
        format("\nqusk: %u commands, %u passes, %u bytes in ", PASSES, PASSES, PASSES * 512);
    EXPECT_EQ(summary.substr(0, head.size()), head) << summary;
    EXPECT_NE(summary.find("\nqusk: percentiles (us): p50 "), std::string::npos) << summary;
}

} // namespace
