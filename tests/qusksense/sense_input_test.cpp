// qusksense's inputs as units: sense.dat split into its blocks, the length asked found from
// the bytes, the hex of -x, and the bounded read of a regular file.
#include "sense_input.h"

#include "child_process.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> bytes(const std::string& hex) {
    const std::string b = bytes_of(hex);
    return {b.begin(), b.end()};
}

// The lab's sense cut to qusk's 14 bytes: additional length 18h, so each block is cut by the
// length asked.
const char* const MEDIUM_100 = "F0 00 03 00 00 00 64 18 00 00 00 00 11 00";
const char* const MEDIUM_112 = "F0 00 03 00 00 00 70 18 00 00 00 00 11 00";
const char* const UNIT_ATTENTION = "70 00 06 00 00 00 00 18 00 00 00 00 29 00";
// 18 bytes of sense: additional length 0Ah.
const char* const SHORT_SENSE = "70 00 05 00 00 00 00 0A 00 00 00 00 24 00 00 00 00 00";
// The same sense with -esense: the lab's 32 bytes cut to 20.
const char* const MEDIUM_100_20 = "F0 00 03 00 00 00 64 18 00 00 00 00 11 00 00 00 00 00 00 00";

std::string join(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& p : parts) all += (all.empty() ? "" : " ") + p;
    return all;
}

using Records = std::vector<std::pair<size_t, size_t>>; // offset, length

Records records_of(const SenseSplit& split) {
    Records r;
    for (const SenseRecord& s : split.records) r.emplace_back(s.offset, s.length);
    return r;
}

