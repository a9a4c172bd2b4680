// The repeat loop's pieces: the random generator, the read-back check, the LBA rewrite,
// the fill and the stamps, and the controller-parameters checksum of -recalc.
#include "qusk.h"
#include "record.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class RepeatLoop : public ::testing::Test {
  protected:
    RunSettings settings;
};

// --- random_below ------------------------------------------------------------------------------

// From state 1: state = state * 214013 + 2531011 mod 2^32 gives 2745024, 3357800067,
// 415139642, 3884216597; bits 16 to 30 of them are r = 41, 18467, 6334, 26500.
TEST_F(RepeatLoop, RandomDrawsFromStateOne) {
    // n = 32768 gives r itself: r / 32768 * 32768.
    seed_random(1);
    for (int32_t r : {41, 18467, 6334, 26500}) EXPECT_EQ(random_below(32768), r);

    // n = 100: 0.125, 56.357..., 19.33..., 80.87... truncated.
    seed_random(1);
    for (int32_t v : {0, 56, 19, 80}) EXPECT_EQ(random_below(100), v);

    // The first draw gives 0 for any n up to 799 (41 / 32768 * 799 = 0.9997).
    seed_random(1);
    EXPECT_EQ(random_below(799), 0);
    seed_random(1);
    EXPECT_EQ(random_below(800), 1);
}

TEST_F(RepeatLoop, RandomBelowZeroIsZeroAndAdvancesTheState) {
    seed_random(1);
    EXPECT_EQ(random_below(0), 0);
    EXPECT_EQ(random_below(32768), 18467); // the second draw
}

TEST_F(RepeatLoop, RandomBelowLargeBoundsInSinglePrecision) {
    // 2^31 - 1 becomes 2147483648.0f, so the result is r * 65536 exactly: 18467 * 65536 =
    // 1210253312, where the exact product 1210253311.44 would truncate one lower.
    seed_random(1);
    EXPECT_EQ(random_below(0x7fffffff), 41 * 65536);
    EXPECT_EQ(random_below(0x7fffffff), 1210253312);
    // Above 2^31 the bound is a negative number: 0x80000000 is -2^31.
    seed_random(1);
    EXPECT_EQ(random_below(0x80000000u), -41 * 65536);
    // -1: -0.00125 truncates toward zero.
    seed_random(1);
    EXPECT_EQ(random_below(0xffffffffu), 0);
}

TEST_F(RepeatLoop, SeedStartsTheState) {
    // State 5: 5 * 214013 + 2531011 = 3601076, r = 54.
    seed_random(5);
    EXPECT_EQ(random_below(32768), 54);
}

// --- check_read_data ---------------------------------------------------------------------------

constexpr size_t BLOCK = 512;

struct CheckCase {
    const char* name;
    Record data;
    uint32_t count;
    uint8_t pattern;
    bool stamps;
    uint32_t lba;
    int result;
    uint32_t block;
    uint32_t offset;
};

Record blocks(size_t n, uint8_t pattern) {
    Record r(n * BLOCK);
    r.fill(0, n * BLOCK, pattern);
    return r;
}

TEST_F(RepeatLoop, CheckReadData) {
    const CheckCase cases[] = {
        {"all pattern", blocks(2, 'A'), 2, 'A', false, 0, 0, 0, 0},
        {"a byte of block 1", blocks(2, 'A').u8(BLOCK + 100, 'B'), 2, 'A', false, 0, 1, 1, 612},
        {"a stamp without -lba", blocks(2, 'A').le32(0, 0), 2, 'A', false, 0, 1, 0, 0},
        {"byte 1 without -lba", blocks(2, 'A').u8(1, 0), 2, 'A', false, 0, 1, 0, 1},
        {"past the count", blocks(2, 'A').u8(BLOCK, 'B'), 1, 'A', false, 0, 0, 0, 0},
        {"good stamps", blocks(2, 'A').le32(0, 10).le32(BLOCK, 11), 2, 'A', true, 10, 0, 0, 0},
        {"a wrong stamp", blocks(2, 'A').le32(0, 0).le32(BLOCK, 0x12345678), 2, 'A', true, 0, 2, 1,
         512},
        {"after a good stamp byte 4 is pattern again", blocks(2, 'A').le32(0, 0).u8(4, 0), 2, 'A',
         true, 0, 1, 0, 4},
        // A stamp whose first byte is the pattern is not compared: bytes 1 to 3 are accepted.
        {"stamp starting with the pattern", blocks(1, 'A').u8(0, 'A').u8(1, 1).u8(2, 2).u8(3, 3), 1,
         'A', true, 7, 0, 0, 0},
        {"bytes 1 to 3 of block 1", blocks(2, 'A').u8(BLOCK + 3, 0), 2, 'A', true, 0, 0, 0, 0},
        // A time stamp over bytes 1 to 3 of the LBA stamp makes it wrong.
        {"stamp and time stamp", blocks(1, 'A').le32(0, 5).le32(1, 0x00ABCDEF), 1, 'A', true, 5, 2,
         0, 0},
        {"pattern FF", blocks(2, 0xFF), 2, 0xFF, false, 0, 0, 0, 0},
        {"pattern FF, one FE", blocks(2, 0xFF).u8(1023, 0xFE), 2, 0xFF, false, 0, 1, 1, 1023},
        {"pattern 00", blocks(1, 0x00).u8(511, 0x80), 1, 0x00, false, 0, 1, 0, 511},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadCheck check = check_read_data(c.data.view(), c.count, c.pattern, c.stamps, c.lba);
        EXPECT_EQ(check.result, c.result);
        if (c.result == 0) continue;
        EXPECT_EQ(check.block, c.block);
        EXPECT_EQ(check.offset, c.offset);
    }
}

