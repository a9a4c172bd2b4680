// quskdump's seeds: every record the lab's controller returns, built from its default model
// by the lab's own record builders (kept apart from the decoders, whose byte readers are
// their own).
#include "controller/records.h"
#include "fuzz_harness.h"

#include <string>
#include <vector>

namespace {

constexpr uint8_t RAW = 0x80; // the harness's -r bit; entry 0 chooses by size

} // namespace

// Each record for the decoder chosen by size, without and with -r.
std::vector<std::string> fuzz_seeds() {
    const ControllerModel m = default_controller_model(CTL_MAX_CHANNELS, CTL_MAX_TARGETS);
    std::vector<std::string> seeds;
    auto add = [&](size_t size, auto build) {
        std::vector<uint8_t> r(size);
        build(MutableBytes(r));
        for (const uint8_t mode : {uint8_t(0), uint8_t(RAW)}) seeds.push_back(seed_after(mode, r));
    };
    for (const Grid g : {GRID_6x16, GRID_5x16, GRID_5x7}) {
        add(full_config_size(g), [&](MutableBytes o) { build_full_config(m, g, o); });
        add(eci_size(g), [&](MutableBytes o) { build_eci(m, g, o); });
        add(err_size(g), [&](MutableBytes o) { build_err(m, g, o); });
        add(pds_size(g), [&](MutableBytes o) { build_pds(m, g, o); });
    }
    add(CONFIG_5x7_BYTES, [&](MutableBytes o) { build_config_5x7(m, o); });
    add(CONFIG2_BYTES, [&](MutableBytes o) { build_config2(m, o); });
    add(ENQ_BYTES, [&](MutableBytes o) { build_enq(m, o); });
    add(ENQ3_BYTES, [&](MutableBytes o) { build_enq3(m, o); });
    add(SDS_BYTES, [&](MutableBytes o) { build_sds(m, o); });
    add(SDI_BYTES, [&](MutableBytes o) { build_sdi(m, o); });
    add(MSS_BYTES, [&](MutableBytes o) { build_mss(m, o); });
    add(LUN_MAP_BYTES, [&](MutableBytes o) { build_lun_map(m, o); });
    add(LCD_READ_BYTES, [&](MutableBytes o) { build_lcd(m, o); });
    // An environmental status record: one page header, an enclosure page (by option).
    seeds.push_back(seed_bytes({18, 0x00, 0x00, 0x00, 0x08, 0x01, 0x02, 0x00, 0x04}));
    return seeds;
}
