// The lab's file layer on the system it is built for (natively, and the Windows build under
// Wine): files written whole and read within a bound, an open file read and written at
// offsets, sized, appended to, mapped, its holes and data, the directory listed, names
// removed and renamed, the lock. What Wine cannot show is lab_windows_test's (tests/windows).
#include "lab_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// A fresh directory of the test's own, removed with everything in it at the end.
class LabFileTest : public ::testing::Test {
  protected:
    std::filesystem::path root;
    // Holds the lab open for the whole test, so TearDown has to let go of it before the directory
    // can be removed.
    LabDirectory lab;

    void SetUp() override {
        // Two random numbers make the name. create_directory returns false for a directory that
        // already exists, so a clash fails the test before anything in it is used or removed.
        std::random_device random;
        root = std::filesystem::temp_directory_path() /
               ("qusk-lab-file-" + std::to_string(random()) + std::to_string(random()));
        ASSERT_TRUE(std::filesystem::create_directory(root));
        // The lab is a directory below the root that does not exist yet; the true has it made.
        ASSERT_FALSE(lab.open((root / "lab").string(), true));
    }
    void TearDown() override {
        std::error_code ignored;
        // Assigning an empty object gives up the open lab first, because Windows generally does
        // not remove a directory while something holds it open. Errors of the removal are ignored,
        // so cleaning up neither throws nor fails a test.
        lab = LabDirectory();
        std::filesystem::remove_all(root, ignored);
    }

