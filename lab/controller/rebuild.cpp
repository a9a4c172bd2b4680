// The rebuild: its start, its steps over the device's extents, its end, its file, and what
// rbstat reports of it.
#include "controller/rebuild.h"

#include "controller/drive_data.h"
#include "controller/raid.h"
#include "controller/store.h"
#include "lab_description.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace {

// Rebuilds a disk of a redundant drive from the other members, a limited number of stripes a call,
// with its progress in ctl.rebuild and in a small text file. rebuild_refused holds the conditions,
// which start_rebuild does not test itself, so it is asked first. start_rebuild marks the device
// REBUILD, saves the model and then writes the file; step_rebuild moves `done` through the extents
// until end_rebuild clears the record, saves and removes the file. read_rebuild takes the file up
// again at load. The running record and the device's REBUILD state belong together, and
// check_rebuild ends a rebuild that has lost its state.
constexpr uint8_t RBLD_RUNNING = 0x01; // ENQ rbld_state while a rebuild runs

// The first redundant drive the device belongs to that can be rebuilt (not offline).
const SystemDrive* rebuildable_drive(const ControllerModel& m, unsigned channel, unsigned target,
                                     unsigned* number) {
    // The lowest-numbered drive that fits wins. `number` may be null when only the existence of
    // such a drive matters.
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
    // Three numbers of up to 10 digits, one of up to 20, three spaces and the newline come to 54
    // characters, so the text is not cut and n is its true length.
    char text[96];
    const int n = std::snprintf(text, sizeof text, "%u %u %" PRIu64 " %u\n", ctl.rebuild.channel,
                                ctl.rebuild.target, ctl.rebuild.done, ctl.rebuild.rate);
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
    // A copy, because the next line clears the record and the position is still needed.
    const Rebuild r = ctl.rebuild;
    ctl.rebuild = Rebuild{};
    if (finished) set_rebuilt_state(m, r.channel, r.target, PD_ONLINE);
    m.rbld_state = 0;
    m.stby_rbld = 0;
    ++m.event_change;
    // Saved before the file goes. After a finished rebuild, a file left behind then names a device
    // that is no longer in REBUILD, and read_rebuild drops it.
    save_controller(ctx, ctl);
    remove_rebuild(ctx, ctl);
}

// Rebuilds the blocks `block` to `block` + `count` - 1 of the extent from the other members.
// False when they cannot give them.
LabError rebuild_blocks(LabContext& ctx, Controller& ctl, const RebuildExtent& e, uint64_t block,
                        uint32_t count, bool* ok) {
    std::vector<uint8_t> data(size_t(count) * LAB_BLOCK_SIZE);
    if (LabError failure = member_due(ctx, ctl, e.drive, e.span, e.member, block, count,
                                      data.data(), ok))
        return failure;
    // No error is returned here: *ok alone tells step_rebuild that the members could not give the
    // data, and nothing has been written.
    if (!*ok) return {};
    return member_io(ctx, ctl, e.drive, e.span, e.member, block, count, data.data(), true, ok);
}

} // namespace

std::string rebuild_name(unsigned adapter) {
    return CTL_STORE_PREFIX + std::to_string(adapter) + ".rebuild";
}

bool controller_rebuild(const LabDirectory& dir, unsigned adapter, unsigned* channel,
                        unsigned* target, uint64_t* done, unsigned* rate) {
    std::vector<uint8_t> bytes;
    bool more = false;
    // One byte less than write_rebuild's buffer; a longer file is taken for no rebuild at all.
    if (dir.read_file(rebuild_name(adapter), 95, &bytes, &more) || more) return false;
    const std::string text(bytes.begin(), bytes.end());
    char end = 0;
    unsigned long long blocks = 0;
    *rate = 0;
    // The final %c has to catch the newline, which shows that the line is whole: "1 4 2048 16"
    // without it converts four items, not five, and fails the second form too.
    if (!text.empty() &&
        std::sscanf(text.c_str(), "%u %u %llu %u%c", channel, target, &blocks, rate, &end) == 5 &&
        end == '\n') {
        *done = blocks;
    } else if (std::sscanf(text.c_str(), "%u %u %llu%c", channel, target, &blocks, &end) == 4 &&
               end == '\n') {
        *done = 0; // an earlier version's file counts commands, not blocks: start again
    } else {
        return false;
    }
    // The position later indexes the device array, so it must lie inside it. The outputs may be
    // set even when the answer is false.
    return *channel < CTL_MAX_CHANNELS && *target < CTL_MAX_TARGETS;
}

void read_rebuild(LabContext& ctx, Controller& ctl) {
    unsigned channel = 0, target = 0, rate = 0;
    uint64_t done = 0;
    if (!controller_rebuild(ctx.dir, ctl.adapter, &channel, &target, &done, &rate)) {
        if (ctx.dir.exists(rebuild_name(ctl.adapter))) remove_rebuild(ctx, ctl); // names nothing
        return;
    }
    if (model_device(ctl.model, channel, target) != nullptr &&
        device_state(ctl.model, channel, target) == PD_REBUILD) {
        const uint64_t total = rebuild_total(ctl.model, channel, target);
        // `done` is held to the total, since the drives may give the device fewer blocks than when
        // the file was written.
        ctl.rebuild = Rebuild{true, channel, target, std::min(done, total), rate};
        return;
    }
    remove_rebuild(ctx, ctl); // it names no rebuild the model shows
}

