// The controller's store on any bytes: its records as restore_store reads them (the first
// byte chooses this version's store or an earlier version's, and a grid), and a store the
// reading takes, written back, must read back to the same records.
#include "controller/model_text.h"
#include "controller/store.h"
#include "fuzz_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr Grid GRIDS[] = {GRID_6x16, GRID_5x16, GRID_5x7};

StoreRecords records_of(Bytes bytes) {
    StoreRecords r;
    size_t at = 0;
    for (size_t i = 0; i < CTL_STORE_RECORD_COUNT; ++i) {
        r.record[i] = bytes.subspan(at, CTL_STORE_RECORDS[i].bytes);
        at += CTL_STORE_RECORDS[i].bytes;
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The records, zero-filled past the input.
    std::vector<uint8_t> stored(CTL_STORE_RECORD_BYTES);
    std::memcpy(stored.data(), data + 1, std::min(size - 1, stored.size()));
    const Grid grid = GRIDS[data[0] % std::size(GRIDS)];
    const bool earlier = (data[0] & 0x80) != 0;
    ControllerModel model;
    if (restore_store(records_of(stored), grid.channels, grid.targets, earlier, "model", &model))
        return 0;
    static FILE* null = std::fopen("/dev/null", "w");
    if (null != nullptr) print_controller_model(null, model);
    // What the store took, written again, reads back as the same records.
    std::vector<uint8_t> again(CTL_STORE_RECORD_BYTES);
    build_store_records(stored_model(model), again);
    ControllerModel reread;
    if (restore_store(records_of(again), grid.channels, grid.targets, false, "model", &reread))
        std::abort();
    std::vector<uint8_t> third(CTL_STORE_RECORD_BYTES);
    build_store_records(stored_model(reread), third);
    if (third != again) std::abort();
    return 0;
}

// The default model's store in each grid, as the lab writes it.
std::vector<std::string> fuzz_seeds() {
    std::vector<std::string> seeds;
    for (size_t g = 0; g < std::size(GRIDS); ++g) {
        const ControllerModel m = default_controller_model(GRIDS[g].channels, GRIDS[g].targets);
        std::vector<uint8_t> r(CTL_STORE_RECORD_BYTES);
        build_store_records(stored_model(m), r);
        seeds.push_back(seed_after(uint8_t(g), r));
    }
    return seeds;
}
