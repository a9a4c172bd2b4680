// The PD dump: which grid positions are shown, the entry line, the state and death names.
#include "quskdump.h"

#include "capture.h"
#include "record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// P_D_E entry fields.
constexpr size_t PRES = 0;
constexpr size_t TYPE = 1;
constexpr size_t CFGSTAT = 2;
constexpr size_t STAT = 3;
constexpr size_t DEATH = 4;
constexpr size_t PER = 5;
constexpr size_t OFF = 6;
constexpr size_t ERRCNT = 7;
// The size is written as four little-endian bytes, so one entry takes up bytes 0 to 11.
constexpr size_t SIZE = 8;

const std::string TITLE =
    "PD - Phys Drives - cols=C:T pres type cfgstat stat death per off errcnt size";

// Entries lie channel by channel, so targets is the row width and must be the same number that is
// passed to print_pd. In a 5x7 grid position 2:3 is entry 2 * 7 + 3 = 17; with a row width of 16
// it would be entry 35.
size_t entry_at(int channel, int target, int targets) {
    return size_t(PDE_ENTRY_SIZE) * size_t(channel * targets + target);
}

// The grid must hold channels * targets entries, and the captured text starts with the title line.
std::string pd_text(const Record& grid, int channels, int targets, bool raw = false) {
    return capture([&](FILE* f) { print_pd(f, grid.view(), channels, targets, raw); });
}

// Prints a single entry with no title and no grid around it, so the channel and target given here
// serve only for the head of the line.
std::string row_text(int channel, int target, const Record& entry) {
    return capture([&](FILE* f) { print_pd_row(f, channel, target, entry.view()); });
}

// The line of an all-zero entry: absent, dead, no death code, size 0.
std::string zero_line(int channel, int target) {
    char line[100];
    // The state is padded to 10 columns and the death name to 18, so "00/NONE" is followed by 11
    // blanks before the separator. There is no newline at the end, because the result is compared
    // with lines that split_lines has already cut.
    std::snprintf(line, sizeof line, "%x:%x 00/Abs 00 00 %-10s %-18.18s 00 00 00 00000000",
                  unsigned(channel), unsigned(target), "00/DEAD", "00/NONE");
    return line;
}

// The fixture keeps no state: each test builds its own records, and the class only groups them
// under one name.
class PhysicalDriveTable : public ::testing::Test {};

TEST_F(PhysicalDriveTable, AllZero5x7GridShowsOnlyTheTitleWithoutRaw) {
    const Record grid(5 * 7 * PDE_ENTRY_SIZE);
    EXPECT_EQ(pd_text(grid, 5, 7), TITLE + "\n");
}

TEST_F(PhysicalDriveTable, AllZero5x7GridShowsEveryPositionWithRaw) {
    const Record grid(5 * 7 * PDE_ENTRY_SIZE);
    const auto lines = split_lines(pd_text(grid, 5, 7, true));
    ASSERT_EQ(lines.size(), 1u + 35u);
    EXPECT_EQ(lines[0], TITLE);
    for (int c = 0; c < 5; ++c)
        for (int t = 0; t < 7; ++t) EXPECT_EQ(lines[1 + size_t(c * 7 + t)], zero_line(c, t));
}

TEST_F(PhysicalDriveTable, EntryLineShowsEveryField) {
    Record grid(5 * 7 * PDE_ENTRY_SIZE);
    const size_t e = entry_at(2, 3, 7);
    // Every field gets a different value, so two columns printed in the wrong order or read from
    // the wrong byte would change the line.
    grid.u8(e + PRES, 0x81)
        .u8(e + TYPE, 0x0d)
        .u8(e + CFGSTAT, 0x22)
        .u8(e + STAT, 0x03)
        .u8(e + DEATH, 0x41)
        .u8(e + PER, 0x33)
        .u8(e + OFF, 0x44)
        .u8(e + ERRCNT, 0x55)
        .le32(e + SIZE, 0x003f0000);
    // A presence byte of 0x81 counts as present just as 0x01 does. The size 0x003f0000 is 4128768
    // blocks, and 4128768 / 2048 gives the 2016M.
    EXPECT_EQ(
        pd_text(grid, 5, 7),
        TITLE + "\n" +
            "2:3 81/Prs 0d 22 03/ONLINE  41/DBL_CC          33 44 55 003f0000,4128768.,2016M\n");
}

