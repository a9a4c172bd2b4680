// Counting a system drive's reads and writes in the model.
#include "controller/statistics.h"

#include "controller/raid.h"

#include <algorithm>

namespace {

uint32_t add32(uint32_t a, uint64_t b) {
    return uint32_t(a + b); // the counters wrap, as 32-bit counters do
}

uint8_t add8(uint8_t a) {
    return a == 0xFF ? a : uint8_t(a + 1); // the error counters stop at FFh
}

// The device at channel:target; nullptr outside the grid.
PhysicalDevice* grid_device(ControllerModel& m, unsigned channel, unsigned target) {
    return model_device(m, channel, target) != nullptr ? &m.devices[channel][target] : nullptr;
}

} // namespace

void count_drive_io(LabContext& ctx, Controller& ctl, const Device& drive, const DiskIo& io) {
    if (!io.done) return;
    ControllerModel& m = ctl.model;
    if (drive.drive >= drive_count(m)) return; // a drive the controller's model does not have
    const uint64_t secs = (uint64_t(io.moved) + LAB_BLOCK_SIZE - 1) / LAB_BLOCK_SIZE;
    if (secs == 0 && !io.medium) return;
    SystemDrive& d = m.drives[drive.drive];
    if (io.write) {
        d.writes = add32(d.writes, 1);
        d.write_secs = add32(d.write_secs, secs);
    } else {
        d.reads = add32(d.reads, 1);
        d.read_secs = add32(d.read_secs, secs);
    }

    // the members' shares, span row by span row
    MemberShares shares;
    uint64_t row_start = 0;
    const uint64_t first = io.lba, end = uint64_t(io.lba) + secs;
    bool counted_error = false;
    for (unsigned s = 0; s < span_count(d.member[0]) && member_count(d) > 0; ++s) {
        const uint64_t row_end = row_start + span_row_blocks(d, s);
        const uint64_t from = std::max(first, row_start), to = std::min(end, row_end);
        if (from < to) spread_sectors(m, d, s, from - row_start, to - from, io.write, &shares);
        unsigned channel = 0, target = 0;
        if (io.medium && !counted_error && io.bad >= row_start && io.bad < row_end &&
            block_holder(m, d, s, io.bad - row_start, io.write, &channel, &target)) {
            if (PhysicalDevice* p = grid_device(m, channel, target)) {
                p->hard = add8(p->hard);
                p->errcnt = add8(p->errcnt);
                counted_error = true;
            }
        }
        row_start = row_end;
    }
    for (size_t i = 0; i < shares.count; ++i) {
        PhysicalDevice* p = grid_device(m, shares.share[i].channel, shares.share[i].target);
        if (p == nullptr) continue;
        if (io.write) {
            p->wts = add32(p->wts, 1);
            p->wtsecs = add32(p->wtsecs, shares.share[i].secs);
        } else {
            p->rds = add32(p->rds, 1);
            p->rdsecs = add32(p->rdsecs, shares.share[i].secs);
        }
    }
    ctl.counts_pending = true;
    if (counted_error) save_controller(ctx, ctl); // an error count is written through at once
}