// --- store_lba, fill_pattern, stamp_blocks -----------------------------------------------------

TEST_F(RepeatLoop, StoreLbaWritesTheLbaFieldMostSignificantFirst) {
    std::vector<uint8_t> cdb(16, 0xEE);
    store_lba(settings, 0x01020304, cdb);
    EXPECT_EQ(cdb, (std::vector<uint8_t>{0xEE, 0xEE, 0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE, 0xEE, 0xEE,
                                         0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    // The pass-through form carries the wrapped command's LBA in bytes 4 to 7.
    settings.pt = true;
    cdb.assign(16, 0xEE);
    store_lba(settings, 0xA1B2C3D4, cdb);
    EXPECT_EQ(cdb, (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE, 0xA1, 0xB2, 0xC3, 0xD4, 0xEE, 0xEE,
                                         0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(RepeatLoop, FillPatternOnlyForWritesWithAPattern) {
    std::vector<uint8_t> buffer(TRANSFER_BUFFER_SIZE, 0);
    settings.pattern = 'X';
    fill_pattern(settings, buffer); // not a write
    EXPECT_EQ(buffer[0], 0);

    settings.writecmd = true;
    fill_pattern(settings, buffer);
    EXPECT_EQ(buffer[0], 'X');
    EXPECT_EQ(buffer[maxbuffersize - 1], 'X');
    EXPECT_EQ(buffer[maxbuffersize], 0);

    buffer.assign(buffer.size(), 0);
    settings.trap = 3;
    fill_pattern(settings, buffer);
    EXPECT_EQ(buffer[3 * 512 - 1], 'X');
    EXPECT_EQ(buffer[3 * 512], 0);
}

TEST_F(RepeatLoop, StampBlocksWritesLbaAndTickStamps) {
    std::vector<uint8_t> buffer(4 * BLOCK, 'A');
    settings.lba = 0x01020304;
    settings.count = 3;
    settings.lbastamp = true;
    stamp_blocks(settings, buffer); // a read: nothing
    EXPECT_EQ(buffer, std::vector<uint8_t>(4 * BLOCK, 'A'));

    settings.writecmd = true;
    stamp_blocks(settings, buffer);
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(get_le32(buffer, k * BLOCK), 0x01020304 + k);
        EXPECT_EQ(buffer[k * BLOCK + 4], 'A');
    }
    EXPECT_EQ(buffer[3 * BLOCK], 'A'); // past the count

    // The tick count goes at byte 1, after the LBA stamp, leaving its low byte.
    settings.timestamp = true;
    const uint32_t before = tick_count();
    stamp_blocks(settings, buffer);
    const uint32_t after = tick_count();
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(buffer[k * BLOCK], 0x04 + k);
        const uint32_t tick = get_le32(buffer, k * BLOCK + 1);
        EXPECT_LE(tick - before, after - before);
        EXPECT_EQ(buffer[k * BLOCK + 5], 'A');
    }
}

// --- -recalc -----------------------------------------------------------------------------------

TEST_F(RepeatLoop, RecalcSumsThe31WordsIntoChksum) {
    // 0x1234 + 0xFFFF + 0x0102 = 0x11335, kept to 16 bits: 0x1335.
    Record record(80);
    record.le16(0, 0x1234).le16(30, 0xFFFF).le16(60, 0x0102).le16(62, 0xAAAA).le16(64, 0x5555);
    EXPECT_EQ(config2_checksum(record.view()), 0x1335u);
    recalc_checksum(settings, record.bytes);
    EXPECT_EQ(get_le16(record.view(), 62), 0x1335u);
    EXPECT_EQ(get_le16(record.view(), 64), 0x5555u); // after the record: untouched
    // The old checksum word is not part of the sum.
    EXPECT_EQ(config2_checksum(record.view()), 0x1335u);
    // Every one of the 31 words counts, and only they: 1 + 2 + ... + 31 = 496 = 0x01F0.
    Record words(64);
    for (unsigned i = 0; i < 32; ++i) words.le16(2 * i, i + 1); // word 31 is chksum
    EXPECT_EQ(config2_checksum(words.view()), 0x01F0u);
}

} // namespace
