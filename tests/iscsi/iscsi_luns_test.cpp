// What the backend reads from a target's answers: the REPORT LUNS list, the Block Limits
// page's transfer limit and the bytes a task moved by its residual.
#include "iscsi_luns.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace {

using LunEntry = std::array<uint8_t, 8>;

// A single-level LUN of the peripheral method: bus in byte 0's low 6 bits, the LUN in byte 1.
LunEntry peripheral(unsigned bus, unsigned lun) {
    // The mask leaves byte 0's top two bits 00b, which marks the peripheral method: peripheral(63,
    // 5) gives 3Fh 05h.
    return {uint8_t(bus & 0x3f), uint8_t(lun), 0, 0, 0, 0, 0, 0};
}
// A single-level LUN of the flat method: 01b, then 14 bits of LUN.
LunEntry flat(unsigned lun) {
    // The LUN's high bits share byte 0 with the method: flat(256) gives 41h 00h and flat(0x3fff)
    // gives 7Fh FFh. Read from byte 1 alone, these would pass for LUNs 0 and 255, which is why the
    // cases include them.
    return {uint8_t(0x40 | (lun >> 8 & 0x3f)), uint8_t(lun & 0xff), 0, 0, 0, 0, 0, 0};
}

// A REPORT LUNS answer: LUN LIST LENGTH (big-endian, bytes 0-3; by default 8 per entry), 4
// reserved bytes, the entries, then `tail` (bytes of an entry cut short).
std::vector<uint8_t> lun_list(std::initializer_list<LunEntry> entries,
                              std::optional<uint32_t> list_length = {},
                              std::initializer_list<uint8_t> tail = {}) {
    // The default counts whole entries and leaves `tail` out. A given length is written as it
    // stands, so a case can make the header disagree with the bytes that follow.
    const uint32_t length = list_length ? *list_length : uint32_t(8 * entries.size());
    std::vector<uint8_t> b = {uint8_t(length >> 24),
                              uint8_t(length >> 16),
                              uint8_t(length >> 8),
                              uint8_t(length),
                              0,
                              0,
                              0,
                              0};
    for (const LunEntry& e : entries) b.insert(b.end(), e.begin(), e.end());
    // The tail isn't padded to 8 bytes, so the data can end inside an entry.
    b.insert(b.end(), tail);
    return b;
}

TEST(IscsiLuns, ReportLunsGivesSingleLevelLunsUpTo255InOrder) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        std::vector<unsigned> luns;
    };
    // The list ends at the stated length or at the data's end, whichever comes first, and a
    // partial entry is dropped. With length 24, the data holds 16 bytes of entries and 4 of tail:
    // LUNs 7 and 9 count, and the cut entry's 0Bh must not appear as LUN 11. Length 12 covers one
    // entry and half of the next, so only 7 is left. Length 0xffffffff plus the 8-byte header
    // would wrap to 7 in 32 bits.
    const Case cases[] = {
        {"peripheral",
         lun_list({peripheral(0, 0), peripheral(0, 1), peripheral(0, 255)}),
         {0, 1, 255}},
        {"flat", lun_list({flat(0), flat(7), flat(255)}), {0, 7, 255}},
        {"flat above 255 left out", lun_list({flat(256), flat(3), flat(0x3fff)}), {3}},
        {"bus 1 and bus 63 left out",
         lun_list({peripheral(1, 2), peripheral(0, 4), peripheral(63, 5)}),
         {4}},
        {"multi-level left out",
         lun_list({{0x00, 0x01, 0x00, 0x02, 0, 0, 0, 0},
                   {0x40, 0x06, 0, 0, 0, 0, 0, 0x01},
                   peripheral(0, 9)}),
         {9}},
        {"logical unit and extended methods left out",
         lun_list({{0x80, 0x01, 0, 0, 0, 0, 0, 0}, {0xc0, 0x02, 0, 0, 0, 0, 0, 0}, flat(8)}),
         {8}},
        {"unsorted, repeated, both methods",
         lun_list({peripheral(0, 3), peripheral(0, 1), flat(3), flat(1), peripheral(0, 2),
                   peripheral(0, 3)}),
         {1, 2, 3}},
        {"length past the data: whole entries only",
         lun_list({peripheral(0, 7), peripheral(0, 9)}, 24, {0x00, 0x0b, 0, 0}),
         {7, 9}},
        {"length 0xffffffff", lun_list({peripheral(0, 4)}, 0xffffffff), {4}},
        {"length shorter than the data: its entries only",
         lun_list({peripheral(0, 7), peripheral(0, 9)}, 8),
         {7}},
        {"length not a multiple of 8", lun_list({peripheral(0, 7), peripheral(0, 9)}, 12), {7}},
        {"an empty list", lun_list({}), {}},
        {"length 0 before entries", lun_list({peripheral(0, 7)}, 0), {}},
        {"only the header's first half", {0, 0, 0, 8}, {}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whole vectors are compared, so the result must be ascending and free of repeats even
        // where the target's list is neither.
        EXPECT_EQ(decode_report_luns(c.data), c.luns);
    }
}

