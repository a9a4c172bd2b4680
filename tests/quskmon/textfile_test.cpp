// The exposition's file written whole: a reader that opens it while it is written again and
// again sees one whole text or the other, never a part; what is not a regular file is left
// alone; a failed write leaves the old file and no temporary one.
#include "child_process.h"
#include "textfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names in `dir` other than . and ..
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") found.push_back(n);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

// Two texts of many pages each, told apart by every byte, so that a reader that caught a
// file being written (truncated, or half of one and half of the other) sees neither.
TEST(Textfile, ReaderNeverSeesPartOfAFile) {
    TempDir dir;
    const std::string path = dir.file("quskmon.prom");
    const std::string first(1 << 20, 'a');
    const std::string second(1 << 20, 'b');
    std::string why;
    ASSERT_TRUE(write_whole_file(path, first, &why)) << why;

    // The writer goes on until the reader has made its reads, each of which opens the file
    // afresh.
    std::atomic<bool> done{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        for (int i = 0; !done; ++i) {
            std::string w;
            if (!write_whole_file(path, i % 2 == 0 ? second : first, &w)) {
                ADD_FAILURE() << w;
                return;
            }
            ++writes;
        }
    });
    int partial = 0;
    for (int reads = 0; reads < 400 || writes < 20; ++reads) {
        const std::string seen = read_file(path);
        if (seen != first && seen != second) ++partial;
    }
    done = true;
    writer.join();
    EXPECT_EQ(partial, 0);
    EXPECT_GE(writes.load(), 20);
    // Only the file itself is left: no temporary file, and the mode the node exporter reads.
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"quskmon.prom"});
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A link, a FIFO or a directory where the file goes is refused and left as it is: the link's
// target keeps its bytes, the FIFO is not opened (the call does not block on it).
TEST(Textfile, WhatIsNotARegularFileIsRefused) {
    TempDir dir;
    dir.write("target", "kept\n");
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link.prom").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.prom").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("dir.prom").c_str(), 0700), 0);
    for (const char* name : {"link.prom", "fifo.prom", "dir.prom"}) {
        std::string why;
        EXPECT_FALSE(write_whole_file(dir.file(name), "new\n", &why)) << name;
        EXPECT_EQ(why, dir.file(name) + " is not a regular file");
    }
    EXPECT_EQ(dir.read("target"), "kept\n");
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("link.prom").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(names(dir.path()),
              (std::vector<std::string>{"dir.prom", "fifo.prom", "link.prom", "target"}));
}

// A file whose directory is not one: the temporary file cannot be made, and the message names
// the file. The old file beside it keeps its text.
TEST(Textfile, FailedWriteLeavesTheOldFile) {
    TempDir dir;
    dir.write("quskmon.prom", "old\n");
    dir.write("plain", "");
    std::string why;
    EXPECT_FALSE(write_whole_file(dir.file("plain") + "/quskmon.prom", "new\n", &why));
    EXPECT_EQ(why, "cannot write " + dir.file("plain") + "/quskmon.prom: Not a directory");
    EXPECT_EQ(dir.read("quskmon.prom"), "old\n");
}

} // namespace