TEST_F(PhysicalDriveTable, SizeDecimalAndMegabytePartsOnlyForNonZeroSize) {
    struct Case {
        uint32_t size;
        const char* shown;
    };
    // The megabyte part is the size divided by 2048 and rounded down, so 2047 still shows 0M, and
    // 0xffffffff gives 2097151M rather than 2097152M. A size of 0 ends the line after its hex
    // digits.
    const Case cases[] = {
        {0, "00000000"},
        {0x003f0000, "003f0000,4128768.,2016M"},
        {2047, "000007ff,2047.,0M"},
        {0x80000000, "80000000,-2147483648.,1048576M"}, // signed decimal, unsigned quotient
        {0xffffffff, "ffffffff,-1.,2097151M"},
    };
    for (const Case& c : cases) {
        Record entry(PDE_ENTRY_SIZE);
        entry.u8(PRES, 1).u8(STAT, 0x03).le32(SIZE, c.size);
        EXPECT_EQ(row_text(0, 0, entry),
                  std::string("0:0 01/Prs 00 00 03/ONLINE  00/NONE            00 00 00 ") +
                      c.shown + "\n")
            << std::hex << c.size;
    }
}

// "84/RBLD_OFFLINE_02" is 18 characters, the full width of the column, and "ff/OFFLINE" likewise
// fills the 10 of the state column. The next column must still follow after exactly one blank,
// which the per value of 01 makes visible.
TEST_F(PhysicalDriveTable, LongestDeathNameFillsItsColumnExactly) {
    Record entry(PDE_ENTRY_SIZE);
    entry.u8(STAT, 0xff).u8(DEATH, 0x84).u8(PER, 0x01);
    EXPECT_EQ(row_text(4, 6, entry),
              "4:6 00/Abs 00 00 ff/OFFLINE 84/RBLD_OFFLINE_02 01 00 00 00000000\n");
}

TEST_F(PhysicalDriveTable, WithoutRawAPositionShowsWhenPresentOrNotDead) {
    struct Case {
        unsigned pres, stat;
        bool shown;
    };
    const Case cases[] = {
        {0x00, 0xff, true},  // absent but offline
        {0x00, 0x02, true},  // absent, rebuilding
        {0x01, 0x00, true},  // present and dead
        {0x00, 0x00, false}, // absent and dead, whatever else the entry holds
    };
    for (const Case& c : cases) {
        Record grid(5 * 7 * PDE_ENTRY_SIZE);
        const size_t e = entry_at(1, 2, 7);
        // Type, death code and size are non-zero in all four cases, so the last case proves that
        // none of them makes a position appear.
        grid.u8(e + PRES, c.pres)
            .u8(e + STAT, c.stat)
            .u8(e + TYPE, 0x05)
            .u8(e + DEATH, 0x14)
            .le32(e + SIZE, 0x1000);
        const auto lines = split_lines(pd_text(grid, 5, 7));
        // The other 34 positions stay all zero and are left out, which leaves the title and at
        // most one row.
        ASSERT_EQ(lines.size(), c.shown ? 2u : 1u) << c.pres << "/" << c.stat;
        if (c.shown) {
            EXPECT_EQ(lines[1].substr(0, 4), "1:2 ");
        }
    }
}

