// The SD dump: the table header, each system drive's summary and span lines, the usable
// size by RAID level, and counts larger than the table holds.
#include "quskdump.h"

#include "capture.h"
#include "record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Table header.
constexpr size_t N_SYSDRVS = 0;
// Both filler bytes appear in the header line only when raw is set.
constexpr size_t FILL0 = 1;
constexpr size_t FILL1 = 2;
constexpr size_t FLAGS = 3;
// System drive entry.
constexpr size_t STATE = 0;
constexpr size_t LEVEL = 1;
constexpr size_t N_VDRVS = 2;
constexpr size_t AFFINITY = 3;
// Member record and span extent.
constexpr size_t NS = 0;
// Offsets restart at zero for each kind of record, so this one equals NS and STATE. Add it to
// span_at or span_in, never to a member or entry offset.
constexpr size_t CHANNEL = 0;
constexpr size_t TARGET = 1;
// ST and BLKS are 32-bit little-endian values, written with le32; bytes 2 and 3 of the extent are
// left zero by these tests.
constexpr size_t ST = 4;
constexpr size_t BLKS = 8;

// An entry is 4 leading bytes plus 8 members of 52 bytes: 4 + 8 x 52 = 420.
constexpr size_t ENTRY_SIZE = 420;

// The 4 skips the table header, so entry 0 starts at 4 and entry 1 at 424.
size_t entry_at(unsigned i) {
    return 4 + ENTRY_SIZE * i;
}
// Member j of an entry, and its span extent s, from the entry's first byte.
size_t member_in(unsigned j) {
    // A member is 4 bytes, the first being its span count, plus 4 extents of 12 bytes: 4 + 4 x 12
    // = 52.
    return 4 + 52 * size_t(j);
}
// The extents follow the member's 4 leading bytes. For example, span_in(1, 2) = 56 + 4 + 24 = 84.
size_t span_in(unsigned j, unsigned s) {
    return member_in(j) + 4 + 12 * size_t(s);
}
size_t member_at(unsigned i, unsigned j) {
    return entry_at(i) + member_in(j);
}
// Adds the entry's place in the table to the offset inside it; span_at(0, 0, 0) = 4 + 4 + 4 = 12.
// Tests that build a lone entry use span_in instead.
size_t span_at(unsigned i, unsigned j, unsigned s) {
    return entry_at(i) + span_in(j, s);
}

std::string sd_text(const Record& table, bool raw = false) {
    return capture([&](FILE* f) { print_sd(f, table.view(), raw); });
}

class SystemDriveTable : public ::testing::Test {};

TEST_F(SystemDriveTable, HeaderLineFlagsAndFillers) {
    struct Case {
        bool raw;
        unsigned flags;
        const char* line;
    };
    // Bit 7 gives Complex and bit 6 Simple. The low six bits never change the names, so 0x3f is
    // still No-Affinity, yet the byte in parentheses keeps them.
    const Case cases[] = {
        {false, 0xc0, "n_sysdrvs=00 flags=Complex,Simple(c0)"},
        {false, 0x80, "n_sysdrvs=00 flags=Complex(80)"},
        {false, 0x40, "n_sysdrvs=00 flags=Simple(40)"},
        {false, 0x00, "n_sysdrvs=00 flags=No-Affinity(00)"},
        {false, 0x3f, "n_sysdrvs=00 flags=No-Affinity(3f)"},
        {true, 0xc5, "n_sysdrvs=00 fill0=12 fill1=34 flags=Complex,Simple(c5)"},
        {true, 0x00, "n_sysdrvs=00 fill0=12 fill1=34 flags=No-Affinity(00)"},
    };
    for (const Case& c : cases) {
        Record table(SYS_DRIVES_SIZE);
        table.u8(FILL0, 0x12).u8(FILL1, 0x34).u8(FLAGS, c.flags);
        // Entry 0 is filled in, but n_sysdrvs = 0 shows none.
        table.u8(entry_at(0) + STATE, 0x03).u8(entry_at(0) + N_VDRVS, 1);
        // With a span count set, the entry would print span lines as well as a summary if the zero
        // drive count were ignored.
        table.u8(member_at(0, 0) + NS, 1);
        EXPECT_EQ(sd_text(table, c.raw), std::string("SD - System Drives\n") + c.line + "\n");
    }
}

