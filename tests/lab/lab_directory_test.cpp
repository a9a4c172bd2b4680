// The lab directory: the way to it, the modes of what the lab makes, whole writes over what
// a killed run left, and bounded reads.
#include "child_process.h"
#include "lab_description.h"
#include "lab_directory.h"
#include "lab_faults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Used as both owner and group in the lchown calls below. The expected messages spell it out as
// "user 65534", so the number and those texts must change together. On Linux, giving a link away
// needs privilege, so the two cases that do it need a run as root or the like.
constexpr uid_t NOBODY = 65534;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type and keeps the permission, set-id and sticky bits. If lstat fails, the test is
// marked failed and the zeroed struct gives mode 0.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The lab directory may be reached through symbolic links of the user's own (or root's,
// who can do anything anyway), never through another user's; DIR must end at a directory.
TEST(LabDirectory, TheWayToTheLabFollowsOnlyLinksOfTheUserOrRoot) {
    // One way to the lab: `prepare` runs when T/lab already exists and has to make T/way.
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> prepare; // makes "way" lead (or not) to "lab"
        std::string message;                         // empty: the lab opens; "T" is the TempDir
    };
    // Built at run time because the refusal names the effective user of whoever runs the test.
    const std::string you = "neither yours (user " + std::to_string(geteuid()) + ") nor";
    const Case cases[] = {
        {"the directory itself",
         [](const TempDir& t) { ASSERT_EQ(mkdir(t.file("way").c_str(), 0755), 0); }, ""},
        {"a link of the user's own",
         [](const TempDir& t) { ASSERT_EQ(symlink("lab", t.file("way").c_str()), 0); }, ""},
        {"a chain of the user's links",
         [](const TempDir& t) {
             ASSERT_EQ(symlink("lab", t.file("link").c_str()), 0);
             // The second hop is an absolute link while the first is relative, so both forms are
             // followed on one way: T/way to T/link to T/lab.
             ASSERT_EQ(symlink(t.file("link").c_str(), t.file("way").c_str()), 0);
         },
         ""},
        {"a link of another user",
         [](const TempDir& t) {
             ASSERT_EQ(symlink("lab", t.file("way").c_str()), 0);
             // lchown changes the link itself. chown would follow it and give away the lab
             // directory instead, and the case would no longer test a foreign link.
             ASSERT_EQ(lchown(t.file("way").c_str(), NOBODY, NOBODY), 0);
         },
         "qusk lab: T/way is a symbolic link of user 65534, " + you +
             " root's: the lab follows no other user's link to its directory (give T/way a path "
             "without it)"},
        {"a link of another user further on",
         [](const TempDir& t) {
             // The foreign link is the second hop here. The message has to name that link,
             // T/nobodys, but its advice names T/way, the path the user gave.
             ASSERT_EQ(symlink("lab", t.file("nobodys").c_str()), 0);
             ASSERT_EQ(lchown(t.file("nobodys").c_str(), NOBODY, NOBODY), 0);
             ASSERT_EQ(symlink("nobodys", t.file("way").c_str()), 0);
         },
         "qusk lab: T/nobodys is a symbolic link of user 65534, " + you +
             " root's: the lab follows no other user's link to its directory (give T/way a path "
             "without it)"},
        {"a link to a file",
         [](const TempDir& t) {
             t.write("file", "");
             ASSERT_EQ(symlink("file", t.file("way").c_str()), 0);
         },
         "qusk lab: T/way is not a directory"},
        {"a link to nothing",
         [](const TempDir& t) { ASSERT_EQ(symlink("gone", t.file("way").c_str()), 0); },
         "qusk lab: cannot open the directory T/way: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, since they all make the same name, "way".
        TempDir t;
        ASSERT_EQ(mkdir(t.file("lab").c_str(), 0755), 0);
        // A failed ASSERT inside the lambda returns from the lambda only, so the rest of the case
        // still runs and may report further failures.
        c.prepare(t);
        const std::string dir = t.file("way");
        LabDirectory lab;
        const LabError failure = lab.open(dir, false);
        const bool opened = !failure;
        std::string expected = c.message;
        // Only the "T" is replaced; the slash stays. The search resumes after the inserted path,
        // so a temporary path that itself contains "T/" is not expanded again. With the path
        // "/tmp/x", a "T/" at 10 is replaced and the search goes on at 16, the slash.
        for (size_t at = expected.find("T/"); at != std::string::npos;
             at = expected.find("T/", at + t.path().size()))
            expected.replace(at, 1, t.path());
        if (expected.empty()) {
            EXPECT_TRUE(opened) << failure.message;
            // What the lab writes there lands in the directory the way leads to.
            const LabError written = lab.write_file("faults", Bytes(), true);
            ASSERT_FALSE(written) << written.message;
            EXPECT_TRUE(t.exists("way/faults"));
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(failure.message, expected);
        }
    }
}

