// The rebuild: its start, its steps over the device's extents, its end, its file, and what
// rbstat reports of it.
#include "controller/rebuild.h"

#include "controller/drive_data.h"
#include "controller/raid.h"
#include "controller/store.h"
#include "lab_description.h"
#include "lab_text.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace {

// read_rebuild compares the stored rbld_state with exactly this value before it lets stby_rbld
// name a device.
constexpr uint8_t RBLD_RUNNING = 0x01; // ENQ rbld_state while a rebuild runs

// The first redundant drive the device belongs to that can be rebuilt (not offline).
const SystemDrive* rebuildable_drive(const ControllerModel& m, unsigned channel, unsigned target,
                                     unsigned* number) {
    // Drives are tried in table order, so a device with spans in several redundant drives yields
    // the lowest-numbered one that is not offline. `number` may be null when the caller only asks
    // whether such a drive exists.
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

constexpr unsigned MAX_RATE = 0xFF; // rebuildctrl's rate: a CDB byte

// A failed write only leaves a note: the rebuild goes on in memory, and the file keeps whatever it
// last held.
void write_rebuild(LabContext& ctx, const Controller& ctl) {
    const std::string text = rebuild_text(ctl.rebuild);
    // On stable storage like the store beside it, whose REBUILD state it goes with.
    if (LabError failure = ctx.dir.write_file(
            rebuild_name(ctl.adapter),
            Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()), true))
        ctx.notes.add(failure.message);
}

void remove_rebuild(LabContext& ctx, const Controller& ctl) {
    if (LabError failure = ctx.dir.remove_file(rebuild_name(ctl.adapter)))
        ctx.notes.add(failure.message);
}

// The rebuild ends: the device is online again when it `finished`.
void end_rebuild(LabContext& ctx, Controller& ctl, bool finished) {
    // The rebuild is copied because the reset below clears ctl.rebuild while the channel and
    // target are still needed. Callers holding a reference into ctl.rebuild lose their numbers
    // here too.
    ControllerModel& m = ctl.model;
    const Rebuild r = ctl.rebuild;
    ctl.rebuild = Rebuild{};
    if (finished) set_rebuilt_state(m, r.channel, r.target, PD_ONLINE);
    m.rbld_state = 0;
    m.stby_rbld = 0;
    ++m.event_change;
    // The store is saved before the file goes. A stop between the two leaves a file whose device
    // is no longer in REBUILD, which read_rebuild removes. The other order could leave a device in
    // REBUILD with no file, and read_rebuild resumes nothing without one.
    save_controller(ctx, ctl);
    remove_rebuild(ctx, ctl);
}

// Rebuilds the blocks `block` to `block` + `count` - 1 of the extent from the other members.
// Not done when they cannot give them.
LabDone rebuild_blocks(LabContext& ctx, Controller& ctl, const RebuildExtent& e, uint64_t block,
                       uint32_t count) {
    std::vector<uint8_t> data(size_t(count) * LAB_BLOCK_SIZE);
    const LabDone given =
        member_due(ctx, ctl, e.drive, e.span, e.member, block, count, data.data());
    // Neither a failure nor missing data reaches member_write, so the member's blocks stay as they
    // were and step_rebuild decides what follows.
    if (!given.done) return given;
    return member_write(ctx, ctl, e.drive, e.span, e.member, block, count, data.data());
}

} // namespace

std::string rebuild_name(unsigned adapter) {
    return CTL_STORE_PREFIX + std::to_string(adapter) + ".rebuild";
}

// Device 1:4 with 2048 blocks done at rate 16 gives "1 4 2048 16". The numbers are decimal, while
// the notes print the device in hex. `running` is not written: the file's presence stands for it.
std::string rebuild_text(const Rebuild& r) {
    return lab_format("%u %u %" PRIu64 " %u\n", r.channel, r.target, r.done, r.rate);
}