// A RAID 5 drive of four members on channel 0; member 0's span differs from the others'.
Record raid5_table() {
    Record table(SYS_DRIVES_SIZE);
    table.u8(N_SYSDRVS, 1);
    table.u8(entry_at(0) + STATE, 0x03)
        .u8(entry_at(0) + LEVEL, 0x05)
        .u8(entry_at(0) + N_VDRVS, 4)
        .u8(entry_at(0) + AFFINITY, 0x09);
    table.u8(member_at(0, 0) + NS, 1);
    // 0x00200000 blocks at 2048 blocks to the megabyte is 1024 MB. RAID 5 gives up one member of
    // four, so the summary must say 1024 x 3 = 3072MB.
    table.le32(span_at(0, 0, 0) + ST, 0x100).le32(span_at(0, 0, 0) + BLKS, 0x00200000);
    for (unsigned j = 0; j < 4; ++j)
        table.u8(span_at(0, j, 0) + CHANNEL, 0).u8(span_at(0, j, 0) + TARGET, j);
    // Members 1 to 3 get span counts, starts and sizes that match neither member 0 nor each other,
    // so a line built from the wrong member is caught. The sizes come to 2, 4 and 6 MB.
    for (unsigned j = 1; j < 4; ++j) {
        table.u8(member_at(0, j) + NS, 0x10 * j);
        table.le32(span_at(0, j, 0) + ST, 0x900 + j).le32(span_at(0, j, 0) + BLKS, 0x1000 * j);
    }
    return table;
}

TEST_F(SystemDriveTable, Raid5DriveShowsMember0SpanOnTheSpanLine) {
    // Without raw, a span is one line: the channel:target pairs of the four members, then start
    // and size from member 0 alone.
    EXPECT_EQ(sd_text(raid5_table()),
              "SD - System Drives\n"
              "n_sysdrvs=01 flags=No-Affinity(00)\n"
              "LUN 0: ONLINE(03)   R5/WT(05) aff=c0p0,c1p1(09) n_vdrvs=04 (3072MB)\n"
              "       span=0 ns=01 0:0 0:1 0:2 0:3 st=00000100 blks=00200000 (1024MB)\n");
}

TEST_F(SystemDriveTable, RawShowsEachMemberOnItsOwnLine) {
    // With raw, each member shows its own count, start and size, and only the first line of a span
    // carries the span= label. The summary size stays 3072MB, since it still rests on member 0.
    EXPECT_EQ(sd_text(raid5_table(), true),
              "SD - System Drives\n"
              "n_sysdrvs=01 fill0=00 fill1=00 flags=No-Affinity(00)\n"
              "LUN 0: ONLINE(03)   R5/WT(05) aff=c0p0,c1p1(09) n_vdrvs=04 (3072MB)\n"
              "       span=0 ns=01 0:0 st=00000100 blks=00200000 (1024MB)\n"
              "              ns=10 0:1 st=00000901 blks=00001000 (2MB)\n"
              "              ns=20 0:2 st=00000902 blks=00002000 (4MB)\n"
              "              ns=30 0:3 st=00000903 blks=00003000 (6MB)\n");
}

