// What the iSCSI backend reads from outside: QUSK_ISCSI's URL list (first byte 0) and a
// target's answers, REPORT LUNS and the Block Limits page (first byte 1), on any bytes.
#include "fuzz_harness.h"
#include "iscsi_luns.h"
#include "iscsi_url.h"

#include <string_view>
#include <vector>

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
            if (t.portal.empty() || t.name.empty() || t.user.find('%') != std::string::npos)
                __builtin_trap();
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
            seed_after(1, {0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                           0, 0, 0x40, 0x02, 0, 0, 0, 0, 0, 0}),
            seed_after(1, {0, 0xb0, 0, 0x3c, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0})};
}