    static Bytes bytes_of(const std::string& s) {
        return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    // An empty message stands for success. EXPECT is used because ASSERT cannot leave a function
    // that returns a value; after a failure the caller gets whatever bytes there are.
    std::string read(const std::string& name, size_t limit, bool* more) {
        std::vector<uint8_t> bytes;
        const LabError failure = lab.read_file(name, limit, &bytes, more);
        EXPECT_EQ(failure.message, "");
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(LabFileTest, AFileWrittenWholeReplacesTheOldAndIsReadWithinABound) {
    ASSERT_FALSE(lab.write_file("lab.conf", bytes_of("first\n"), false));
    ASSERT_FALSE(lab.write_file("lab.conf", bytes_of("second line\n"), true));
    bool more = true;
    EXPECT_EQ(read("lab.conf", 100, &more), "second line\n");
    EXPECT_FALSE(more);
    // The limit cuts "second line\n" after six bytes, and `more` reports the rest.
    EXPECT_EQ(read("lab.conf", 6, &more), "second");
    EXPECT_TRUE(more);
    EXPECT_FALSE(lab.exists("lab.conf.new"));
    ASSERT_FALSE(lab.write_file("controller-0/store", bytes_of("store"), true)); // made on the way
    EXPECT_EQ(read("controller-0/store", 100, &more), "store");
    std::vector<uint8_t> none;
    EXPECT_EQ(lab.read_file("gone", 10, &none, &more).error, ENOENT);
}

TEST_F(LabFileTest, AnOpenFileIsReadAndWrittenAtOffsetsAndSized) {
    LabFile disk;
    // Opening for update makes the missing file, and the directory disks on the way to it.
    ASSERT_FALSE(lab.open_file("disks/0-0-0-0.img", LabOpen::update, false, &disk));
    // Done before the file grows, so the space that is never written can stay a hole where the
    // file system has them.
    ASSERT_TRUE(make_lab_file_sparse(disk));
    ASSERT_TRUE(set_lab_file_size(disk, 65536));
    uint64_t size = 0;
    ASSERT_TRUE(lab_file_size(disk, &size));
    EXPECT_EQ(size, 65536u);
    const std::string data = "block data";
    ASSERT_TRUE(write_at(disk, reinterpret_cast<const uint8_t*>(data.data()), data.size(), 40000));
    std::vector<uint8_t> back(16, 0xFF);
    // Starts three bytes before the data and ends three after it: 39997 + 16 = 40013, while the
    // data fills 40000 to 40009. The zeros on both sides were never written.
    ASSERT_TRUE(read_at(disk, back.data(), back.size(), 39997));
    EXPECT_EQ(std::string(back.begin(), back.end()),
              std::string(3, '\0') + "block data" + std::string(3, '\0'));
    ASSERT_TRUE(read_at(disk, back.data(), back.size(), 65530)); // past the end: zeros
    EXPECT_EQ(back, std::vector<uint8_t>(16, 0));
    // Starts at 99, so the 0 must come from the call: a read at the very end succeeds with no
    // bytes, where read_at fills up with zeros.
    size_t got = 99;
    ASSERT_TRUE(read_some_at(disk, back.data(), back.size(), 65536, &got));
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(flush_lab_file(disk));
    // The data lies at or before its first byte; none after the file's end.
    uint64_t found = 0;
    // May fail where the file system cannot tell data from holes. Where it works, the answer may
    // be the start of the block holding the data, so it is only bounded from above.
    if (next_lab_file_data(disk, 0, &found)) {
        EXPECT_LE(found, 40000u);
    }
    ASSERT_TRUE(next_lab_file_data(disk, 65536, &found));
    // The largest value stands for "no data from here on", which is a success and not an error.
    EXPECT_EQ(found, UINT64_MAX);
    // Also optional. Where it works, the range reads as zeros and the file keeps its size.
    if (punch_lab_file(disk, 0, 65536)) {
        ASSERT_TRUE(read_at(disk, back.data(), back.size(), 39997));
        EXPECT_EQ(back, std::vector<uint8_t>(16, 0));
        ASSERT_TRUE(lab_file_size(disk, &size));
        EXPECT_EQ(size, 65536u);
    }
    ASSERT_TRUE(set_lab_file_size(disk, 100));
    ASSERT_TRUE(lab_file_size(disk, &size));
    EXPECT_EQ(size, 100u);
    EXPECT_TRUE(lab.same_file("disks/0-0-0-0.img", disk));
    EXPECT_FALSE(lab.same_file("lock", disk));
}

TEST_F(LabFileTest, AnAppendedFileGrowsAtItsEndAndAMappingWritesItsFile) {
    for (const char* line : {"one\n", "two\n"}) {
        LabFile trace;
        // Opened anew for each line, so "two" landing behind "one" shows that an append open keeps
        // what is there.
        ASSERT_FALSE(lab.open_file("trace", LabOpen::append, false, &trace));
        ASSERT_TRUE(append_to(trace, reinterpret_cast<const uint8_t*>(line), std::strlen(line)));
    }
    bool more = true;
    EXPECT_EQ(read("trace", 100, &more), "one\ntwo\n");

    LabFile record;
    ASSERT_FALSE(lab.open_file("write-intent-0", LabOpen::update, false, &record));
    // The file must have its length before it is mapped; a new file is empty and has no bytes
    // behind a mapping.
    ASSERT_TRUE(set_lab_file_size(record, 32));
    {
        // Lives only in this block, so the mapping is gone before the file is read back in the
        // ordinary way.
        LabMapping line;
        ASSERT_TRUE(map_lab_file(record, 32, &line));
        std::memcpy(line.bytes, "0 100 8", 7);
        ASSERT_TRUE(flush_lab_mapping(line, record));
    }
    std::vector<uint8_t> back(7);
    ASSERT_TRUE(read_at(record, back.data(), back.size(), 0));
    EXPECT_EQ(std::string(back.begin(), back.end()), "0 100 8");
}

TEST_F(LabFileTest, NamesAreListedRenamedAndRemoved) {
    ASSERT_FALSE(lab.write_file("disks/a.img", bytes_of("a"), false));
    ASSERT_FALSE(lab.write_file("disks/b.img", bytes_of("b"), false));
    // The target exists already and is replaced: one name is left, with the contents of a.img.
    ASSERT_FALSE(lab.rename_file("disks/a.img", "disks/b.img"));
    std::vector<std::string> names;
    ASSERT_FALSE(lab.list_directory("disks", &names));
    EXPECT_EQ(names, std::vector<std::string>{"b.img"});
    bool more = true;
    EXPECT_EQ(read("disks/b.img", 10, &more), "a");
    ASSERT_FALSE(lab.remove_file("disks/b.img"));
    ASSERT_FALSE(lab.remove_file("disks/b.img")); // a missing one is no failure
    EXPECT_FALSE(lab.exists("disks/b.img"));
    lab.remove_directory("disks");
    EXPECT_FALSE(lab.exists("disks"));
    // Listing a missing directory succeeds and clears `names`, which still held b.img.
    ASSERT_FALSE(lab.list_directory("disks", &names));
    EXPECT_TRUE(names.empty());
}

TEST_F(LabFileTest, TheLockIsHeldAgainstAnotherOpenOfTheLab) {
    // A second open of the same directory in the same process. The lock must hold between opens
    // and not just between processes, so a kind of lock owned by the process would fail here.
    LabDirectory other;
    ASSERT_FALSE(other.open((root / "lab").string(), false));
    bool busy = true;
    ASSERT_FALSE(lab.lock(false, &busy));
    EXPECT_FALSE(busy);
    // A lock held elsewhere is no failure: the call succeeds and reports it through `busy`, so
    // callers must check both.
    ASSERT_FALSE(other.lock(false, &busy));
    EXPECT_TRUE(busy);
    lab.unlock();
    ASSERT_FALSE(other.lock(false, &busy));
    EXPECT_FALSE(busy);
}

} // namespace