TEST_F(SystemDriveTable, SeveralDrivesAndSpans) {
    // LUN 1 is a two-member RAID 1 with two spans on channels a and b; its W letter is B.
    Record table = raid5_table();
    // The drive count is raised and the flags set on the shared RAID 5 table, so LUN 0 also checks
    // that the walk moves on to the next entry.
    table.u8(N_SYSDRVS, 2).u8(FLAGS, 0x80);
    table.u8(entry_at(1) + STATE, 0x04)
        .u8(entry_at(1) + LEVEL, 0x81)
        .u8(entry_at(1) + N_VDRVS, 2)
        .u8(entry_at(1) + AFFINITY, 0xf0);
    table.u8(member_at(1, 0) + NS, 2);
    for (unsigned s = 0; s < 2; ++s) {
        for (unsigned j = 0; j < 2; ++j)
            table.u8(span_at(1, j, s) + CHANNEL, 0xa + j).u8(span_at(1, j, s) + TARGET, 0xc + s);
        // The spans hold 20480 and 40960 blocks, or 10 and 20 MB. Mirrored over two members they
        // give 10 x 2 / 2 + 20 x 2 / 2 = 30MB in the summary.
        table.le32(span_at(1, 0, s) + ST, 0x10000 * s)
            .le32(span_at(1, 0, s) + BLKS, 2048 * 10 * (s + 1));
    }
    const auto lines = split_lines(sd_text(table));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], "n_sysdrvs=02 flags=Complex(80)");
    EXPECT_EQ(lines[2].substr(0, 7), "LUN 0: ");
    EXPECT_EQ(lines[4], "LUN 1: CRITICAL(04) R1/WB(81) aff=none(f0) n_vdrvs=02 (30MB)");
    EXPECT_EQ(lines[5], "       span=0 ns=02 a:c b:c st=00000000 blks=00005000 (10MB)");
    EXPECT_EQ(lines[6], "       span=1 ns=02 a:d b:d st=00010000 blks=0000a000 (20MB)");
}

TEST_F(SystemDriveTable, LevelByteAndWLetter) {
    // Bit 7 picks WB or WT and the other seven bits are the level, printed in hex, hence R7f. The
    // SDI dump differs: it takes the level from bits 0 to 2 only.
    const std::pair<unsigned, const char*> cases[] = {
        {0x85, "R5/WB(85)"},
        {0x05, "R5/WT(05)"},
        {0x80, "R0/WB(80)"},
        {0x7f, "R7f/WT(7f)"},
    };
    for (const auto& [level, shown] : cases) {
        Record table(SYS_DRIVES_SIZE);
        // The drive has no members and no spans, so the output is title, header and summary, with
        // a size of 0MB.
        table.u8(N_SYSDRVS, 1).u8(entry_at(0) + STATE, 0xff).u8(entry_at(0) + LEVEL, level);
        const auto lines = split_lines(sd_text(table));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[2],
                  std::string("LUN 0: OFFLINE(ff)  ") + shown + " aff=none(00) n_vdrvs=00 (0MB)");
    }
}

TEST_F(SystemDriveTable, NoSpansPrintsTheSummaryLineOnly) {
    Record table = raid5_table();
    // With no spans to add up the size falls to 0MB, although the extents still hold their block
    // counts.
    table.u8(member_at(0, 0) + NS, 0); // member 0 governs; the others keep their counts
    for (bool raw : {false, true}) {
        const auto lines = split_lines(sd_text(table, raw));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[2], "LUN 0: ONLINE(03)   R5/WT(05) aff=c0p0,c1p1(09) n_vdrvs=04 (0MB)");
    }
}

