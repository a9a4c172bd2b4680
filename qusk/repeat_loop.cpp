// The repeat loop: the fill pattern, the passes with their stepping and random LBAs,
// random sizes and pauses, the LBA and time stamps of written blocks, the read-back check,
// and the controller-parameters checksum of -recalc.
#include "qusk.h"

#include <algorithm>

namespace {

constexpr size_t LBA_FIELD = 2;         // CDB bytes 2..5 of a 10-byte read or write
constexpr size_t WRAPPED_LBA_FIELD = 4; // CDB bytes 4..7 of the pass-through form
constexpr size_t COUNT_HIGH = 7;        // CDB byte 7, not in the pass-through form
constexpr size_t COUNT_LOW = 8;
constexpr size_t TIMESTAMP_OFFSET = 1; // the tick count starts at byte 1 of a block
constexpr size_t LBA_STAMP_SIZE = 4;

// The controller-parameters record: 31 words summed, then the checksum word chksum.
constexpr size_t CONFIG2_WORDS = 31;
constexpr size_t CONFIG2_CHKSUM = 62; // u16

uint32_t random_state = 1;

} // namespace

void fill_pattern(MutableBytes buffer) {
    if (!settings.pattern || !settings.writecmd) return;
    const size_t length =
        settings.trap ? size_t(*settings.trap) * QUSK_BLKSIZE : size_t(maxbuffersize);
    std::fill_n(buffer.begin(), std::min(length, buffer.size()), *settings.pattern);
}

void stamp_blocks(MutableBytes buffer) {
    if (!settings.writecmd) return;
    const size_t blocks = std::min<size_t>(settings.count, buffer.size() / QUSK_BLKSIZE);
    if (settings.lbastamp)
        for (size_t k = 0; k < blocks; ++k)
            put_le32(buffer, k * QUSK_BLKSIZE, settings.lba + uint32_t(k));
    if (settings.timestamp) {
        const uint32_t tick = tick_count();
        for (size_t k = 0; k < blocks; ++k)
            put_le32(buffer, k * QUSK_BLKSIZE + TIMESTAMP_OFFSET, tick);
    }
}

ReadCheck check_read_data(Bytes buffer, uint32_t count, uint8_t pattern, bool stamps,
                          uint32_t lba) {
    const size_t length = std::min<size_t>(size_t(count) * QUSK_BLKSIZE, buffer.size());
    for (size_t d = 0; d < length; ++d) {
        if (get_u8(buffer, d) == pattern) continue;
        const uint32_t block = uint32_t(d / QUSK_BLKSIZE);
        const size_t in_block = d % QUSK_BLKSIZE;
        if (stamps && in_block == 0) {
            const uint32_t expected = lba + block;
            const uint32_t found = get_le32(buffer, d);
            if (found != expected) {
                std::fprintf(stderr, "LBA stamp incorrect: expected: 0x%08X found: 0x%08X\n",
                             expected, found);
                return {2, block, uint32_t(d)};
            }
            d += LBA_STAMP_SIZE - 1; // the walk goes on after the stamp
        } else if (!(stamps && in_block < LBA_STAMP_SIZE)) {
            return {1, block, uint32_t(d)};
        }
    }
    return {};
}

void seed_random(uint32_t seed) {
    random_state = seed;
}

int32_t random_below(uint32_t n) {
    random_state = random_state * 214013u + 2531011u;
    const uint32_t r = random_state >> 16 & 0x7fff;
    // n taken as a signed number, the product in single precision, truncated.
    const float bound = float(int32_t(n));
    return int32_t(float(r) / 32768.0f * bound);
}

void store_lba(uint32_t value, MutableBytes cdb) {
    put_be32(cdb, settings.pt ? WRAPPED_LBA_FIELD : LBA_FIELD, value);
}

unsigned config2_checksum(Bytes record) {
    unsigned sum = 0;
    for (size_t i = 0; i < CONFIG2_WORDS; ++i) sum = (sum + get_le16(record, 2 * i)) & 0xffff;
    return sum;
}

void recalc_checksum(MutableBytes record) {
    const unsigned sum = config2_checksum(record);
    if (settings.debug != 0) {
        std::fprintf(stderr, "Old config2 checksum was %8.8X\n", get_le16(record, CONFIG2_CHKSUM));
        std::fprintf(stderr, "New config2 checksum is  %8.8X\n", sum);
    }
    put_le16(record, CONFIG2_CHKSUM, sum);
}

void run_loop(Request& request) {
    RunSettings& s = settings;
    ScsiPassThroughDirect& sptd = request.record.sptd;
    const MutableBytes cdb(sptd.Cdb);
    seed_random(s.seed.value_or(1));
    while (s.loopcount != 0) {
        --s.loopcount;
        send_request(request);

        if (s.readcmd && s.pattern && sptd.ScsiStatus == 0 && request.readoutput) {
            const ReadCheck check =
                check_read_data(request.buffer, s.count, *s.pattern, s.lbastamp, s.lba);
            if (check.result != 0) {
                const uint32_t lba = s.lba + check.block;
                error_exit(
                    format_message("Miscompare (%d) detected at LBA %ld (0x%08X) offset %d. Exit\n",
                                   check.result, long(lba), lba, int(check.offset)),
                    300);
            }
        }
        if ((s.readcmd || s.writecmd) && sptd.ScsiStatus != 0) {
            std::fprintf(stderr, "Nonzero status found at LBA 0x%08X (%ld).\n", s.lba, long(s.lba));
            break;
        }

        if (s.inc) {
            s.lba += *s.inc;
            store_lba(s.lba, cdb);
        }
        if (s.lbarandom) {
            s.lba = s.lbabase + uint32_t(random_below(s.lbarand));
            store_lba(s.lba, cdb);
        }
        if (s.sizerand) {
            s.count = uint32_t(random_below(*s.sizerand));
            // The pass-through form has its block count in byte 8 alone.
            if (!s.pt) cdb[COUNT_HIGH] = uint8_t(s.count >> 8 & 0xff);
            cdb[COUNT_LOW] = uint8_t(s.count & 0xff);
            s.txdatasize = s.count * QUSK_BLKSIZE;
            sptd.DataTransferLength = s.txdatasize;
        }
        if (s.sleep) pause_ms(*s.sleep);
        if (s.sleeprand) pause_ms(uint32_t(random_below(*s.sleeprand)));
    }
}