// The directories and files the lab makes are writable by their owner only, whatever the
// umask lets through.
TEST(LabDirectory, WhatTheLabMakesIsWritableByItsOwnerOnly) {
    TempDir t;
    // With a umask of 0 nothing is masked away, so the modes checked below are the ones the lab
    // itself asks for.
    const mode_t old = umask(0);
    const std::string dir = t.file("a/b/lab");
    LabDirectory lab;
    // With true the missing directories on the way, a and a/b, are made as well. The steps after
    // it run only while `failure` is empty, so the first error is the one reported.
    LabError failure = lab.open(dir, true);
    if (!failure) failure = lab.write_file("lab.conf", Bytes(), false);
    if (!failure) failure = lab.make_directory("disks");
    LabFile disk;
    if (!failure) failure = lab.open_file("disks/1-0-0-0.img", LabOpen::update, false, &disk);
    // The umask belongs to the whole process. It is put back before the first ASSERT, which could
    // otherwise leave the test early and let later tests run with a umask of 0.
    umask(old);
    ASSERT_FALSE(failure) << failure.message;
    for (const char* d : {"a", "a/b", "a/b/lab", "a/b/lab/disks"})
        EXPECT_EQ(mode_of(t.file(d)), 0755u) << d;
    for (const char* f : {"a/b/lab/lab.conf", "a/b/lab/disks/1-0-0-0.img"})
        EXPECT_EQ(mode_of(t.file(f)), 0644u) << f;
}

// A write goes through NAME.new, made afresh: what a killed run (or anyone) left under that
// name is removed first, never written through; a directory there fails the write.
TEST(LabDirectory, AWriteIsWholeAndMakesItsTemporaryFileAfresh) {
    // What is left under faults.new before the write, and whether the write must then fail.
    struct Case {
        const char* what;
        std::function<void(const TempDir& lab, const TempDir& outside)> leave;
        bool fails;
    };
    const Case cases[] = {
        {"nothing", [](const TempDir&, const TempDir&) {}, false},
        {"a file", [](const TempDir& l, const TempDir&) { l.write("faults.new", "half a fau"); },
         false},
        {"a link",
         [](const TempDir& l, const TempDir& o) {
             // A write that followed this link would overwrite the victim outside the lab, which
             // is read back after the write.
             ASSERT_EQ(symlink(o.file("victim").c_str(), l.file("faults.new").c_str()), 0);
         },
         false},
        {"a FIFO",
         [](const TempDir& l, const TempDir&) {
             // Opening a FIFO for writing normally blocks until a reader comes, so a write that
             // did not remove it first could hang here.
             ASSERT_EQ(mkfifo(l.file("faults.new").c_str(), 0644), 0);
         },
         false},
        {"a directory",
         [](const TempDir& l, const TempDir&) {
             ASSERT_EQ(mkdir(l.file("faults.new").c_str(), 0755), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir lab, outside;
        outside.write("victim", "root's own\n");
        // The old contents show the difference between a replaced file and an untouched one after
        // a failed write.
        lab.write("faults", "the old faults\n");
        c.leave(lab, outside);
        const std::string text = "the new faults\n";
        LabDirectory directory;
        ASSERT_FALSE(directory.open(lab.path(), false));
        const LabError failure = directory.write_file(
            "faults", Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()), true);
        const bool written = !failure;
        EXPECT_EQ(outside.read("victim"), "root's own\n");
        if (!c.fails) {
            EXPECT_TRUE(written) << failure.message;
            EXPECT_EQ(lab.read("faults"), text);
            // After a success the temporary name is gone and only the finished file is left.
            EXPECT_FALSE(lab.exists("faults.new"));
        } else {
            EXPECT_FALSE(written);
            // The error names the temporary file and not "faults", because that is where the write
            // stopped.
            EXPECT_EQ(failure.message, "qusk lab: cannot write " + lab.path() +
                                           "/faults.new: " + std::strerror(EISDIR));
            // A failed write leaves the old file complete.
            EXPECT_EQ(lab.read("faults"), "the old faults\n");
        }
    }
}

// A read takes at most its limit and tells whether the file holds more.
TEST(LabDirectory, AReadStopsAtItsLimit) {
    TempDir lab;
    lab.write("ten", "0123456789");
    LabDirectory directory;
    ASSERT_FALSE(directory.open(lab.path(), false));
    std::vector<uint8_t> bytes;
    // Starts as true, so the false expected below must have been set by the read.
    bool more = true;
    ASSERT_FALSE(directory.read_file("ten", 10, &bytes, &more));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    EXPECT_FALSE(more);
    // One byte below the file's size: nine bytes come back and the tenth only sets `more`. The
    // vector still holds the ten bytes of the read before, so this also shows that a read replaces
    // its contents.
    ASSERT_FALSE(directory.read_file("ten", 9, &bytes, &more));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "012345678");
    EXPECT_TRUE(more);
    const LabError failure = directory.read_file("none", 9, &bytes, &more);
    EXPECT_TRUE(failure);
    // The error number is kept beside the text, so a caller can tell a missing file from other
    // failures without parsing the message.
    EXPECT_EQ(failure.error, ENOENT);
    EXPECT_EQ(failure.message,
              "qusk lab: cannot read " + lab.path() + "/none: " + std::strerror(ENOENT));
}

// Trailing slashes of the directory are dropped before the join, so "lab//" gives "lab/faults".
// The root keeps its one slash: "/" gives "/lock", neither "lock" nor "//lock".
TEST(LabFiles, LabFileJoinsWithOneSlash) {
    EXPECT_EQ(lab_file("lab", LAB_CONF), "lab/lab.conf");
    EXPECT_EQ(lab_file("lab//", LAB_FAULTS), "lab/faults");
    EXPECT_EQ(lab_file("/", LAB_LOCK), "/lock");
}

} // namespace