LabError parse_rebuild_text(const std::string& text, Rebuild* rebuild) {
    *rebuild = Rebuild{};
    std::vector<uint64_t> n;
    if (!parse_decimal_line(text, &n) || (n.size() != 4 && n.size() != 3)) {
        return lab_invalid("it is not \"CHANNEL TARGET DONE RATE\" in unsigned decimal numbers");
    }
    // These are the fixed limits of the device array. The grid of the actual model may be smaller,
    // and controller_rebuild checks that afterwards.
    if (n[0] >= CTL_MAX_CHANNELS || n[1] >= CTL_MAX_TARGETS) {
        return lab_invalid(
            lab_format("its device %llu:%llu is not one a controller has (channels 0 "
                       "to %u, targets 0 to %u)",
                       static_cast<unsigned long long>(n[0]), static_cast<unsigned long long>(n[1]),
                       CTL_MAX_CHANNELS - 1, CTL_MAX_TARGETS - 1));
    }
    // A text of three numbers has no rate to check; its rate becomes 0, the default.
    if (n.size() == 4 && n[3] > MAX_RATE) {
        return lab_invalid(lab_format("its rate %llu is more than %u",
                                      static_cast<unsigned long long>(n[3]), MAX_RATE));
    }
    // an earlier version's file counts commands, not blocks: start again
    *rebuild = Rebuild{true, unsigned(n[0]), unsigned(n[1]), n.size() == 4 ? n[2] : 0,
                       n.size() == 4 ? unsigned(n[3]) : 0};
    return {};
}

LabDone controller_rebuild(const LabDirectory& dir, unsigned adapter, const ControllerModel& model,
                           Rebuild* rebuild) {
    *rebuild = Rebuild{};
    const std::string name = rebuild_name(adapter);
    std::string text;
    const LabDone read = read_state_file(dir, name, &text);
    if (!read.done) return read;
    std::string problem;
    // When the text reads but its numbers do not fit the model, `*rebuild` keeps them with
    // `running` set. read_rebuild uses that to find the device to start over.
    if (LabError failure = parse_rebuild_text(text, rebuild)) {
        problem = failure.message;
    } else {
        const Rebuild& r = *rebuild;
        const uint64_t total = rebuild_total(model, r.channel, r.target);
        // DONE equal to the total is accepted: step_rebuild then finds nothing left to write and
        // ends the rebuild as finished.
        if (r.channel >= model.channels || r.target >= model.targets)
            problem = lab_format("its device %x:%x is outside the controller's %u channels of %u "
                                 "targets",
                                 r.channel, r.target, model.channels, model.targets);
        else if (r.done > total)
            problem = lab_format("its %llu blocks rebuilt are more than the %llu of device %x:%x",
                                 static_cast<unsigned long long>(r.done),
                                 static_cast<unsigned long long>(total), r.channel, r.target);
        else
            return {{}, true};
    }
    return {state_file_refused(dir, name, problem), false};
}

void read_rebuild(LabContext& ctx, Controller& ctl) {
    const ControllerModel& m = ctl.model;
    Rebuild r;
    const LabDone found = controller_rebuild(ctx.dir, ctl.adapter, m, &r);
    if (found.done) {
        // The grid is checked before the state is asked for, so device_state is called only for a
        // device the model has.
        if (model_device(m, r.channel, r.target) != nullptr &&
            device_state(m, r.channel, r.target) == PD_REBUILD) {
            ctl.rebuild = r;
            return;
        }
        remove_rebuild(ctx, ctl); // it names no rebuild the model shows
        return;
    }
    if (!found.failure) return; // no file
    ctx.notes.add(found.failure.message);
    // The device being rebuilt: the file's, or the one the model's ENQ names.
    if (!r.running && m.rbld_state == RBLD_RUNNING)
        r = Rebuild{true, unsigned(m.stby_rbld >> 4), unsigned(m.stby_rbld & 0x0F), 0, 0};
    if (r.running && model_device(m, r.channel, r.target) != nullptr &&
        device_state(m, r.channel, r.target) == PD_REBUILD) {
        // The refused file's block count is dropped but its rate is kept. A device taken from ENQ
        // has rate 0, the default. Writing the file at once replaces the refused one, so the next
        // load can read it.
        ctl.rebuild = Rebuild{true, r.channel, r.target, 0, r.rate};
        write_rebuild(ctx, ctl);
        ctx.notes.add(lab_format("qusk lab: the rebuild of device %x:%x starts again from its "
                                 "first block",
                                 r.channel, r.target));
        return;
    }
    remove_rebuild(ctx, ctl);
}

