// A write loop killed in the middle loses nothing that its completed commands wrote.
#include "child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint32_t BLOCK_SIZE = 512;

// The stamp the loop puts at the start of a block: its LBA, little-endian.
uint32_t stamp_of(const uint8_t* block) {
    return uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 |
           uint32_t(block[3]) << 24;
}

// Whether the image holds the block at `lba` with its stamp.
bool stamped(int image, uint32_t lba) {
    uint8_t block[BLOCK_SIZE];
    return pread(image, block, sizeof block, off_t(lba) * BLOCK_SIZE) == ssize_t(sizeof block) &&
           stamp_of(block) == lba;
}

TEST(QuskDurability, AKilledWriteLoopKeepsEveryCompletedWrite) {
    TempDir dir;
    const std::string lab = dir.file("lab");
    const std::string disks = lab + "/disks";
    const std::string image = disks + "/1-0-0-0.img";
    // The lab's directories exist before the loop starts, so the disk image is watched from
    // its creation on: every write to it wakes the test, which then reads what is there.
    ASSERT_EQ(mkdir(lab.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(disks.c_str(), 0700), 0);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, disks.c_str(), IN_CREATE | IN_MODIFY), 0);
    // The loop holds the write end of `alive` until it ends, so its end wakes the test too.
    int alive[2];
    ASSERT_EQ(pipe2(alive, O_CLOEXEC), 0);

    // The disk at 1000, 8 blocks a command stamped with their LBA and filled with 'K'.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        setenv("QUSK_LAB", lab.c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (fcntl(alive[1], F_SETFD, 0) != 0) _exit(127); // kept open across exec
        execl(QUSK_PATH, QUSK_PATH, "1000", "-w", "0", "8", "-p", "K", "-lba", "-n", "100000",
              "-inc", "8", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(alive[1]);

    // Kill it without warning once some commands have completed: the block at SEEN is written
    // by the fifth command, which starts only after the fourth completed.
    constexpr uint32_t SEEN = 4 * 8;
    int fd = -1;
    bool ended = false;
    while (!ended) {
        if (fd < 0) fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && stamped(fd, SEEN)) break;
        pollfd wait[2] = {{watch, POLLIN, 0}, {alive[0], POLLIN, 0}};
        const int ready = poll(wait, 2, 60000); // a minute with no write: the loop is stuck
        if (ready < 0 && errno == EINTR) continue;
        ended = ready <= 0 || (wait[1].revents & (POLLIN | POLLHUP)) != 0;
        char events[4096];
        if ((wait[0].revents & POLLIN) != 0 && read(watch, events, sizeof events) <= 0)
            ended = true;
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(alive[0]);
    close(watch);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the loop ended before it was killed";
    ASSERT_FALSE(ended) << "the loop was not seen writing block " << SEEN;

    // Every block up to the last one written carries its stamp and the pattern.
    ASSERT_GE(fd, 0);
    uint8_t block[BLOCK_SIZE];
    uint32_t written = 0;
    while (pread(fd, block, sizeof block, off_t(written) * BLOCK_SIZE) == ssize_t(sizeof block)) {
        if (stamp_of(block) != written || block[4] != 'K') break;
        const uint8_t* other =
            std::find_if(block + 4, block + sizeof block, [](uint8_t b) { return b != 'K'; });
        ASSERT_EQ(other, block + sizeof block) << "block " << written;
        ++written;
    }
    close(fd);
    EXPECT_GT(written, SEEN);
}

} // namespace