// Counts beyond the table are walked only as far as it goes and shown as stored.
TEST_F(SystemDriveTable, CountsAreClampedToTheTable) {
    // One table-sized view inside a larger buffer whose bytes after the table would read
    // as a ninth drive.
    Record buffer(SYS_DRIVES_SIZE + ENTRY_SIZE);
    buffer.u8(N_SYSDRVS, 0xff);
    // Drives 0 to 7 are online and the ninth is critical, so a walk past the table would show an
    // extra, different LUN.
    for (unsigned i = 0; i < 9; ++i) buffer.u8(entry_at(i) + STATE, i < 8 ? 0x03 : 0x04);
    // LUN 7, the last entry: 12 members, 9 spans, level 0, each span 1 MB.
    buffer.u8(entry_at(7) + N_VDRVS, 0x0c);
    // Nine spans are claimed but a member has room for four. Reading a fifth would run into the
    // next member's record.
    buffer.u8(member_at(7, 0) + NS, 0x09);
    for (unsigned j = 0; j < 8; ++j) {
        if (j > 0) buffer.u8(member_at(7, j) + NS, 0x09);
        // Channel is the span and target is the member, so each pair names its own slot: 2:5 can
        // come only from span 2 of member 5.
        for (unsigned s = 0; s < 4; ++s)
            buffer.u8(span_at(7, j, s) + CHANNEL, s).u8(span_at(7, j, s) + TARGET, j);
    }
    for (unsigned s = 0; s < 4; ++s) buffer.le32(span_at(7, 0, s) + BLKS, 2048);
    // The view ends where the eighth entry does, while the bytes behind it stay readable, so an
    // overrun shows up as wrong output rather than depending on a crash.
    const ByteView table = buffer.view().first(SYS_DRIVES_SIZE);

    for (bool raw : {false, true}) {
        const auto lines = split_lines(capture([&](FILE* f) { print_sd(f, table, raw); }));
        std::vector<std::string> luns;
        for (const std::string& l : lines)
            if (l.starts_with("LUN ")) luns.push_back(l.substr(0, 19));
        ASSERT_EQ(luns.size(), 8u);
        for (unsigned i = 0; i < 8; ++i) {
            char lun[24];
            std::snprintf(lun, sizeof lun, "LUN %x: ONLINE(03)  ", i);
            EXPECT_EQ(luns[i], lun);
        }
        EXPECT_TRUE(lines[1].starts_with("n_sysdrvs=ff "));
        // LUN 7 is last: its summary, then 4 spans of 8 members.
        const size_t per_span = raw ? 8 : 1;
        // Title and header, seven summaries without spans, LUN 7's summary, then its span lines:
        // 14 lines plain, 42 with raw.
        ASSERT_EQ(lines.size(), 2 + 7 + 1 + 4 * per_span);
        const size_t lun7 = lines.size() - 1 - 4 * per_span;
        // The size uses the clamped counts: 4 spans x 1 MB x 8 members = 32MB. The stored 12
        // members would have given 48MB, yet n_vdrvs still prints 0c.
        EXPECT_EQ(lines[lun7], "LUN 7: ONLINE(03)   R0/WT(00) aff=none(00) n_vdrvs=0c (32MB)");
        for (unsigned s = 0; s < 4; ++s) {
            if (!raw) {
                char expect[200];
                // n holds the length so far, and each later snprintf writes from there with the
                // space that remains. The finished line is 83 characters, well inside the buffer.
                int n = std::snprintf(expect, sizeof expect, "       span=%x ns=09", s);
                for (unsigned j = 0; j < 8; ++j)
                    n += std::snprintf(expect + n, sizeof expect - size_t(n), " %x:%x", s, j);
                std::snprintf(expect + n, sizeof expect - size_t(n),
                              " st=00000000 blks=00000800 (1MB)");
                EXPECT_EQ(lines[lun7 + 1 + s], expect);
                continue;
            }
            for (unsigned j = 0; j < 8; ++j) {
                char expect[100];
                // Only member 0 was given block counts, so the raw lines of the other members show
                // zero.
                const char* blks = j == 0 ? "00000800 (1MB)" : "00000000 (0MB)";
                if (j == 0)
                    std::snprintf(expect, sizeof expect,
                                  "       span=%x ns=09 %x:%x st=00000000 blks=%s", s, s, j, blks);
                else
                    std::snprintf(expect, sizeof expect,
                                  "              ns=09 %x:%x st=00000000 blks=%s", s, j, blks);
                // Raw lines run member by member within a span, eight to a span, so span 1 member
                // 0 is the ninth line after the summary.
                EXPECT_EQ(lines[lun7 + 1 + s * 8 + j], expect);
            }
        }
    }
}

