// The lab's file layer on Windows (lab_directory_windows.cpp, lab_file_windows.cpp) over a fake
// of the system's file calls (fake_windows_files.h), which answers as Microsoft documents
// them: what Wine cannot show (owners and DACLs, reparse points, sharing, sparse ranges).
#include "fake_windows_files.h"
#include "lab_directory.h"
#include "lab_faults.h"
#include "lab_windows.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

WindowsCalls the_calls;

} // namespace

const WindowsCalls& lab_windows_calls() {
    return the_calls;
}

namespace {

constexpr uint32_t FULL = 0x1F01FF; // FILE_ALL_ACCESS
constexpr uint32_t READ_EXECUTE = 0x1200A9;
constexpr uint32_t MODIFY = 0x1301BF;

const std::vector<uint8_t> ME = fake_sid(5, {21, 1, 2, 3, 1001});
const std::vector<uint8_t> OTHER = fake_sid(5, {21, 1, 2, 3, 1002});
const std::vector<uint8_t> SYSTEM = fake_sid(5, {18});
const std::vector<uint8_t> ADMINISTRATORS = fake_sid(5, {32, 544});
const std::vector<uint8_t> USERS = fake_sid(5, {32, 545});
const std::vector<uint8_t> CREATOR_OWNER = fake_sid(3, {0});

// A user's directory as Windows makes it: the system, the administrators and the user with
// full control, CREATOR OWNER's inherited one.
const std::vector<uint8_t> PRIVATE = fake_acl({{0, 0, FULL, SYSTEM},
                                               {0, 0, FULL, ADMINISTRATORS},
                                               {0, 0, FULL, ME},
                                               {0, 8, FULL, CREATOR_OWNER}});

class LabWindowsTest : public ::testing::Test {
  protected:
    FakeWindowsFiles fs;

    void SetUp() override {
        fs.user = ME;
        fs.token_owner = ME;
        fs.add("C:\\lab", WIN_FILE_ATTRIBUTE_DIRECTORY, ME, PRIVATE);
        the_calls = WindowsCalls{};
        fs.install(the_calls);
    }
    void TearDown() override { the_calls = WindowsCalls{}; }