// A Block Limits page: page code B0h (byte 1), PAGE LENGTH (bytes 2-3, 3Ch as SBC-3 writes it),
// MAXIMUM TRANSFER LENGTH in blocks (bytes 8-11), `size` bytes in all.
std::vector<uint8_t> block_limits(uint32_t max_transfer, size_t size = 64, unsigned code = 0xb0,
                                  unsigned page_length = 0x3c) {
    std::vector<uint8_t> b(size, 0);
    const uint8_t fields[12] = {0,
                                uint8_t(code),
                                uint8_t(page_length >> 8),
                                uint8_t(page_length),
                                0,
                                0,
                                0,
                                0,
                                uint8_t(max_transfer >> 24),
                                uint8_t(max_transfer >> 16),
                                uint8_t(max_transfer >> 8),
                                uint8_t(max_transfer)};
    // Stopping at `size` lets a page end inside the transfer length: 11 bytes lack its last byte,
    // while 12 bytes hold just enough.
    for (size_t i = 0; i < size && i < sizeof fields; ++i) b[i] = fields[i];
    return b;
}

// The answer 0 stands both for a page that sets no limit and for one that can't be used, so a
// caller can't tell the two apart.
TEST(IscsiLuns, BlockLimitsGiveMaximumTransferLengthTimesTheBlockLength) {
    struct Case {
        const char* what;
        std::vector<uint8_t> page;
        uint32_t block_length;
        uint32_t bytes;
    };
    // The product needs more than 32 bits. 0x7fffff x 512 is 4294966784 and still fits; one block
    // more makes 2^32, which would wrap to 0 and read as no limit, so it is clamped to UINT32_MAX.
    // PAGE LENGTH counts the bytes after byte 3: 8 reaches byte 11, the end of the field, and 7
    // stops one byte short, so the page is refused though its data is there.
    const Case cases[] = {
        {"128 blocks of 512", block_limits(128), 512, 65536},
        {"0x100 blocks of 4096", block_limits(0x100), 4096, 1048576},
        {"the field ending the data", block_limits(0x20, 12, 0xb0, 8), 512, 16384},
        {"0x7fffff blocks of 512: 2^32 - 512", block_limits(0x7fffff), 512, 4294966784u},
        {"0xffffffff blocks of 1", block_limits(0xffffffff), 1, UINT32_MAX},
        {"0x800000 blocks of 512: 2^32, clamped", block_limits(0x800000), 512, UINT32_MAX},
        {"0xffffffff blocks of 4096, clamped", block_limits(0xffffffff), 4096, UINT32_MAX},
        {"no limit given", block_limits(0), 512, 0},
        {"block length 0", block_limits(128), 0, 0},
        {"page code 0", block_limits(128, 64, 0x00), 512, 0},
        {"page code B1h", block_limits(128, 64, 0xb1), 512, 0},
        {"11 bytes", block_limits(128, 11), 512, 0},
        {"page length 7", block_limits(128, 64, 0xb0, 7), 512, 0},
        {"nothing", {}, 512, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(block_limits_transfer_length(c.page, c.block_length), c.bytes);
    }
}

// A SCSI Response's residual as libiscsi keeps it in the task: only an underflow's count is
// taken from the length; an overflow (more than the task asked for is never received) and
// no residual leave all of it.
TEST(IscsiLuns, AnUnderflowResidualIsTakenFromTheLength) {
    struct Case {
        const char* what;
        scsi_residual status;
        uint64_t residual;
        uint32_t expected;
        uint32_t moved;
    };
    const Case cases[] = {
        {"underflow of 100 of 512", SCSI_RESIDUAL_UNDERFLOW, 100, 512, 412},
        {"underflow of 1 of 4096", SCSI_RESIDUAL_UNDERFLOW, 1, 4096, 4095},
        {"underflow of all", SCSI_RESIDUAL_UNDERFLOW, 512, 512, 0},
        {"underflow past the length", SCSI_RESIDUAL_UNDERFLOW, 513, 512, 0},
        {"underflow past 32 bits", SCSI_RESIDUAL_UNDERFLOW, uint64_t(1) << 32, 512, 0},
        {"overflow of 100", SCSI_RESIDUAL_OVERFLOW, 100, 512, 512},
        {"no residual, a count left over", SCSI_RESIDUAL_NO_RESIDUAL, 100, 512, 512},
        {"no residual", SCSI_RESIDUAL_NO_RESIDUAL, 0, 512, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bytes_moved(c.expected, c.status, c.residual), c.moved);
    }
}

} // namespace
