// The error table, physical drive statistics and system drive statistics dumps.
#include "quskdump.h"

#include "capture.h"
#include "record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lines joined with the newline each one ends in.
std::string lines(const std::vector<std::string>& ls) {
    std::string s;
    for (const std::string& l : ls) s += l + "\n";
    return s;
}

// Builds runs of identical columns for expected text; a count of zero or less gives an empty
// string.
std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// Holds no state between tests: each test fills its own Record, and run_entry wraps it as the
// input of whichever dump entry it is given.
class ErrorStatsTest : public ::testing::Test {
  protected:
    // The entry on `r` as the input, in a child (it may end the program).
    static ChildResult run_entry(DumpEntry entry, const Record& r, bool raw = false) {
        const DumpInput input = input_of(r.view());
        const DumpSettings settings{.raw = raw};
        // The lambda captures input and settings by reference, which works because the child's
        // status and output are returned before these locals go out of scope.
        return run_in_child([&] { entry(input, settings); });
    }
};

// The " c:t " label of every line of a grid dump, channel after channel.
void expect_grid_labels(const std::vector<std::string>& out, int channels, int targets) {
    // The title adds one line to the grid. A failed ASSERT returns only from this helper, not from
    // the calling test, so callers that index into the output need a size check of their own.
    ASSERT_EQ(out.size(), size_t(1 + channels * targets));
    for (int c = 0; c < channels; ++c) {
        for (int t = 0; t < targets; ++t) {
            // Two unsigned values of at most 8 hex digits, three spaces or colons and the final
            // zero need 20 bytes, so 24 cannot truncate the label.
            char label[24];
            std::snprintf(label, sizeof label, " %x:%x ", unsigned(c), unsigned(t));
            EXPECT_EQ(out[size_t(1 + c * targets + t)].rfind(label, 0), 0u) << label;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// ERR

TEST_F(ErrorStatsTest, Err5x7PrintsEveryEntryChannelAfterChannel) {
    Record r(ERR_5x7_SIZE);
    // Entries are 4 bytes in channel-major order: 1:0 is entry 7, at 7 * 4 = 28, and 4:6 is entry
    // 34, at 136. Four different values make a swapped column visible.
    r.u8(28 + 0, 0x11)      // 1:0 pari
        .u8(28 + 1, 0x22)   // 1:0 soft
        .u8(28 + 2, 0x33)   // 1:0 hard
        .u8(28 + 3, 0x44)   // 1:0 misc
        .u8(136 + 3, 0xFF); // 4:6 misc, the record's last byte
    const ChildResult res = run_entry(dump_err, r);
    EXPECT_EQ(res.status, 0);
    const std::vector<std::string> out = split_lines(res.out);
    // One title and 5 * 7 entries; the fixed indexes below depend on this check.
    ASSERT_EQ(out.size(), 36u);
    EXPECT_EQ(out[0], "ERR - Error Table");
    expect_grid_labels(out, 5, 7);
    EXPECT_EQ(out[1], " 0:0 pari=00 soft=00 hard=00 misc=00");
    EXPECT_EQ(out[7], " 0:6 pari=00 soft=00 hard=00 misc=00");
    EXPECT_EQ(out[8], " 1:0 pari=11 soft=22 hard=33 misc=44");
    EXPECT_EQ(out[35], " 4:6 pari=00 soft=00 hard=00 misc=ff");
}

TEST_F(ErrorStatsTest, ErrEntryPicksGridFromSize) {
    struct Case {
        int size, channels, targets;
        size_t last; // offset of the last entry
        const char* last_line;
    };
    // The last entry starts at (channels * targets - 1) * 4, for example (6 * 16 - 1) * 4 = 380.
    // Its label and values come out right only if both grid dimensions were picked correctly.
    const Case cases[] = {
        {ERR_SIZE, 6, 16, 380, " 5:f pari=01 soft=02 hard=03 misc=04"},
        {ERR_5x16_SIZE, 5, 16, 316, " 4:f pari=01 soft=02 hard=03 misc=04"},
        {ERR_5x7_SIZE, 5, 7, 136, " 4:6 pari=01 soft=02 hard=03 misc=04"},
    };
    for (bool raw : {false, true}) {
        for (const Case& c : cases) {
            Record r{size_t(c.size)};
            r.u8(c.last + 0, 0x01).u8(c.last + 1, 0x02).u8(c.last + 2, 0x03).u8(c.last + 3, 0x04);
            // raw changes nothing
            const ChildResult res = run_entry(dump_err, r, raw);
            EXPECT_EQ(res.status, 0);
            const std::vector<std::string> out = split_lines(res.out);
            expect_grid_labels(out, c.channels, c.targets);
            // The size assertion inside expect_grid_labels does not stop this test, so back()
            // needs its own guard against an empty vector.
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.back(), c.last_line) << c.size << (raw ? " raw" : "");
        }
    }
}

TEST_F(ErrorStatsTest, PrintErrWritesTheGridItIsGiven) {
    Record r(ERR_5x16_SIZE);
    // With 16 targets to a channel, 1:0 is entry 16, so its second byte is at 65.
    r.u8(16 * 4 + 1, 0xA5); // 1:0 soft
    // The stride follows the targets argument, not the record size: with one target, 1:0 is entry
    // 1 at byte 4, and the a5 in entry 16 stays out of the output.
    const std::string out = capture([&](FILE* f) { print_err(f, r.view(), 2, 1); });
    // Two channels of one target each: entries 0 and 1 of the table.
    EXPECT_EQ(out, lines({"ERR - Error Table", " 0:0 pari=00 soft=00 hard=00 misc=00",
                          " 1:0 pari=00 soft=00 hard=00 misc=00"}));
    const std::string full = capture([&](FILE* f) { print_err(f, r.view(), 5, 16); });
    EXPECT_EQ(split_lines(full).at(17), " 1:0 pari=00 soft=a5 hard=00 misc=00");
}

// ---------------------------------------------------------------------------------------------
// PDS

TEST_F(ErrorStatsTest, Pds6x16PrintsNinetySixLinesEndingAt5f) {
    Record r(PDS_SIZE);
    // Entries are 32 bytes, eight 32-bit values, and 5:f is entry 5 * 16 + 15 = 95.
    const size_t last = 95 * 32;
    r.le32(last + 0, 0x01020304)        // 5:f rds
        .le32(last + 4, 0x0000000A)     // 5:f rdsecs
        .le32(last + 8, 0xFFFFFFFF)     // 5:f wts
        .le32(last + 12, 0)             // 5:f wtsecs
        .le32(last + 16, 0x1)           // 5:f rsvd[0]
        .le32(last + 20, 0x20)          // 5:f rsvd[1]
        .le32(last + 24, 0x300)         // 5:f rsvd[2]
        .le32(last + 28, 0xABCDEF01)    // 5:f rsvd[3]
        .le32(16 * 32 + 8, 0x00C0FFEE); // 1:0 wts
    const ChildResult res = run_entry(dump_pds, r);
    EXPECT_EQ(res.status, 0);
    const std::vector<std::string> out = split_lines(res.out);
    ASSERT_EQ(out.size(), 97u);
    EXPECT_EQ(out[0], "PDS - Physical Drive Statistics");
    expect_grid_labels(out, 6, 16);
    EXPECT_EQ(out[1],
              " 0:0 rds=00000000 rdsecs=00000000 wts=00000000 wtsecs=00000000 rsvd=0 0 0 0");
    EXPECT_EQ(out[17],
              " 1:0 rds=00000000 rdsecs=00000000 wts=00c0ffee wtsecs=00000000 rsvd=0 0 0 0");
    // The four counters are padded to eight digits while the reserved values are not, so 0x20
    // shows as 20 and a zero as a single 0.
    EXPECT_EQ(out[96], " 5:f rds=01020304 rdsecs=0000000a wts=ffffffff wtsecs=00000000 rsvd=1 20 "
                       "300 abcdef01");
}

TEST_F(ErrorStatsTest, PdsEntryPicksGridFromSize) {
    struct Case {
        int size, channels, targets;
        size_t off; // offset of the entry of channel 1, target 0
        size_t line;
    };
    // Entry 1:0 follows one channel of targets, so its offset is targets * 32 and its line is 1 +
    // targets: 224 and 8 for seven targets. Both 16-target forms share these numbers; only the
    // line count in expect_grid_labels tells them apart.
    const Case cases[] = {
        {PDS_SIZE, 6, 16, 16 * 32, 17},
        {PDS_5x16_SIZE, 5, 16, 16 * 32, 17},
        {PDS_5x7_SIZE, 5, 7, 7 * 32, 8},
    };
    for (bool raw : {false, true}) {
        for (const Case& c : cases) {
            Record r{size_t(c.size)};
            r.le32(c.off + 0, 0x00000100); // 1:0 rds
            r.le32(c.off + 12, 0x7);       // 1:0 wtsecs
            // raw changes nothing
            const ChildResult res = run_entry(dump_pds, r, raw);
            EXPECT_EQ(res.status, 0);
            const std::vector<std::string> out = split_lines(res.out);
            expect_grid_labels(out, c.channels, c.targets);
            // Guards the index below, since a failure inside the label helper lets this test carry
            // on.
            ASSERT_GT(out.size(), c.line);
            EXPECT_EQ(out[c.line],
                      " 1:0 rds=00000100 rdsecs=00000000 wts=00000000 wtsecs=00000007 rsvd=0 0 0 0")
                << c.size << (raw ? " raw" : "");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// SDS

const char* const sds_title = "SDS - System Drive Statistics";
const char* const sds_columns =
    "sd   reads      read_secs  writes     write_secs read_hits  rsvd ...";

TEST_F(ErrorStatsTest, SdsAllZero) {
    Record r(SDS_SIZE);
    const ChildResult res = run_entry(dump_sds, r);
    EXPECT_EQ(res.status, 0);
    // The reserved bytes break after the 17th value; each value keeps its trailing space.
    EXPECT_EQ(res.out, lines({
                           sds_title,
                           "etime=0000",
                           "perrs=00",
                           "ms rsvd: " + repeat(" 0 ", 17),
                           "         " + repeat(" 0 ", 12),
                           sds_columns,
                           " 0   00000000   00000000   00000000   00000000   00000000   0 0 0",
                           " 1   00000000   00000000   00000000   00000000   00000000   0 0 0",
                           " 2   00000000   00000000   00000000   00000000   00000000   0 0 0",
                           " 3   00000000   00000000   00000000   00000000   00000000   0 0 0",
                           " 4   00000000   00000000   00000000   00000000   00000000   0 0 0",
                           " 5   00000000   00000000   00000000   00000000   00000000   0 0 0",
                           " 6   00000000   00000000   00000000   00000000   00000000   0 0 0",
                           " 7   00000000   00000000   00000000   00000000   00000000   0 0 0",
                       }));
}

TEST_F(ErrorStatsTest, SdsFields) {
    Record r(SDS_SIZE);
    r.le16(0, 0x1234)                                             // etime
        .u8(2, 0x05);                                             // perrs
    // The head is 2 + 1 + 29 = 32 bytes. Ascending values expose a skipped or repeated byte: the
    // 17th, 0x11, must end the first row and 0x12 must start the second.
    for (size_t i = 0; i < 29; ++i) r.u8(3 + i, unsigned(i + 1)); // ms rsvd: 1 to 0x1d
    // Drive entries are 32 bytes and follow the head, so drive 3 starts at 32 + 96 = 128.
    const size_t sd3 = 32 + 3 * 32;
    r.le32(sd3 + 0, 0x11111111)           // sd 3 reads
        .le32(sd3 + 4, 0x22222222)        // sd 3 read_secs
        .le32(sd3 + 8, 0x33333333)        // sd 3 writes
        .le32(sd3 + 12, 0x44444444)       // sd 3 write_secs
        .le32(sd3 + 16, 0x55555555)       // sd 3 read_hits
        .le32(sd3 + 20, 0)                // sd 3 rsvd[0]
        .le32(sd3 + 24, 0xAB)             // sd 3 rsvd[1]
        .le32(sd3 + 28, 0x10000001);      // sd 3 rsvd[2]
    r.le32(32 + 7 * 32 + 16, 0xDEADBEEF); // sd 7 read_hits, the record's last drive
    const std::vector<std::string> out =
        split_lines(capture([&](FILE* f) { print_sds(f, r.view()); }));
    ASSERT_EQ(out.size(), 14u);
    EXPECT_EQ(out[1], "etime=1234");
    EXPECT_EQ(out[2], "perrs=05");
    EXPECT_EQ(out[3], "ms rsvd:  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f 10 11 ");
    EXPECT_EQ(out[4], "         12 13 14 15 16 17 18 19 1a 1b 1c 1d ");
    EXPECT_EQ(out[9], " 3   11111111   22222222   33333333   44444444   55555555   0 ab 10000001");
    EXPECT_EQ(out[13], " 7   00000000   00000000   00000000   00000000   deadbeef   0 0 0");
}

TEST_F(ErrorStatsTest, SdsRawChangesNothing) {
    Record r(SDS_SIZE);
    // Reserved fields are set so that a raw mode that treated them differently would change the
    // output.
    r.u8(3, 0x7F).le32(32 + 20, 0x9); // ms rsvd[0], sd 0 rsvd[0]
    // print_sds takes no raw argument, so its output serves as the reference for the entry run
    // with raw set.
    const std::string plain = capture([&](FILE* f) { print_sds(f, r.view()); });
    const ChildResult res = run_entry(dump_sds, r, true);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, plain);
    EXPECT_EQ(split_lines(plain).at(3), "ms rsvd: 7f " + repeat(" 0 ", 16));
}

} // namespace
