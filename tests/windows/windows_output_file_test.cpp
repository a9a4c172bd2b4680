// A program's output file on Windows over a fake of the system's calls: opened for writing
// without following a reparse point, kept only when it is a regular file on a disk, emptied
// only then, and closed again in every other case.
#include "fake_windows.h"
#include "windows_output_file.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowsOutputFile, OnlyARegularFileIsKeptAndEmptied) {
    struct Case {
        const char* what;
        uint32_t open_error, file_type, attributes, end_error;
        bool kept;
        uint32_t error; // not kept: the error given (0: not a regular file)
    };
    const Case cases[] = {
        {"regular file", 0, WIN_FILE_TYPE_DISK, 0x80, 0, true, 0},
        {"archive file", 0, WIN_FILE_TYPE_DISK, 0x20, 0, true, 0},
        {"symbolic link", 0, WIN_FILE_TYPE_DISK, 0x400 | 0x20, 0, false, 0},
        {"directory", 0, WIN_FILE_TYPE_DISK, 0x10, 0, false, 0},
        {"device", 0, WIN_FILE_TYPE_DISK, 0x40, 0, false, 0},
        {"console", 0, 2, 0x80, 0, false, 0}, // FILE_TYPE_CHAR
        {"pipe", 0, 3, 0x80, 0, false, 0},    // FILE_TYPE_PIPE
        {"access denied", WIN_ERROR_ACCESS_DENIED, WIN_FILE_TYPE_DISK, 0x80, 0, false, 5},
        {"cannot be emptied", 0, WIN_FILE_TYPE_DISK, 0x80, 33, false, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindows w;
        FakeDevice file;
        file.name = "sense.dat";
        file.open_error = c.open_error;
        file.file_type = c.file_type;
        file.attributes = c.attributes;
        file.end_error = c.end_error;
        w.devices.push_back(file);
        uint32_t error = 99;
        const WinHandle h = windows_open_output_file(w.calls(), "sense.dat", &error);
        EXPECT_EQ(w.created.name, "sense.dat");
        EXPECT_EQ(w.created.access, WIN_GENERIC_WRITE);
        EXPECT_EQ(w.created.share, WIN_FILE_SHARE_READ | WIN_FILE_SHARE_WRITE);
        EXPECT_EQ(w.created.disposition, 4u);    // OPEN_ALWAYS
        EXPECT_EQ(w.created.flags, 0x00200000u); // FILE_FLAG_OPEN_REPARSE_POINT
        EXPECT_EQ(h != win_invalid_handle(), c.kept);
        EXPECT_EQ(w.open_handles(), c.kept ? 1u : 0u);
        EXPECT_EQ(w.device("sense.dat").emptied, c.kept);
        if (!c.kept) {
            EXPECT_EQ(error, c.error);
        }
    }
}

} // namespace
