// The controller's record parsers and the store's restorers, on any bytes: the first byte
// chooses the reader, the rest is the record. A record the reader takes goes back out
// through every record builder and the model's text.
#include "controller/model_text.h"
#include "controller/records.h"
#include "fuzz_harness.h"

#include <cstdio>
#include <vector>

namespace {

// The write records' parsers, then the store's restorers; a seed's first byte is its place.
using Reader = Refusal (*)(Bytes, ControllerModel*);
constexpr Reader READERS[] = {
    parse_full_config, parse_config_5x7,    parse_config2, parse_lun_map,        parse_label,
    parse_lcd_text,    restore_full_config, restore_enq,   restore_enq3,         restore_err,
    restore_pds,       restore_sds,         restore_mss,   restore_inquiry_store};

FILE* null_output() {
    static FILE* out = std::fopen("/dev/null", "w");
    return out;
}

// Every record built from `m`, into a buffer as large as the largest.
void build_everything(const ControllerModel& m) {
    std::vector<uint8_t> out(FULL_CONFIG_6x16_BYTES + INQUIRY_STORE_BYTES);
    const MutableBytes o(out);
    for (const Grid g : {GRID_6x16, GRID_5x16, GRID_5x7}) {
        build_full_config(m, g, o);
        build_device_grid(m, g, o);
        build_eci(m, g, o);
        build_err(m, g, o);
        build_pds(m, g, o);
    }
    build_config_5x7(m, o);
    build_system_drives(m, o);
    for (unsigned d = 0; d < 9; ++d) build_system_drive_entry(m, d, o);
    build_label(m, o);
    build_config2(m, o);
    build_enq(m, o);
    build_enq3(m, o);
    build_sds(m, o);
    build_sdi(m, o);
    build_mss(m, o);
    build_lun_map(m, o);
    build_lcd(m, o);
    build_inquiry_store(m, o);
    if (FILE* f = null_output()) print_controller_model(f, m);
}

std::string with_reader(size_t reader, const std::vector<uint8_t>& record) {
    return seed_after(uint8_t(reader), record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t reader = data[0] % std::size(READERS);
    const Bytes record(data + 1, size - 1);
    ControllerModel m = default_controller_model(CTL_MAX_CHANNELS, CTL_MAX_TARGETS);
    if (READERS[reader](record, &m)) return 0;
    build_everything(m);
    return 0;
}

// The records of the default model, each for the reader that takes it.
std::vector<std::string> fuzz_seeds() {
    const ControllerModel m = default_controller_model(CTL_MAX_CHANNELS, CTL_MAX_TARGETS);
    auto built = [&](size_t size, auto build) {
        std::vector<uint8_t> r(size);
        build(MutableBytes(r));
        return r;
    };
    const auto full6 =
        built(FULL_CONFIG_6x16_BYTES, [&](MutableBytes o) { build_full_config(m, GRID_6x16, o); });
    const auto full5 =
        built(FULL_CONFIG_5x16_BYTES, [&](MutableBytes o) { build_full_config(m, GRID_5x16, o); });
    const auto cfg57 = built(CONFIG_5x7_BYTES, [&](MutableBytes o) { build_config_5x7(m, o); });
    return {
        with_reader(0, full6),
        with_reader(0, full5),
        with_reader(1, cfg57),
        with_reader(2, built(CONFIG2_BYTES, [&](MutableBytes o) { build_config2(m, o); })),
        with_reader(3, built(LUN_MAP_BYTES, [&](MutableBytes o) { build_lun_map(m, o); })),
        with_reader(4, built(LABEL_BYTES, [&](MutableBytes o) { build_label(m, o); })),
        with_reader(5, built(LCD_READ_BYTES, [&](MutableBytes o) { build_lcd(m, o); })),
        with_reader(6, full6),
        with_reader(7, built(ENQ_BYTES, [&](MutableBytes o) { build_enq(m, o); })),
        with_reader(8, built(ENQ3_BYTES, [&](MutableBytes o) { build_enq3(m, o); })),
        with_reader(9, built(ERR_6x16_BYTES, [&](MutableBytes o) { build_err(m, GRID_6x16, o); })),
        with_reader(10, built(PDS_6x16_BYTES, [&](MutableBytes o) { build_pds(m, GRID_6x16, o); })),
        with_reader(11, built(SDS_BYTES, [&](MutableBytes o) { build_sds(m, o); })),
        with_reader(12, built(MSS_BYTES, [&](MutableBytes o) { build_mss(m, o); })),
        with_reader(13,
                    built(INQUIRY_STORE_BYTES, [&](MutableBytes o) { build_inquiry_store(m, o); })),
    };
}