void check_rebuild(LabContext& ctx, Controller& ctl) {
    if (ctl.rebuild.running &&
        device_state(ctl.model, ctl.rebuild.channel, ctl.rebuild.target) != PD_REBUILD)
        end_rebuild(ctx, ctl, false);
}

LabError step_rebuild(LabContext& ctx, Controller& ctl, bool all) {
    // The device may have left REBUILD since the last step. Its rebuild must end before more
    // blocks are written to it.
    check_rebuild(ctx, ctl);
    if (!ctl.rebuild.running) return {};
    Rebuild& r = ctl.rebuild;
    const std::vector<RebuildExtent> list = rebuild_extents(ctl.model, r.channel, r.target);
    // Each extent's `first` counts the blocks of the extents before it, so the last one's end is
    // the total. With no extents the total is 0, and the rebuild finishes at once.
    const uint64_t total = list.empty() ? 0 : list.back().first + list.back().blocks;
    const uint64_t unit = stripe_unit(ctl.model);
    uint64_t stripes = r.rate == 0 ? CONTROLLER_REBUILD_RATE : r.rate;
    for (const RebuildExtent& e : list) {
        // An extent already behind `done` fails this test at once, which is how a step resumes in
        // the middle of the list.
        while (r.done < e.first + e.blocks && (all || stripes > 0)) {
            uint64_t block = r.done - e.first;
            uint64_t next = 0;
            if (LabError failure = next_member_data(ctx, ctl, e.drive, e.span, block, &next))
                return failure;
            // The next data may lie beyond this extent; the limit keeps the skip inside it.
            next = std::min<uint64_t>(next, e.blocks);
            if (next > block) { // holes everywhere: nothing to write, whole stripes skipped
                // The skip is rounded down to a stripe unit. With units of 128 and the next data
                // at 300, it goes to 256 and the unit holding the data is rebuilt whole. From
                // block 200 with data at 230 it would go back to 128, so the test below refuses it
                // and the blocks are rebuilt. A skip uses up no stripes.
                const uint64_t to = next >= e.blocks ? e.blocks : next - next % unit;
                if (to > block) {
                    r.done = e.first + to;
                    continue;
                }
            }
            // A run ends at its stripe unit's end or the extent's, whichever is nearer. With units
            // of 128, block 100 gives 28 blocks; block 896 of 1000 gives 104.
            const uint32_t count = uint32_t(std::min(unit - block % unit, e.blocks - block));
            const LabDone rebuilt = rebuild_blocks(ctx, ctl, e, block, count);
            // The step returns without writing the file, so after a restart the rebuild resumes
            // from the last DONE written.
            if (rebuilt.failure) return rebuilt.failure;
            if (!rebuilt
                     .done) { // the other members cannot give the data: the rebuild stops, not done
                ctx.notes.add(lab_format("qusk lab: the rebuild of device %x:%x stopped at its "
                                         "block %llu: the other members cannot give its data",
                                         r.channel, r.target,
                                         static_cast<unsigned long long>(r.done)));
                // end_rebuild clears what `r` refers to, so the device's numbers are taken first.
                const unsigned channel = r.channel, target = r.target;
                end_rebuild(ctx, ctl, false);
                PhysicalDevice& p = ctl.model.devices[channel][target];
                p.state = PD_DEAD;
                p.death = DEATH_REBUILD_FAILED;
                update_drive_states(ctl.model, channel, target);
                // A second save is needed: the one in end_rebuild ran while the device was still
                // in REBUILD, before its death was set.
                save_controller(ctx, ctl);
                return {};
            }
            r.done += count;
            // With `all` the loop runs on at 0, where an unsigned decrement would wrap.
            if (stripes > 0) --stripes;
        }
    }
    if (r.done >= total) {
        end_rebuild(ctx, ctl, true);
        return {};
    }
    // Progress is written once per step, not per stripe. A stop in mid-step means that the stripes
    // since the last write are rebuilt again.
    write_rebuild(ctx, ctl);
    return {};
}

