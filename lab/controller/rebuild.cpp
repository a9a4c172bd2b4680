// The rebuild: its start, its steps, its end, its file, and what rbstat reports of it.
#include "controller/rebuild.h"

#include "controller/raid.h"
#include "controller/store.h"

#include <cstdio>
#include <vector>

namespace {

constexpr uint8_t RBLD_RUNNING = 0x01; // ENQ rbld_state while a rebuild runs

// The first redundant drive the device belongs to that can be rebuilt (not offline).
const SystemDrive* rebuildable_drive(const ControllerModel& m, unsigned channel, unsigned target,
                                     unsigned* number) {
    for (unsigned i = 0; i < drive_count(m); ++i) {
        const SystemDrive& d = m.drives[i];
        if (drive_uses(d, channel, target) && redundant_level(d.raid_level) &&
            d.state != SD_OFFLINE) {
            if (number != nullptr) *number = i;
            return &d;
        }
    }
    return nullptr;
}

void write_rebuild(LabContext& ctx, const Controller& ctl) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%u %u %u\n", ctl.rebuild.channel,
                                ctl.rebuild.target, ctl.rebuild.step);
    // On stable storage like the store beside it, whose REBUILD state it goes with.
    if (LabError failure =
            ctx.dir.write_file(rebuild_name(ctl.adapter),
                               Bytes(reinterpret_cast<const uint8_t*>(text), size_t(n)), true))
        ctx.notes.add(failure.message);
}

void remove_rebuild(LabContext& ctx, const Controller& ctl) {
    if (LabError failure = ctx.dir.remove_file(rebuild_name(ctl.adapter)))
        ctx.notes.add(failure.message);
}

// The rebuild ends: the device is online again when it `finished`.
void end_rebuild(LabContext& ctx, Controller& ctl, bool finished) {
    ControllerModel& m = ctl.model;
    const Rebuild r = ctl.rebuild;
    ctl.rebuild = Rebuild{};
    if (finished) set_rebuilt_state(m, r.channel, r.target, PD_ONLINE);
    m.rbld_state = 0;
    m.stby_rbld = 0;
    ++m.event_change;
    save_controller(ctx, ctl);
    remove_rebuild(ctx, ctl);
}

} // namespace

std::string rebuild_name(unsigned adapter) {
    return CTL_STORE_PREFIX + std::to_string(adapter) + ".rebuild";
}

bool controller_rebuild(const LabDirectory& dir, unsigned adapter, unsigned* channel,
                        unsigned* target, unsigned* step) {
    std::vector<uint8_t> bytes;
    bool more = false;
    if (dir.read_file(rebuild_name(adapter), 63, &bytes, &more) || more) return false;
    const std::string text(bytes.begin(), bytes.end());
    char end = 0;
    return !text.empty() &&
           std::sscanf(text.c_str(), "%u %u %u%c", channel, target, step, &end) == 4 &&
           end == '\n' && *channel < CTL_MAX_CHANNELS && *target < CTL_MAX_TARGETS &&
           *step < CONTROLLER_REBUILD_STEPS;
}

void read_rebuild(LabContext& ctx, Controller& ctl) {
    unsigned channel = 0, target = 0, step = 0;
    if (!controller_rebuild(ctx.dir, ctl.adapter, &channel, &target, &step)) {
        if (ctx.dir.exists(rebuild_name(ctl.adapter))) remove_rebuild(ctx, ctl); // names nothing
        return;
    }
    if (model_device(ctl.model, channel, target) != nullptr &&
        device_state(ctl.model, channel, target) == PD_REBUILD && step < CONTROLLER_REBUILD_STEPS) {
        ctl.rebuild = Rebuild{true, channel, target, step};
        return;
    }
    remove_rebuild(ctx, ctl); // it names no rebuild the model shows
}

void check_rebuild(LabContext& ctx, Controller& ctl) {
    if (ctl.rebuild.running &&
        device_state(ctl.model, ctl.rebuild.channel, ctl.rebuild.target) != PD_REBUILD)
        end_rebuild(ctx, ctl, false);
}

void step_rebuild(LabContext& ctx, Controller& ctl) {
    check_rebuild(ctx, ctl);
    if (!ctl.rebuild.running) return;
    if (++ctl.rebuild.step >= CONTROLLER_REBUILD_STEPS) {
        end_rebuild(ctx, ctl, true);
        return;
    }
    write_rebuild(ctx, ctl);
}

bool rebuild_refused(const Controller& ctl, unsigned channel, unsigned target, Sense* refusal) {
    if (ctl.rebuild.running) {
        *refusal = SENSE_COMMAND_SEQUENCE_ERROR;
        return true;
    }
    const PhysicalDevice* d = model_device(ctl.model, channel, target);
    if (d == nullptr || !d->present || d->type != DEVICE_TYPE_DISK ||
        (d->state != PD_DEAD && d->state != PD_STANDBY) ||
        rebuildable_drive(ctl.model, channel, target, nullptr) == nullptr) {
        *refusal = SENSE_INVALID_FIELD_IN_CDB;
        return true;
    }
    return false;
}

void set_rebuilt_state(ControllerModel& m, unsigned channel, unsigned target, uint8_t state) {
    PhysicalDevice& d = m.devices[channel][target];
    d.state = state;
    d.death = 0;
    update_drive_states(m, channel, target);
}

bool start_rebuild(LabContext& ctx, Controller& ctl, unsigned channel, unsigned target) {
    ControllerModel& m = ctl.model;
    const ControllerModel before = m;
    set_rebuilt_state(m, channel, target, PD_REBUILD);
    m.rbld_state = RBLD_RUNNING;
    m.stby_rbld = uint8_t(channel << 4 | target);
    ++m.event_change;
    if (!save_controller(ctx, ctl)) {
        m = before;
        return false;
    }
    ctl.rebuild = Rebuild{true, channel, target, 0};
    write_rebuild(ctx, ctl);
    return true;
}

void rebuild_status(const Controller& ctl, MutableBytes out) {
    const Rebuild& r = ctl.rebuild;
    unsigned number = 0;
    const SystemDrive* d =
        r.running ? rebuildable_drive(ctl.model, r.channel, r.target, &number) : nullptr;
    if (d == nullptr) return;
    const uint64_t size = usable_blocks(*d);
    put_le32(out, 0, number);
    put_le32(out, 4, uint32_t(size));
    put_le32(out, 8,
             uint32_t(size * (CONTROLLER_REBUILD_STEPS - r.step) / CONTROLLER_REBUILD_STEPS));
}