TEST_F(PhysicalDriveTable, GridPositionsFollowChannelsAndTargets) {
    // Each shown device carries its own entry index as its size.
    struct Grid {
        int channels, targets;
    };
    // The same position falls on a different entry in each shape: 5:0 is entry 80 of a 6x16 grid,
    // while 4:0 is entry 64 of a 5x16 grid and entry 28 of a 5x7 grid.
    const Grid grids[] = {{6, 16}, {5, 16}, {5, 7}};
    for (const Grid& g : grids) {
        Record grid(size_t(g.channels * g.targets) * PDE_ENTRY_SIZE);
        const int last_c = g.channels - 1;
        const int last_t = g.targets - 1;
        const int positions[][2] = {{0, 0}, {2, 5}, {last_c, 0}, {last_c, last_t}};
        for (const auto& p : positions) {
            const size_t e = entry_at(p[0], p[1], g.targets);
            grid.u8(e + PRES, 1).le32(e + SIZE, uint32_t(p[0] * g.targets + p[1]));
        }
        const auto lines = split_lines(pd_text(grid, g.channels, g.targets));
        ASSERT_EQ(lines.size(), 5u) << g.channels << "x" << g.targets;
        for (size_t k = 0; k < 4; ++k) {
            const int c = positions[k][0], t = positions[k][1];
            const unsigned index = unsigned(c * g.targets + t);
            char head[16], tail[40];
            std::snprintf(head, sizeof head, "%x:%x ", unsigned(c), unsigned(t));
            // Entry 0 has size 0 and therefore no decimal part. The other indexes are at most 95,
            // far below 2048, so their megabyte part is 0M.
            if (index == 0)
                std::snprintf(tail, sizeof tail, " %08x", index);
            else
                std::snprintf(tail, sizeof tail, " %08x,%u.,0M", index, index);
            EXPECT_EQ(lines[1 + k].substr(0, std::string(head).size()), head);
            EXPECT_TRUE(lines[1 + k].ends_with(tail)) << lines[1 + k];
        }
    }
    // The last position of a 6x16 grid is written in hex.
    Record grid(PDE_6x16_SIZE);
    const auto lines = split_lines(pd_text(grid, 6, 16, true));
    ASSERT_EQ(lines.size(), 1u + 96u);
    EXPECT_EQ(lines[10].substr(0, 4), "0:9 ");
    EXPECT_EQ(lines[11].substr(0, 4), "0:a ");
    EXPECT_EQ(lines[96], zero_line(5, 15));
    EXPECT_EQ(lines[96].substr(0, 4), "5:f ");
}

// Through the entry, which is given the settings: the grid of the old configuration (5x7,
// after the system drive table).
TEST_F(PhysicalDriveTable, DuplexChangesNothing) {
    Record config(OCFIG_SIZE);
    // The grid follows directly after the system drive table, with 35 entries in rows of 7.
    const size_t grid = SYS_DRIVES_SIZE;
    // Target 6 is made present and online on every channel, since it is the target that the duplex
    // option names in the usage text.
    for (int c = 0; c < 5; ++c)
        config.u8(grid + entry_at(c, 6, 7) + PRES, 1).u8(grid + entry_at(c, 6, 7) + STAT, 3);
    const DumpInput input = input_of(config.view());
    for (int t = 0; t < 16; ++t) EXPECT_FALSE(hide_target(t)) << t;
    for (bool raw : {false, true}) {
        // Each run goes through a child process, so its output and exit status can be compared
        // with those of the other setting.
        auto pd_entry = [&](bool duplex) {
            const DumpSettings settings{.raw = raw, .duplex = duplex};
            return run_in_child([&] { dump_sd_pd(input, settings, false, true); });
        };
        const ChildResult plain = pd_entry(false);
        const ChildResult duplex = pd_entry(true);
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(duplex.status, 0);
        EXPECT_EQ(duplex.out, plain.out);
        // Equal outputs alone would also pass if target 6 were missing from both, so the row
        // itself must be there.
        EXPECT_NE(plain.out.find("\n4:6 01/Prs"), std::string::npos);
    }
}

TEST(PdStateName, NamesTheKnownStates) {
    // The unnamed values are neighbours of the named ones. An unknown state keeps its hex value in
    // front of UNK, so nothing is lost from the line.
    const std::pair<unsigned, const char*> cases[] = {
        {0x00, "00/DEAD"},    {0x02, "02/REBUILD"}, {0x03, "03/ONLINE"},
        {0x10, "10/STANDBY"}, {0xff, "ff/OFFLINE"}, {0x01, "01/UNK"},
        {0x04, "04/UNK"},     {0x11, "11/UNK"},     {0xfe, "fe/UNK"},
    };
    for (const auto& [stat, text] : cases) EXPECT_STREQ(pd_state_name(stat).c_str(), text);
}

