// A write loop killed in the middle loses nothing that its completed commands wrote.
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(QuskDurability, AKilledWriteLoopKeepsEveryCompletedWrite) {
    TempDir dir;
    const std::string lab = dir.file("lab");
    // The disk at 1000, 8 blocks a command stamped with their LBA and filled with 'K'.
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        setenv("QUSK_LAB", lab.c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(QUSK_PATH, QUSK_PATH, "1000", "-w", "0", "8", "-p", "K", "-lba", "-n", "100000",
              "-inc", "8", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string image = lab + "/disks/1-0-0-0.img";
    // Let it write a while, then kill it without warning.
    for (int i = 0; i < 500 && !std::filesystem::exists(image); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the loop ended before it was killed";

    // Every block up to the last one written carries its stamp and the pattern.
    const int fd = open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint8_t block[512];
    uint32_t written = 0;
    while (pread(fd, block, sizeof block, off_t(written) * 512) == ssize_t(sizeof block)) {
        const uint32_t stamp = uint32_t(block[0]) | uint32_t(block[1]) << 8 |
                               uint32_t(block[2]) << 16 | uint32_t(block[3]) << 24;
        if (stamp != written || block[4] != 'K') break;
        const uint8_t* other =
            std::find_if(block + 4, block + sizeof block, [](uint8_t b) { return b != 'K'; });
        ASSERT_EQ(other, block + sizeof block) << "block " << written;
        ++written;
    }
    close(fd);
    EXPECT_GT(written, 8u);
}

} // namespace
