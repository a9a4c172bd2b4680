// What the iSCSI backend reads from outside: QUSK_ISCSI's URL list (first byte 0), a
// target's answers, REPORT LUNS and the Block Limits page (first byte 1), and a SCSI
// Response's sense segment with the task's residual (first byte 2: the expected length, 4
// bytes, an underflow flag, the residual, 8 bytes, then the segment), on any bytes.
#include "bytes.h"
#include "fuzz_harness.h"
#include "iscsi_luns.h"
#include "iscsi_url.h"
#include "scsi_answer.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr size_t RESPONSE_HEAD = 4 + 1 + 8; // expected length, underflow flag, residual
// The room the session gives the sense (its ISCSI_SENSE_SIZE; its header and the lab's
// both name the SCSI status bytes).
constexpr size_t SENSE_ROOM = 255;

// A response seed: the residual fields, then the data segment of the lab's fixed-format
// sense for `sense` (its 2-byte length, as a target sends it).
std::string response_seed(uint32_t expected, bool underflow, uint64_t residual, Sense sense) {
    uint8_t fixed[FIXED_SENSE_BYTES] = {};
    fixed_sense(sense, fixed);
    std::vector<uint8_t> rest(RESPONSE_HEAD + 2 + sizeof fixed);
    put_be32(rest, 0, expected);
    put_u8(rest, 4, underflow ? 1 : 0);
    put_be32(rest, 5, uint32_t(residual >> 32));
    put_be32(rest, 9, uint32_t(residual));
    put_be16(rest, RESPONSE_HEAD, sizeof fixed);
    std::copy_n(fixed, sizeof fixed, rest.begin() + RESPONSE_HEAD + 2);
    return seed_after(2, rest);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Bytes rest(data + 1, size - 1);
    if (data[0] == 0) {
        std::vector<IscsiTarget> targets;
        std::string why;
        const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
        if (parse_target_list(text, &targets, &why) &&
            (targets.empty() || targets.size() > MAX_ISCSI_TARGETS))
            __builtin_trap(); // a list it accepts holds 1 to MAX_ISCSI_TARGETS targets
        for (const IscsiTarget& t : targets)
            if (t.portal.empty() || t.name.empty() ||
                t.user.find_first_of("%:") != std::string::npos)
                __builtin_trap();
    } else if (data[0] == 2) {
        if (rest.size() < RESPONSE_HEAD) return 0;
        const uint32_t expected = get_be32(rest, 0);
        const uint64_t residual = uint64_t(get_be32(rest, 5)) << 32 | get_be32(rest, 9);
        const scsi_residual status =
            get_u8(rest, 4) != 0 ? SCSI_RESIDUAL_UNDERFLOW : SCSI_RESIDUAL_NO_RESIDUAL;
        if (bytes_moved(expected, status, residual) > expected)
            __builtin_trap(); // a task never moved more than it asked for
        const Bytes segment = rest.subspan(RESPONSE_HEAD);
        uint8_t sense[SENSE_ROOM];
        const size_t n = read_sense_segment(segment, sense);
        if (n > sizeof sense || (n > 0 && (segment.size() < 2 + n || get_be16(segment, 0) < n ||
                                           std::memcmp(sense, segment.data() + 2, n) != 0)))
            __builtin_trap(); // the sense bytes are the segment's, within both bounds
    } else {
        unsigned last = 0;
        bool first = true;
        for (const unsigned lun : decode_report_luns(rest)) {
            if (lun > MAX_RECORD_LUN || (!first && lun <= last)) __builtin_trap();
            last = lun;
            first = false;
        }
        (void)block_limits_transfer_length(rest, 4096);
    }
    return 0;
}

std::vector<std::string> fuzz_seeds() {
    return {seed_after(0, {}) + "iscsi://127.0.0.1/iqn.2026-12.example:disks",
            seed_after(0, {}) +
                "iscsi://user@[::1]:3260/iqn.2026-12.example%3Adisks,iscsi://host:1/t",
            seed_after(0, {}) + "iscsi://u%s@h/t iscsi://h/t/1",
            seed_after(1, {0, 0, 0, 24, 0, 0, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0,
                           0, 1, 0, 0,  0, 0, 0, 0, 0x40, 0x02, 0, 0, 0, 0, 0, 0}),
            seed_after(1, {0, 0xb0, 0, 0x3c, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0}),
            response_seed(4096, true, 4096, SENSE_INVALID_FIELD_IN_CDB),
            response_seed(512, true, uint64_t(1) << 40, SENSE_POWER_ON_OR_RESET),
            response_seed(65536, false, 0, SENSE_INVALID_FIELD_IN_CDB)};
}
