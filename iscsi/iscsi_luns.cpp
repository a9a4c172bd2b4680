// The REPORT LUNS list, the Block Limits page, a response's sense segment and residual.
#include "iscsi_luns.h"

#include <algorithm>

namespace {

// Turns big-endian SCSI answers into plain numbers, without touching a connection. Lengths the
// target states are checked against or clipped to the bytes that came, and a residual to the
// length asked for. The functions share no state and can be called in any order.
constexpr size_t LUN_LIST_HEADER = 8;
constexpr size_t LUN_ENTRY = 8;
constexpr unsigned ADDRESS_METHOD_PERIPHERAL = 0;
constexpr unsigned ADDRESS_METHOD_FLAT = 1;

constexpr unsigned BLOCK_LIMITS_PAGE = 0xb0;
constexpr size_t BLOCK_LIMITS_MAX_TRANSFER = 8; // u32, in blocks
constexpr size_t BLOCK_LIMITS_MIN_LENGTH = 12;

} // namespace

std::vector<unsigned> decode_report_luns(Bytes data) {
    std::vector<unsigned> luns;
    const uint32_t list_length = get_be32(data, 0);
    // A partial last entry is skipped too: 20 bytes of data with a stated length of 16 give one
    // entry, not two.
    const size_t end = std::min(data.size(), LUN_LIST_HEADER + size_t(list_length));
    for (size_t off = LUN_LIST_HEADER; off + LUN_ENTRY <= end; off += LUN_ENTRY) {
        bool single_level = true;
        for (size_t i = 2; i < LUN_ENTRY; ++i) single_level = single_level && data[off + i] == 0;
        const unsigned method = data[off] >> 6;
        const unsigned high = data[off] & 0x3f, low = data[off + 1];
        unsigned lun = 0;
        // Bytes 00 05 and 40 05 both mean LUN 5; 41 05 means 261, which the limit below drops.
        if (method == ADDRESS_METHOD_PERIPHERAL && high == 0)
            lun = low; // bus 0
        else if (method == ADDRESS_METHOD_FLAT)
            lun = high << 8 | low;
        else
            continue;
        if (single_level && lun <= MAX_RECORD_LUN) luns.push_back(lun);
    }
    std::sort(luns.begin(), luns.end());
    // Needs the sort, as unique drops adjacent repeats only.
    luns.erase(std::unique(luns.begin(), luns.end()), luns.end());
    return luns;
}

uint32_t block_limits_transfer_length(Bytes page, uint32_t block_length) {
    if (get_u8(page, 1) != BLOCK_LIMITS_PAGE || page.size() < BLOCK_LIMITS_MAX_TRANSFER + 4 ||
        size_t(get_be16(page, 2)) + 4 < BLOCK_LIMITS_MIN_LENGTH)
        return 0;
    // In 64 bits, since 0x800000 blocks of 512 bytes would wrap to 0 in 32.
    const uint64_t bytes = uint64_t(get_be32(page, BLOCK_LIMITS_MAX_TRANSFER)) * block_length;
    return bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
}

size_t read_sense_segment(Bytes segment, MutableBytes sense) {
    if (segment.size() < 2) return 0;
    const size_t length =
        std::min({size_t(get_be16(segment, 0)), segment.size() - 2, sense.size()});
    std::copy_n(segment.begin() + 2, length, sense.begin());
    return length;
}

uint32_t bytes_moved(uint32_t expected, scsi_residual status, uint64_t residual) {
    if (status != SCSI_RESIDUAL_UNDERFLOW) return expected;
    // Compared before narrowing: of 512 expected, a residual of 112 leaves 400, and 600 leaves 0.
    return residual >= expected ? 0 : expected - uint32_t(residual);
}