TEST(SdStateName, NamesAndByte) {
    // Three exact byte values have names. Neighbours such as 0x05 and 0xfe give UNK, with the byte
    // still shown in hex.
    const std::pair<unsigned, const char*> cases[] = {
        {0x03, "ONLINE(03)"}, {0x04, "CRITICAL(04)"}, {0xff, "OFFLINE(ff)"},
        {0x00, "UNK(00)"},    {0x05, "UNK(05)"},      {0xfe, "UNK(fe)"},
    };
    for (const auto& [state, text] : cases) EXPECT_STREQ(sd_state_name(state).c_str(), text);
}

TEST(AffinityText, PathNamesInBitOrder) {
    // Bits 3 down to 0 stand for c0p0, c0p1, c1p0 and c1p1. The high four bits name nothing: 0x36
    // has bits 2 and 1 set in its low half and gives c0p1,c1p0.
    const std::pair<unsigned, const char*> cases[] = {
        {0x09, "aff=c0p0,c1p1(09)"},
        {0xf0, "aff=none(f0)"},
        {0x00, "aff=none(00)"},
        {0x08, "aff=c0p0(08)"},
        {0x04, "aff=c0p1(04)"},
        {0x02, "aff=c1p0(02)"},
        {0x01, "aff=c1p1(01)"},
        {0x36, "aff=c0p1,c1p0(36)"},
        {0xff, "aff=c0p0,c0p1,c1p0,c1p1(ff)"},
    };
    for (const auto& [affinity, text] : cases) EXPECT_STREQ(affinity_text(affinity).c_str(), text);
}

TEST(SdSizeText, UsableSizeByLevel) {
    struct Case {
        unsigned level, n_vdrvs, ns;
        std::vector<uint32_t> blks; // member 0's spans
        const char* text;
    };
    // Each span's megabytes are scaled by level, then added: levels 0 and 7 multiply by n_vdrvs, 1
    // and 6 multiply and halve, 3 and 5 multiply by n_vdrvs - 1, and the remaining levels listed
    // give 0. For level 6, 3 x 3 / 2 is 4 per span, so two spans give 8, not 9.
    const Case cases[] = {
        {5, 4, 1, {0x00200000}, "(3072MB)"},
        {1, 3, 1, {2048}, "(1MB)"}, // (1 x 3) / 2
        {0, 3, 1, {2048 * 10}, "(30MB)"},
        {7, 2, 2, {2048 * 5, 2048 * 3}, "(16MB)"},
        {6, 3, 2, {2048 * 3, 2048 * 3}, "(8MB)"}, // each span truncated alone
        {3, 5, 1, {4095}, "(4MB)"},               // blocks to MB before multiplying
        {0, 8, 4, {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}, "(67108832MB)"},
        {2, 4, 1, {2048 * 10}, "(0MB)"},
        {4, 4, 1, {2048 * 10}, "(0MB)"},
        {8, 4, 1, {2048 * 10}, "(0MB)"},
        {0x7f, 4, 1, {2048 * 10}, "(0MB)"},
        {0, 4, 0, {2048 * 10}, "(0MB)"},        // no spans
        {0, 2, 1, {2048, 2048 * 100}, "(2MB)"}, // spans past ns are not counted
    };
    for (const Case& c : cases) {
        // sd_size_text gets a single entry without the table header, so the offsets come from
        // member_in and span_in.
        Record entry(ENTRY_SIZE);
        entry.u8(LEVEL, c.level).u8(N_VDRVS, c.n_vdrvs).u8(member_in(0) + NS, c.ns);
        for (size_t s = 0; s < c.blks.size(); ++s)
            entry.le32(span_in(0, unsigned(s)) + BLKS, c.blks[s]);
        // Another member's spans never count.
        entry.le32(span_in(1, 0) + BLKS, 2048 * 1000);
        // The loop runs many cases through one assertion, so the message adds the level and member
        // count that failed.
        EXPECT_STREQ(sd_size_text(entry.view(), c.level).c_str(), c.text)
            << "level " << c.level << " n " << c.n_vdrvs;
    }
}

} // namespace