void check_rebuild(LabContext& ctx, Controller& ctl) {
    if (ctl.rebuild.running &&
        device_state(ctl.model, ctl.rebuild.channel, ctl.rebuild.target) != PD_REBUILD)
        end_rebuild(ctx, ctl, false);
}

LabError step_rebuild(LabContext& ctx, Controller& ctl, bool all) {
    check_rebuild(ctx, ctl);
    if (!ctl.rebuild.running) return {};
    // A reference to the record that end_rebuild clears, so it must not be used for the position
    // after that call.
    Rebuild& r = ctl.rebuild;
    // The extents lie end to end on one count of blocks: `first` is where an extent begins on it,
    // and the last one's end is the total.
    const std::vector<RebuildExtent> list = rebuild_extents(ctl.model, r.channel, r.target);
    const uint64_t total = list.empty() ? 0 : list.back().first + list.back().blocks;
    const uint64_t unit = stripe_unit(ctl.model);
    uint64_t stripes = r.rate == 0 ? CONTROLLER_REBUILD_RATE : r.rate;
    for (const RebuildExtent& e : list) {
        // An extent already passed is skipped at once. `all` sets the stripe budget aside.
        while (r.done < e.first + e.blocks && (all || stripes > 0)) {
            uint64_t block = r.done - e.first;
            uint64_t next = 0;
            if (LabError failure = next_member_data(ctx, ctl, e.drive, e.span, block, &next))
                return failure;
            next = std::min<uint64_t>(next, e.blocks);
            if (next > block) { // holes everywhere: nothing to write, whole stripes skipped
                // Rounded down to a stripe's start, so a stripe with data in it is rebuilt whole:
                // with units of 128 and the next data at 300, the position moves to 256. From 260
                // there is nothing to skip and the copy below runs. Skipping spends no stripes.
                const uint64_t to = next >= e.blocks ? e.blocks : next - next % unit;
                if (to > block) {
                    r.done = e.first + to;
                    continue;
                }
            }
            // Up to the end of the stripe unit or the extent: with units of 128, block 100 gives
            // 28.
            const uint32_t count = uint32_t(std::min(unit - block % unit, e.blocks - block));
            bool ok = false;
            if (LabError failure = rebuild_blocks(ctx, ctl, e, block, count, &ok)) return failure;
            if (!ok) { // the other members cannot give the data: the rebuild stops, not done
                ctx.notes.add(lab_format("qusk lab: the rebuild of device %x:%x stopped at its "
                                         "block %llu: the other members cannot give its data",
                                         r.channel, r.target,
                                         static_cast<unsigned long long>(r.done)));
                const unsigned channel = r.channel, target = r.target;
                // This leaves the device in REBUILD, so the DEAD state and its code are set
                // afterwards and saved once more.
                end_rebuild(ctx, ctl, false);
                PhysicalDevice& p = ctl.model.devices[channel][target];
                p.state = PD_DEAD;
                p.death = DEATH_REBUILD_FAILED;
                update_drive_states(ctl.model, channel, target);
                save_controller(ctx, ctl);
                return {};
            }
            r.done += count;
            // With `all` the budget can reach zero while the loop goes on; the test keeps it from
            // wrapping.
            if (stripes > 0) --stripes;
        }
    }
    // A device without extents has a total of 0 and finishes here at its first step.
    if (r.done >= total) {
        end_rebuild(ctx, ctl, true);
        return {};
    }
    write_rebuild(ctx, ctl);
    return {};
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

bool start_rebuild(LabContext& ctx, Controller& ctl, unsigned channel, unsigned target,
                   unsigned rate) {
    ControllerModel& m = ctl.model;
    // The whole model is kept, because the change reaches the states of the drives as well as the
    // device.
    const ControllerModel before = m;
    set_rebuilt_state(m, channel, target, PD_REBUILD);
    m.rbld_state = RBLD_RUNNING;
    // Channel 2, target 5 becomes 0x25; the target has to fit in four bits.
    m.stby_rbld = uint8_t(channel << 4 | target);
    ++m.event_change;
    if (!save_controller(ctx, ctl)) {
        m = before;
        return false;
    }
    ctl.rebuild = Rebuild{true, channel, target, 0, rate};
    write_rebuild(ctx, ctl);
    return true;
}

void rebuild_status(const Controller& ctl, MutableBytes out) {
    const Rebuild& r = ctl.rebuild;
    unsigned number = 0;
    const SystemDrive* d =
        r.running ? rebuildable_drive(ctl.model, r.channel, r.target, &number) : nullptr;
    // `out` is left as it came, so the zeros reported for no rebuild are the caller's.
    if (d == nullptr) return;
    const uint64_t size = usable_blocks(*d);
    // The member blocks of this drive still to rebuild, in the drive's blocks.
    uint64_t member_blocks = 0, left = 0;
    for (const RebuildExtent& e : rebuild_extents(ctl.model, r.channel, r.target)) {
        // The device may serve several drives; only the one reported counts.
        if (e.drive != number) continue;
        member_blocks += e.blocks;
        const uint64_t end = e.first + e.blocks;
        // For an extent of 500 blocks from 1000 and `done` at 1200, 300 are left; one not yet
        // reached counts whole.
        left += r.done >= end ? 0 : end - std::max(r.done, e.first);
    }
    put_le32(out, 0, number);
    put_le32(out, 4, uint32_t(size));
    // Scales member blocks to drive blocks: 300 left of 1000 on a drive of 3000 gives 900. The
    // test avoids a division by zero.
    put_le32(out, 8, member_blocks == 0 ? 0 : uint32_t(left * size / member_blocks));
}