TEST(DeathName, NamesEachCodeWithoutItsPrefix) {
    // Each run of codes is listed together with a code just past its end, for example 0x23 and
    // 0x24, so a range that reaches one too far shows up as a wrong name.
    const std::pair<unsigned, const char*> cases[] = {
        {0x00, "00/NONE"},
        {0x13, "13/WR_REC_19"},
        {0x14, "14/UNK"},
        {0x1f, "1f/UNK"},
        {0x20, "20/ST_DEV_01"},
        {0x23, "23/ST_DEV_04"},
        {0x24, "24/UNK"},
        {0x30, "30/BUS_RST_01"},
        {0x31, "31/BUS_RST_02"},
        {0x40, "40/MAX_BUSY"},
        {0x41, "41/DBL_CC"},
        {0x42, "42/MAX_SEL_TMOUT"},
        {0x43, "43/CC_DEFERRED"},
        {0x44, "44/MAX_PERR"},
        {0x45, "45/MAX_RES_CNFLCT"},
        {0x46, "46/MAX_CC_UATN"},
        {0x47, "47/MAX_CMD_TMOUT"},
        {0x48, "48/UNK"},
        {0x50, "50/DEV_STS_01"},
        {0x51, "51/DEV_STS_02"},
        {0x60, "60/RESTART_01"},
        {0x61, "61/RESTART_02"},
        {0x62, "62/RESTART_03"},
        {0x63, "63/NEW_CFG_FAIL"},
        {0x70, "70/SCAN_SEL_TMO"},
        {0x71, "71/SCAN_MAX_CC"},
        {0x72, "72/DEVINS_FAIL"},
        {0x73, "73/DEVINS_OFFLINE"},
        {0x74, "74/UNCFG_DEV_01"},
        {0x75, "75/UNCFG_DEV_02"},
        {0x76, "76/UNCFG_DEV_03"},
        {0x77, "77/BAD_COD_ID_01"},
        {0x78, "78/BAD_COD_ID_02"},
        {0x79, "79/DEV_ROAM_DEAD"},
        {0x7a, "7a/DEV_ROAM_FAIL"},
        {0x7b, "7b/DEV_ROAM_RPLCD"},
        {0x7c, "7c/UNK"},
        {0x80, "80/RBLD_OFFLINE"},
        {0x81, "81/RBLD_TOOSMALL"},
        {0x82, "82/RBLD_FAILED"},
        {0x83, "83/RBLD_TERM"},
        {0x84, "84/RBLD_OFFLINE_02"},
        {0x85, "85/UNK"},
        {0xa0, "a0/ASC_NO_SPARE"},
        {0xa1, "a1/UNK"},
        {0xff, "ff/UNK"},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(death_name(code).c_str(), text);
    // The prefix is the code in hex but the suffix is the same number in decimal: code 0x0a gives
    // "0a/WR_REC_10", and 0x13 gives "13/WR_REC_19".
    for (unsigned n = 1; n <= 19; ++n) {
        char text[24];
        std::snprintf(text, sizeof text, "%02x/WR_REC_%02u", n, n);
        EXPECT_STREQ(death_name(n).c_str(), text);
    }
}

TEST(DeathName, OnlyTheListedCodesHaveNames) {
    // This list must change together with the table of names in the test above: a code added to
    // only one of them is not checked fully.
    const auto listed = [](unsigned c) {
        return c <= 0x13 || (c >= 0x20 && c <= 0x23) || (c >= 0x30 && c <= 0x31) ||
               (c >= 0x40 && c <= 0x47) || (c >= 0x50 && c <= 0x51) || (c >= 0x60 && c <= 0x63) ||
               (c >= 0x70 && c <= 0x7b) || (c >= 0x80 && c <= 0x84) || c == 0xa0;
    };
    for (unsigned code = 0; code < 256; ++code) {
        char unknown[8];
        std::snprintf(unknown, sizeof unknown, "%02x/UNK", code);
        // For a listed code it is enough here that the text differs from UNK, since the exact
        // names are compared in the previous test. All 256 byte values are tried, so a stray name
        // in a gap is found too.
        if (listed(code)) {
            EXPECT_STRNE(death_name(code).c_str(), unknown) << std::hex << code;
        } else {
            EXPECT_STREQ(death_name(code).c_str(), unknown) << std::hex << code;
        }
    }
}

} // namespace
