// Counting the system drives' and their members' reads and writes in the model.
#include "controller/statistics.h"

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

void count_drive_io(Controller& ctl, unsigned number, bool write, uint64_t blocks) {
    ControllerModel& m = ctl.model;
    if (number >= drive_count(m) || blocks == 0) return;
    SystemDrive& d = m.drives[number];
    if (write) {
        d.writes = add32(d.writes, 1);
        d.write_secs = add32(d.write_secs, blocks);
    } else {
        d.reads = add32(d.reads, 1);
        d.read_secs = add32(d.read_secs, blocks);
    }
    ctl.counts_pending = true;
}

void count_member_io(Controller& ctl, unsigned channel, unsigned target, bool write,
                     uint64_t blocks) {
    PhysicalDevice* p = grid_device(ctl.model, channel, target);
    if (p == nullptr || blocks == 0) return;
    if (write) {
        p->wts = add32(p->wts, 1);
        p->wtsecs = add32(p->wtsecs, blocks);
    } else {
        p->rds = add32(p->rds, 1);
        p->rdsecs = add32(p->rdsecs, blocks);
    }
    ctl.counts_pending = true;
}

void count_member_error(LabContext& ctx, Controller& ctl, unsigned channel, unsigned target) {
    PhysicalDevice* p = grid_device(ctl.model, channel, target);
    if (p == nullptr) return;
    p->hard = add8(p->hard);
    p->errcnt = add8(p->errcnt);
    save_controller(ctx, ctl); // an error count is written through at once
}