    FakeEntry& file(const std::string& path, const std::string& text) {
        FakeEntry& e = fs.add(path, WIN_FILE_ATTRIBUTE_NORMAL, ME, PRIVATE);
        e.data.assign(text.begin(), text.end());
        return e;
    }
    std::string text(const std::string& path) {
        const std::vector<uint8_t>& d = fs.entries.at(path).data;
        return std::string(d.begin(), d.end());
    }
};

// The lab directory, and a way to it through reparse points: each refused with the message
// that says what to do, or opened.
TEST_F(LabWindowsTest, TheLabDirectoryIsTheUsersOwnAndWritableByNobodyElse) {
    struct Case {
        const char* what;
        std::vector<uint8_t> owner;
        bool has_dacl;
        std::vector<uint8_t> dacl;
        const char* message; // empty: opened
    };
    const Case cases[] = {
        {"the user's, private", ME, true, PRIVATE, ""},
        {"another's", OTHER, true, PRIVATE,
         "qusk lab: C:\\lab is owned by S-1-5-21-1-2-3-1002, not by you (S-1-5-21-1-2-3-1001): a "
         "lab must be its user's own (takeown /f C:\\lab, or use a lab of your own)"},
        {"the users may modify it", ME, true,
         fake_acl({{0, 0, FULL, ME}, {0, 0, READ_EXECUTE, OTHER}, {0, 0, MODIFY, USERS}}),
         "qusk lab: C:\\lab is writable by S-1-5-32-545: a lab must be writable by its owner "
         "only (icacls C:\\lab /inheritance:d /remove:g *S-1-5-32-545)"},
        {"another may read it, and write what it inherits only", ME, true,
         fake_acl({{0, 0, FULL, ME}, {0, 0, READ_EXECUTE, OTHER}, {0, 8, MODIFY, OTHER}}), ""},
        {"another is denied writing", ME, true, fake_acl({{0, 0, FULL, ME}, {1, 0, MODIFY, OTHER}}),
         ""},
        {"no DACL",
         ME,
         false,
         {},
         "qusk lab: C:\\lab has no DACL, which lets everyone write it: a lab must be writable by "
         "its owner only (icacls C:\\lab /inheritance:r /grant:r *S-1-5-21-1-2-3-1001:F)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEntry& dir = fs.entries.at("C:\\lab");
        dir.owner = c.owner;
        dir.has_dacl = c.has_dacl;
        dir.dacl = c.dacl;
        LabDirectory lab;
        const LabError failure = lab.open("C:\\lab", false);
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(failure.error, *c.message != 0 ? EACCES : 0);
        EXPECT_EQ(lab.is_open(), *c.message == 0);
    }
    // Opened, the lab directory stays open without FILE_SHARE_DELETE: it cannot be renamed.
    fs.entries.at("C:\\lab").has_dacl = true;
    fs.entries.at("C:\\lab").dacl = PRIVATE;
    LabDirectory lab;
    ASSERT_FALSE(lab.open("C:\\lab", false));
    EXPECT_FALSE(the_calls.move_file(u"C:\\lab", u"C:\\moved", 0));
    EXPECT_EQ(fs.last_error, WIN_ERROR_SHARING_VIOLATION);
}

TEST_F(LabWindowsTest, AReparsePointOnTheWayIsFollowedOnlyWhenItIsTheUsersOrTheSystems) {
    fs.add("C:\\data", WIN_FILE_ATTRIBUTE_DIRECTORY, ME, PRIVATE);
    fs.add("C:\\data\\lab", WIN_FILE_ATTRIBUTE_DIRECTORY, ME, PRIVATE);
    struct Case {
        const char* what;
        std::vector<uint8_t> owner;
        const char* message;
    };
    const Case cases[] = {
        {"the user's junction", ME, ""},
        {"the system's", SYSTEM, ""},
        {"planted by another user", OTHER,
         "qusk lab: C:\\link is a reparse point of S-1-5-21-1-2-3-1002, neither yours "
         "(S-1-5-21-1-2-3-1001) nor the system's: the lab follows no other user's reparse point "
         "to its directory (give C:\\link\\lab a path without it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEntry& link =
            fs.add("C:\\link", WIN_FILE_ATTRIBUTE_DIRECTORY | WIN_FILE_ATTRIBUTE_REPARSE_POINT,
                   c.owner, PRIVATE);
        link.target = "C:\\data";
        LabDirectory lab;
        const LabError failure = lab.open("C:\\link\\lab", false);
        EXPECT_EQ(failure.message, c.message);
        if (*c.message == 0) { // the lab's files are then the target's
            ASSERT_FALSE(lab.write_file("lab.conf", Bytes(), false));
            EXPECT_EQ(fs.entries.count("C:\\data\\lab\\lab.conf"), 1u);
        }
    }
    // Opened through the user's junction, the junction and every directory on the way stay
    // open without FILE_SHARE_DELETE as long as the lab: none can be renamed under it.
    fs.add("C:\\link", WIN_FILE_ATTRIBUTE_DIRECTORY | WIN_FILE_ATTRIBUTE_REPARSE_POINT, ME, PRIVATE)
        .target = "C:\\data";
    {
        LabDirectory held;
        ASSERT_FALSE(held.open("C:\\link\\lab", false));
        for (const char16_t* way : {u"C:\\link", u"C:\\data"}) {
            EXPECT_FALSE(the_calls.move_file(way, u"C:\\moved", 0));
            EXPECT_EQ(fs.last_error, WIN_ERROR_SHARING_VIOLATION);
        }
    }
    EXPECT_TRUE(the_calls.move_file(u"C:\\data", u"C:\\moved", 0)); // once the lab is closed
    EXPECT_TRUE(the_calls.move_file(u"C:\\moved", u"C:\\data", 0));
    // The lab directory itself a reparse point of another user's.
    FakeEntry& lab_link =
        fs.add("C:\\lab2", WIN_FILE_ATTRIBUTE_DIRECTORY | WIN_FILE_ATTRIBUTE_REPARSE_POINT, OTHER,
               PRIVATE);
    lab_link.target = "C:\\data\\lab";
    LabDirectory lab;
    EXPECT_EQ(lab.open("C:\\lab2", false).error, EACCES);
}

// What the lab makes (its directory, disks/, a file, a file written whole) gets a DACL of its
// own, protected: where the directory above passes on others' write access, the new entry is
// still the user's alone, and opens.
TEST_F(LabWindowsTest, WhatTheLabMakesIsWritableByItsOwnerOnly) {
    constexpr uint8_t PASSED_ON = 0x1 | 0x2 | 0x8; // to files and directories, inherit only
    fs.entries.at("C:\\lab").dacl =
        fake_acl({{0, 0, FULL, ME}, {0, 0, READ_EXECUTE, USERS}, {0, PASSED_ON, MODIFY, USERS}});
    const std::vector<uint8_t> made =
        fake_acl({{0, 0x3, FULL, ME}, {0, 0x3, FULL, SYSTEM}, {0, 0x3, FULL, ADMINISTRATORS}});
    LabDirectory lab;
    ASSERT_EQ(lab.open("C:\\lab\\new", true).message, "");
    ASSERT_EQ(lab.write_file("lab.conf", Bytes(), false).message, "");
    LabFile disk;
    ASSERT_EQ(lab.open_file("disks/1-0-0-0.img", LabOpen::update, false, &disk).message, "");
    for (const char* path : {"C:\\lab\\new", "C:\\lab\\new\\lab.conf", "C:\\lab\\new\\disks",
                             "C:\\lab\\new\\disks\\1-0-0-0.img"}) {
        EXPECT_EQ(fs.entries.at(path).dacl, made) << path;
        EXPECT_EQ(fs.entries.at(path).owner, ME) << path;
    }
}

// A file of the lab: only a regular file of the user's that nobody else can write is opened;
// anything else in its place is refused before it is opened.
TEST_F(LabWindowsTest, OnlyTheUsersOwnRegularFileIsOpened) {
    struct Case {
        const char* what;
        uint32_t attributes;
        std::vector<uint8_t> owner, dacl;
        const char* message;
        bool opened; // CreateFileW was called on it
    };
    const Case cases[] = {
        {"a regular file", WIN_FILE_ATTRIBUTE_NORMAL, ME, PRIVATE, "", true},
        {"a directory", WIN_FILE_ATTRIBUTE_DIRECTORY, ME, PRIVATE,
         "qusk lab: C:\\lab/lab.conf is a directory, not a regular file (remove it: the lab keeps "
         "only regular files of its own there)",
         false},
        {"a symbolic link", WIN_FILE_ATTRIBUTE_NORMAL | WIN_FILE_ATTRIBUTE_REPARSE_POINT, ME,
         PRIVATE,
         "qusk lab: C:\\lab/lab.conf is a reparse point, not a regular file (remove it: the lab "
         "keeps only regular files of its own there)",
         false},
        {"a device", WIN_FILE_ATTRIBUTE_DEVICE, ME, PRIVATE,
         "qusk lab: C:\\lab/lab.conf is a device, not a regular file (remove it: the lab keeps "
         "only regular files of its own there)",
         false},
        {"another's", WIN_FILE_ATTRIBUTE_NORMAL, OTHER, PRIVATE,
         "qusk lab: C:\\lab/lab.conf is owned by S-1-5-21-1-2-3-1002, not by you "
         "(S-1-5-21-1-2-3-1001): a lab must be its user's own (takeown /f C:\\lab/lab.conf, or "
         "use a lab of your own)",
         true},
        {"writable by another", WIN_FILE_ATTRIBUTE_NORMAL, ME,
         fake_acl({{0, 0, FULL, ME}, {0, 0, 0x40000000, OTHER}}), // GENERIC_WRITE
         "qusk lab: C:\\lab/lab.conf is writable by S-1-5-21-1-2-3-1002: a lab must be writable "
         "by its owner only (icacls C:\\lab/lab.conf /inheritance:d /remove:g "
         "*S-1-5-21-1-2-3-1002)",
         true},
    };
    LabDirectory lab;
    ASSERT_FALSE(lab.open("C:\\lab", false));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEntry& e = fs.add("C:\\lab\\lab.conf", c.attributes, c.owner, c.dacl);
        e.data = {'x', '\n'};
        fs.creates.clear();
        std::vector<uint8_t> bytes;
        bool more = true;
        const LabError failure = lab.read_file("lab.conf", 100, &bytes, &more);
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(!fs.creates.empty(), c.opened);
        for (const auto& [name, flags] : fs.creates)
            EXPECT_NE(flags & WIN_FILE_FLAG_OPEN_REPARSE_POINT, 0u) << name;
        if (*c.message == 0) {
            EXPECT_EQ(bytes, (std::vector<uint8_t>{'x', '\n'}));
        }
        EXPECT_EQ(fs.open_handles(), 1u); // the lab directory's only
    }
}

// A file open for writing lets nobody else write it (the lock's file aside, whose lock keeps
// the others out); readers may; durable=yes writes through.
TEST_F(LabWindowsTest, AFileOpenForWritingSharesNoWriting) {
    LabDirectory lab;
    ASSERT_FALSE(lab.open("C:\\lab", false));
    LabFile disk;
    ASSERT_FALSE(lab.open_file("disks/1-0-0-0.img", LabOpen::update, true, &disk));
    EXPECT_EQ(fs.creates.back().second & WIN_FILE_FLAG_WRITE_THROUGH, WIN_FILE_FLAG_WRITE_THROUGH);
    EXPECT_EQ(fs.entries.at("C:\\lab\\disks").owner, ME); // disks/ made on the way
    const auto open_for = [&](uint32_t access, uint32_t share) {
        const WinHandle h = the_calls.create_file_w(u"C:\\lab\\disks\\1-0-0-0.img", access, share,
                                                    WIN_OPEN_EXISTING, 0, nullptr);
        if (h != win_invalid_handle()) the_calls.close_handle(h);
        return h != win_invalid_handle();
    };
    constexpr uint32_t ALL = WIN_FILE_SHARE_READ | WIN_FILE_SHARE_WRITE | WIN_FILE_SHARE_DELETE;
    EXPECT_FALSE(open_for(WIN_GENERIC_WRITE, ALL));
    EXPECT_TRUE(open_for(WIN_GENERIC_READ, ALL));
    LabFile plain;
    ASSERT_FALSE(lab.open_file("disks/1-0-0-0.buf", LabOpen::update, false, &plain));
    EXPECT_EQ(fs.creates.back().second & WIN_FILE_FLAG_WRITE_THROUGH, 0u);
}

// The lock: LockFileEx; held by another process, the caller is told to say so before it waits.
TEST_F(LabWindowsTest, ALockAnotherHoldsIsWaitedForAfterTheNotice) {
    file("C:\\lab\\lock", "").locked_by_other = true;
    LabDirectory lab;
    ASSERT_FALSE(lab.open("C:\\lab", false));
    bool busy = false;
    ASSERT_FALSE(lab.lock(false, &busy));
    EXPECT_TRUE(busy);
    EXPECT_EQ(lab.lock_waiting_notice(),
              "qusk lab: waiting for C:\\lab/lock: another run is using the lab");
    ASSERT_FALSE(lab.lock(true));
    EXPECT_EQ(fs.lock_waits, (std::vector<bool>{false, true}));
    // Another process's run opens the lock's file while this one holds it, to wait for it.
    const WinHandle h =
        the_calls.create_file_w(u"C:\\lab\\lock", WIN_GENERIC_READ | WIN_GENERIC_WRITE,
                                WIN_FILE_SHARE_READ | WIN_FILE_SHARE_WRITE | WIN_FILE_SHARE_DELETE,
                                WIN_OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, win_invalid_handle());
    the_calls.close_handle(h);
}

// A file written whole: NAME.new made new, written, flushed, moved over NAME with replace and
// write-through; a move that fails leaves the old file and no NAME.new.
TEST_F(LabWindowsTest, AReplaceThatFailsLeavesTheOldStore) {
    fs.add("C:\\lab\\controller-0", WIN_FILE_ATTRIBUTE_DIRECTORY, ME, PRIVATE);
    file("C:\\lab\\controller-0\\store", "old\n");
    LabDirectory lab;
    ASSERT_FALSE(lab.open("C:\\lab", false));
    const std::string updated = "new\n";
    const Bytes bytes(reinterpret_cast<const uint8_t*>(updated.data()), updated.size());

    fs.move_error = WIN_ERROR_ACCESS_DENIED;
    const LabError failure = lab.write_file("controller-0/store", bytes, true);
    EXPECT_EQ(failure.error, EACCES);
    EXPECT_EQ(failure.message, std::string("qusk lab: cannot write C:\\lab/controller-0/store: ") +
                                   std::strerror(EACCES));
    EXPECT_EQ(text("C:\\lab\\controller-0\\store"), "old\n");
    EXPECT_EQ(fs.entries.count("C:\\lab\\controller-0\\store.new"), 0u);

    fs.move_error = 0;
    fs.moves.clear();
    file("C:\\lab\\controller-0\\store.new", "left by a killed run");
    ASSERT_FALSE(lab.write_file("controller-0/store", bytes, true));
    EXPECT_EQ(text("C:\\lab\\controller-0\\store"), "new\n");
    EXPECT_EQ(fs.entries.count("C:\\lab\\controller-0\\store.new"), 0u);
    EXPECT_EQ(fs.moves,
              (std::vector<uint32_t>{WIN_MOVEFILE_REPLACE_EXISTING | WIN_MOVEFILE_WRITE_THROUGH}));
    EXPECT_GE(fs.flushes, 1u);
}

// A member disk's backing file: made sparse, its holes punched and its data found through
// the file system's controls.
TEST_F(LabWindowsTest, HolesArePunchedAndDataFoundThroughTheSparseFileControls) {
    LabDirectory lab;
    ASSERT_FALSE(lab.open("C:\\lab", false));
    LabFile disk;
    ASSERT_FALSE(lab.open_file("disks/0-c0-t1.img", LabOpen::update, false, &disk));
    constexpr uint64_t MIB = 1024 * 1024;
    ASSERT_TRUE(make_lab_file_sparse(disk));
    ASSERT_TRUE(set_lab_file_size(disk, 8 * MIB));
    const std::vector<uint8_t> block(4096, 0xA5);
    ASSERT_TRUE(write_at(disk, block.data(), block.size(), 3 * MIB));
    ASSERT_TRUE(write_at(disk, block.data(), block.size(), 5 * MIB));
    struct Case {
        uint64_t from, found;
    };
    const Case before[] = {{0, 3 * MIB},
                           {3 * MIB + 100, 3 * MIB + 100},
                           {4 * MIB, 5 * MIB},
                           {6 * MIB, UINT64_MAX},
                           {8 * MIB, UINT64_MAX}};
    for (const Case& c : before) {
        uint64_t found = 0;
        ASSERT_TRUE(next_lab_file_data(disk, c.from, &found));
        EXPECT_EQ(found, c.found) << c.from;
    }
    ASSERT_TRUE(punch_lab_file(disk, 2 * MIB, 2 * MIB));
    uint64_t found = 0;
    ASSERT_TRUE(next_lab_file_data(disk, 0, &found));
    EXPECT_EQ(found, 5 * MIB);
    std::vector<uint8_t> back(4096, 1);
    ASSERT_TRUE(read_at(disk, back.data(), back.size(), 3 * MIB));
    EXPECT_EQ(back, std::vector<uint8_t>(4096, 0));
    ASSERT_TRUE(read_at(disk, back.data(), back.size(), 8 * MIB - 2048)); // past the end: zeros
    EXPECT_EQ(back, std::vector<uint8_t>(4096, 0));
    EXPECT_EQ(fs.controls, (std::vector<uint32_t>{
                               WIN_FSCTL_SET_SPARSE, WIN_FSCTL_QUERY_ALLOCATED_RANGES,
                               WIN_FSCTL_QUERY_ALLOCATED_RANGES, WIN_FSCTL_QUERY_ALLOCATED_RANGES,
                               WIN_FSCTL_QUERY_ALLOCATED_RANGES, WIN_FSCTL_SET_ZERO_DATA,
                               WIN_FSCTL_QUERY_ALLOCATED_RANGES}));
}

// Names from the lab's UTF-8 to the system's UTF-16 and back; a name that is not UTF-8 is
// refused.
TEST(LabWindowsPath, UTF8NamesBecomeWideCharacterPaths) {
    std::u16string wide;
    ASSERT_TRUE(lab_wide_path("C:\\Prüfstand/lab \xF0\x9F\x92\xBE", &wide));
    EXPECT_EQ(wide, u"C:\\Pr\u00FCfstand\\lab \U0001F4BE");
    EXPECT_EQ(lab_utf8_name(u"Pr\u00FCfstand \U0001F4BE"), "Prüfstand \xF0\x9F\x92\xBE");
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "a\xFF"}) {
        errno = 0;
        EXPECT_FALSE(lab_wide_path(bad, &wide)) << bad;
        EXPECT_EQ(errno, EILSEQ);
    }
}