Refusal rebuild_refused(const Controller& ctl, unsigned channel, unsigned target) {
    if (ctl.rebuild.running) return Refusal{SENSE_COMMAND_SEQUENCE_ERROR, {}};
    const PhysicalDevice* d = model_device(ctl.model, channel, target);
    if (d == nullptr || !d->present || d->type != PERIPHERAL_DISK ||
        (d->state != PD_DEAD && d->state != PD_STANDBY) ||
        rebuildable_drive(ctl.model, channel, target, nullptr) == nullptr)
        return Refusal{SENSE_INVALID_FIELD_IN_CDB, {}};
    return {};
}

void set_rebuilt_state(ControllerModel& m, unsigned channel, unsigned target, uint8_t state) {
    PhysicalDevice& d = m.devices[channel][target];
    d.state = state;
    d.death = 0;
    // The drives' states are worked out from the members' states, so this must follow the change
    // of d.state.
    update_drive_states(m, channel, target);
}

bool start_rebuild(LabContext& ctx, Controller& ctl, unsigned channel, unsigned target,
                   unsigned rate) {
    ControllerModel& m = ctl.model;
    // The whole model is kept, since set_rebuilt_state also changes drive states; one assignment
    // then undoes everything.
    const ControllerModel before = m;
    set_rebuilt_state(m, channel, target, PD_REBUILD);
    m.rbld_state = RBLD_RUNNING;
    // Channel 2, target 3 is packed as 0x23, the form read_rebuild splits again.
    m.stby_rbld = uint8_t(channel << 4 | target);
    ++m.event_change;
    if (!save_controller(ctx, ctl)) {
        m = before;
        return false;
    }
    // The rebuild begins only once the store shows REBUILD: at a load, read_rebuild removes a file
    // whose device is in another state.
    ctl.rebuild = Rebuild{true, channel, target, 0, rate};
    write_rebuild(ctx, ctl);
    return true;
}

void rebuild_status(const Controller& ctl, MutableBytes out) {
    const Rebuild& r = ctl.rebuild;
    unsigned number = 0;
    const SystemDrive* d =
        r.running ? rebuildable_drive(ctl.model, r.channel, r.target, &number) : nullptr;
    // `out` is left as it came, so the all-zero answer relies on a buffer that was zero already.
    if (d == nullptr) return;
    const uint64_t size = usable_blocks(*d);
    // The member blocks of this drive still to rebuild, in the drive's blocks.
    uint64_t member_blocks = 0, left = 0;
    for (const RebuildExtent& e : rebuild_extents(ctl.model, r.channel, r.target)) {
        if (e.drive != number) continue;
        member_blocks += e.blocks;
        const uint64_t end = e.first + e.blocks;
        // With 1200 blocks done, an extent from 1000 to 1500 has 300 left. One that ends before
        // 1200 has none, and one that starts after it counts whole.
        left += r.done >= end ? 0 : end - std::max(r.done, e.first);
    }
    put_le32(out, 0, number);
    put_le32(out, 4, uint32_t(size));
    // On a RAID 5 drive of three 1000-block members the size is 2000, so 300 member blocks left
    // become 300 x 2000 / 1000 = 600. The test avoids a division by zero.
    put_le32(out, 8, member_blocks == 0 ? 0 : uint32_t(left * size / member_blocks));
}
