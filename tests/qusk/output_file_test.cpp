// qusk's files of the run and its read data on the system (output_file.h), natively and, built
// for Windows, under Wine: the data reaches standard output byte for byte even where standard
// output is text, which stays text after it; a file of the run is emptied when it is a regular
// file and refused (error 0) when it is a directory.
#include "output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef _WIN32
#include "child_process.h"
#endif

namespace {

#ifdef _WIN32
// A directory of the test's own in the prefix's temporary directory (under Wine, private to
// the build tree), removed at the end.
class TempDir {
  public:
    TempDir() {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        path_ = testing::TempDir() + "qusk_output_file_test_" + test->name();
        std::filesystem::remove_all(path_);
        std::filesystem::create_directory(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};
#endif

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(OutputFile, ReadDataReachesStandardOutputAsItIs) {
    TempDir dir;
    const std::string path = dir.path() + "/out";
    // Opened as a plain descriptor is: text mode on Windows.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::fflush(stdout);
    const int saved = dup(1);
    ASSERT_GE(saved, 0);
    ASSERT_GE(dup2(fd, 1), 0);
    close(fd);
    const std::string data("a\nb\r\n\x1a\x00z\n", 9);
    const size_t written =
        write_binary_stdout(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    std::printf("text\n");
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(written, data.size());
#ifdef _WIN32
    EXPECT_EQ(file_text(path), data + "text\r\n");
#else
    EXPECT_EQ(file_text(path), data + "text\n");
#endif
}

TEST(OutputFile, ARegularFileIsEmptiedADirectoryRefused) {
    TempDir dir;
    const std::string file = dir.path() + "/sense.dat";
    {
        std::ofstream old(file, std::ios::binary);
        old << "old blocks";
    }
    int error = -1;
    const int fd = open_output_file(file.c_str(), &error);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(file_text(file), "");

    const std::string directory = dir.path() + "/errout.dat";
    ASSERT_TRUE(std::filesystem::create_directory(directory));
    error = -1;
    EXPECT_EQ(open_output_file(directory.c_str(), &error), -1);
    // Windows refuses to open a directory for writing (ERROR_ACCESS_DENIED); POSIX opens none
    // for writing either (EISDIR): both before anything is emptied.
#ifdef _WIN32
    EXPECT_EQ(error, 5);
#else
    EXPECT_EQ(error, EISDIR);
#endif
}

} // namespace