// The lab's error numbers as the device layer reports them on Windows: the system error code of
// each meaning, by the numbers of Microsoft's table of system error codes. Every name a fault
// may give (LAB_ERROR_NAMES) has its row, so the name, its errno value and the code agree on
// every platform; a value without a code of its own is ERROR_GEN_FAILURE (31, "A device
// attached to the system is not functioning").
TEST(LabWindowsErrorCodes, EachErrnoValueIsTheSystemCodeOfItsMeaning) {
    struct Case {
        const char* name;
        uint32_t code;
    };
    const Case by_name[] = {
        {"EPERM", 1314},       // ERROR_PRIVILEGE_NOT_HELD
        {"ENOENT", 2},         // ERROR_FILE_NOT_FOUND
        {"EIO", 1117},         // ERROR_IO_DEVICE
        {"ENXIO", 55},         // ERROR_DEV_NOT_EXIST
        {"EBADF", 6},          // ERROR_INVALID_HANDLE
        {"EAGAIN", 33},        // ERROR_LOCK_VIOLATION
        {"ENOMEM", 8},         // ERROR_NOT_ENOUGH_MEMORY
        {"EACCES", 5},         // ERROR_ACCESS_DENIED
        {"EFAULT", 998},       // ERROR_NOACCESS
        {"EBUSY", 170},        // ERROR_BUSY
        {"EEXIST", 80},        // ERROR_FILE_EXISTS
        {"ENODEV", 20},        // ERROR_BAD_UNIT
        {"EINVAL", 87},        // ERROR_INVALID_PARAMETER
        {"ENOSPC", 112},       // ERROR_DISK_FULL
        {"EROFS", 19},         // ERROR_WRITE_PROTECT
        {"ENOSYS", 120},       // ERROR_CALL_NOT_IMPLEMENTED
        {"EOVERFLOW", 534},    // ERROR_ARITHMETIC_OVERFLOW
        {"EOPNOTSUPP", 50},    // ERROR_NOT_SUPPORTED
        {"ENOBUFS", 1450},     // ERROR_NO_SYSTEM_RESOURCES
        {"ETIMEDOUT", 121},    // ERROR_SEM_TIMEOUT
        {"ENOMEDIUM", 21},     // ERROR_NOT_READY
        {"EMEDIUMTYPE", 1785}, // ERROR_UNRECOGNIZED_MEDIA
        {"ECANCELED", 995},    // ERROR_OPERATION_ABORTED
    };
    for (const ErrorName& known : LAB_ERROR_NAMES) {
        SCOPED_TRACE(known.name);
        const Case* found = nullptr;
        for (const Case& c : by_name)
            if (std::string(c.name) == known.name) found = &c;
        ASSERT_NE(found, nullptr) << "a fault's error name without its code here";
        EXPECT_EQ(lab_error_code_of(known.error), found->code);
    }
    // The lab's own failures beyond the faults' names.
    const std::pair<int, uint32_t> own[] = {
        {EWOULDBLOCK, 33},   // the lock or a file another holds: ERROR_LOCK_VIOLATION
        {EFBIG, 223},        // ERROR_FILE_TOO_LARGE
        {ENOTDIR, 267},      // ERROR_DIRECTORY
        {ENOTEMPTY, 145},    // ERROR_DIR_NOT_EMPTY
        {ENAMETOOLONG, 206}, // ERROR_FILENAME_EXCED_RANGE
        {ELOOP, 1921},       // ERROR_CANT_RESOLVE_FILENAME
        {EILSEQ, 1113},      // ERROR_NO_UNICODE_TRANSLATION
        {EINTR, 31},         // none of its own
        {4095, 31},          // a fault's number that names no errno value here
    };
    for (const auto& [error, code] : own) EXPECT_EQ(lab_error_code_of(error), code) << error;
}

} // namespace