TEST(SplitRecords, BlocksEndAtTheLengthAskedOrTheirOwnLength) {
    struct Case {
        const char* what;
        std::string hex;
        size_t asked;
        Records records;
        bool whole;
    };
    const std::vector<Case> cases = {
        {"no sense at all", "", 14, {}, true},
        {"one block cut to 14", MEDIUM_100, 14, {{0, 14}}, true},
        {"a loop's blocks",
         join({UNIT_ATTENTION, UNIT_ATTENTION, MEDIUM_100}),
         14,
         {{0, 14}, {14, 14}, {28, 14}},
         true},
        // 18 bytes of sense, 20 asked: the block ends after its additional length.
        {"blocks shorter than the length asked",
         join({SHORT_SENSE, MEDIUM_100_20}),
         20,
         {{0, 18}, {18, 20}},
         true},
        {"a block of 8 + 2 bytes, then one cut to 14",
         join({"70 00 06 00 00 00 00 02 29 00", MEDIUM_100}),
         14,
         {{0, 10}, {10, 14}},
         true},
        {"the descriptor format",
         join({"72 05 24 00 00 00 00 00", UNIT_ATTENTION}),
         14,
         {{0, 8}, {8, 14}},
         true},
        {"lengths asked below 8 are taken whole", "70 00 05 71 00 06", 3, {{0, 3}, {3, 3}}, true},
        // The bytes end inside the second block: it is kept, cut.
        {"the file ends inside a block",
         join({MEDIUM_100, "70 00 06 00 00 00 00 18 00"}),
         14,
         {{0, 14}, {14, 9}},
         false},
        {"the file ends before a block's byte 7",
         join({MEDIUM_100, "70 00 05"}),
         14,
         {{0, 14}, {14, 3}},
         false},
        // A block that is not sense is taken as the length asked.
        {"bytes that are not sense",
         join({"00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", MEDIUM_100}),
         14,
         {{0, 14}, {14, 14}, {28, 2}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SenseSplit split = split_records(bytes(c.hex), c.asked);
        EXPECT_EQ(records_of(split), c.records);
        EXPECT_EQ(split.whole, c.whole);
    }
}

TEST(SplitSenseFile, FindsTheLengthTheRunAskedFor) {
    struct Case {
        const char* what;
        std::string hex;
        size_t asked;
        Records records;
        bool whole;
    };
    const std::vector<Case> cases = {
        {"qusk's 14 bytes", join({MEDIUM_100, UNIT_ATTENTION}), 14, {{0, 14}, {14, 14}}, true},
        // As 14-byte blocks, byte 14 (00h) would start the next: not sense.
        {"-esense's 20 bytes", join({MEDIUM_100_20, MEDIUM_100_20}), 20, {{0, 20}, {20, 20}}, true},
        // Read as 20-byte blocks these make whole records too (byte 20 is the second LBA's
        // last byte, 70h, and byte 27, its ASCQ, says 8 bytes); 14 comes first.
        {"both lengths make whole records",
         join({MEDIUM_100, MEDIUM_112}),
         14,
         {{0, 14}, {14, 14}},
         true},
        {"neither does", join({MEDIUM_100, "00 00 00"}), 14, {{0, 14}, {14, 3}}, false},
        {"empty", "", 14, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t asked = 0;
        const SenseSplit split = split_sense_file(bytes(c.hex), &asked);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(records_of(split), c.records);
        EXPECT_EQ(split.whole, c.whole);
    }
    // The 20-byte reading of the last case's bytes, to show what 14 was chosen over.
    EXPECT_EQ(records_of(split_records(bytes(join({MEDIUM_100, MEDIUM_112})), 20)),
              (Records{{0, 20}, {20, 8}}));
    EXPECT_TRUE(split_records(bytes(join({MEDIUM_100, MEDIUM_112})), 20).whole);
}

TEST(ParseHex, WordsOfOneOrTwoDigitsOrPairs) {
    struct Case {
        std::vector<std::string> words;
        std::string hex; // the bytes expected
    };
    const std::vector<Case> cases = {
        {{"70 00 05 00"}, "70 00 05 00"},
        {{"70", "0", "5"}, "70 00 05"},
        {{"7000050A"}, "70 00 05 0A"},
        {{"f0\t0 3", " 64  18 "}, "F0 00 03 64 18"},
        {{"7000", "05", "0a0b"}, "70 00 05 0A 0B"},
        {{}, ""},
        {{"  "}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.words));
        std::vector<uint8_t> out;
        std::string bad;
        EXPECT_TRUE(parse_hex(c.words, &out, &bad));
        EXPECT_EQ(out, bytes(c.hex));
    }
}

TEST(ParseHex, NamesTheWordThatIsNoHexBytes) {
    struct Case {
        std::vector<std::string> words;
        std::string bad;
    };
    const std::vector<Case> cases = {
        {{"70 zz 05"}, "zz"}, {{"70", "700"}, "700"}, {{"0x70"}, "0x70"},
        {{"70,00"}, "70,00"}, {{"-5"}, "-5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.words));
        std::vector<uint8_t> out;
        std::string bad;
        EXPECT_FALSE(parse_hex(c.words, &out, &bad));
        EXPECT_EQ(bad, c.bad);
    }
}

class InputFiles : public ::testing::Test {
  protected:
    TempDir dir;

    // The bytes of `name` read within `limit`.
    ReadResult read_limited(const std::string& name, size_t limit, std::vector<uint8_t>* out) {
        int error = -1;
        const int fd = open_input(dir.file(name).c_str(), &error);
        EXPECT_GE(fd, 0) << name << ": " << error;
        if (fd < 0) return ReadResult::Failed;
        const ReadResult r = read_input(fd, limit, out, &error);
        close(fd);
        return r;
    }
};

TEST_F(InputFiles, ReadsAtMostTheLimit) {
    // Longer than one read's piece (64 KiB), so the limit is met across pieces.
    std::string content;
    for (size_t i = 0; i < 100000; ++i) content += char('a' + i % 26);
    dir.write("data", content);
    std::vector<uint8_t> out;
    EXPECT_EQ(read_limited("data", content.size(), &out), ReadResult::Read);
    EXPECT_EQ(std::string(out.begin(), out.end()), content);
    EXPECT_EQ(read_limited("data", content.size() - 1, &out), ReadResult::TooLong);
    EXPECT_EQ(read_limited("data", content.size() + 1, &out), ReadResult::Read);
    EXPECT_EQ(out.size(), content.size());
    dir.write("empty", "");
    EXPECT_EQ(read_limited("empty", 0, &out), ReadResult::Read);
    EXPECT_TRUE(out.empty());
}

TEST_F(InputFiles, AReadThatFailsIsReported) {
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0700), 0);
    const int fd = open(dir.file("d").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> out;
    int error = 0;
    EXPECT_EQ(read_input(fd, 100, &out, &error), ReadResult::Failed);
    EXPECT_EQ(error, EISDIR);
    close(fd);
}

TEST_F(InputFiles, OpensRegularFilesOnly) {
    dir.write("sense.dat", bytes_of(MEDIUM_100));
    ASSERT_EQ(symlink("sense.dat", dir.file("link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0700), 0);
    // A FIFO no one writes: opened without waiting for a writer, then refused.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool opens;
        int error;
    };
    const std::vector<Case> cases = {
        {dir.file("sense.dat"), true, 0}, {dir.file("link"), true, 0},
        {dir.file("d"), false, 0},        {dir.file("fifo"), false, 0},
        {"/dev/null", false, 0},          {dir.file("missing"), false, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int error = -1;
        const int fd = open_input(c.path.c_str(), &error);
        EXPECT_EQ(fd >= 0, c.opens);
        if (fd >= 0) {
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            close(fd);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

} // namespace
