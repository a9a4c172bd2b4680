// The consistency check and the initialization.
#include "controller/check.h"

#include "controller/channels.h"
#include "controller/drive_data.h"
#include "controller/raid.h"
#include "controller/rebuild.h"
#include "controller/store.h"
#include "lab_description.h"
#include "lab_disk.h"
#include "lab_text.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void write_check(LabContext& ctx, const Controller& ctl) {
    const std::string text = check_text(ctl.check);
    if (LabError failure = ctx.dir.write_file(
            check_name(ctl.adapter),
            Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()), true))
        ctx.notes.add(failure.message);
}

// A stripe found inconsistent: counted found and fixed, and written with the progress before
// its fix is, so that a run killed before the fix is through leaves the counts (and the next
// run writes the fix without counting it again).
void count_fix(LabContext& ctx, Controller& ctl) {
    Check& c = ctl.check;
    if (c.fixing) return; // counted by a run that was killed
    ++c.found;
    ++c.fixed;
    c.fixing = true;
    write_check(ctx, ctl);
}

// The range test comes first because it guards the index into `drives`. The state is worked out
// from the model at each call, so a drive that lost a member stops being checkable at once.
bool checkable(const ControllerModel& m, unsigned number) {
    return number < drive_count(m) && redundant_level(m.drives[number].raid_level) &&
           drive_state(m, m.drives[number]) == SD_ONLINE;
}

// Checks the stripe (parity) or stripe unit (mirror) at drive block `lba`, `offset` within
// span row `span`; `*next` the drive block after it.
LabError check_at(LabContext& ctx, Controller& ctl, unsigned span, uint64_t offset,
                  uint64_t* step) {
    Check& c = ctl.check;
    const SystemDrive& d = ctl.model.drives[c.drive];
    const uint32_t unit = stripe_unit(ctl.model);
    BlockPlace p;
    if (!place_block(d, span, offset, unit, &p)) {
        *step = 1;
        return {};
    }
    const uint32_t count = uint32_t(p.run);
    const size_t bytes = size_t(count) * LAB_BLOCK_SIZE;
    std::vector<uint8_t> have(bytes), due(bytes);
    if (p.parity >= 0) {
        // The stripe: its parity member's blocks against the XOR of the data members'.
        *step = p.run * (member_count(d) - 1);
        const unsigned parity = unsigned(p.parity);
        const LabDone read =
            member_read(ctx, ctl, c.drive, span, parity, p.block[0], count, have.data());
        if (read.failure) return read.failure;
        const LabDone given =
            member_due(ctx, ctl, c.drive, span, parity, p.block[0], count, due.data());
        if (given.failure) return given.failure;
        if (read.done && given.done && have != due) {
            count_fix(ctx, ctl);
            const LabDone fixed =
                member_write(ctx, ctl, c.drive, span, parity, p.block[0], count, due.data());
            if (fixed.failure) return fixed.failure;
            if (!fixed.done) --c.fixed;
        }
        return {};
    }
    // A mirror: the second copy against the first.
    *step = p.run;
    if (p.copies < 2) return {};
    const LabDone first =
        member_read(ctx, ctl, c.drive, span, p.member[0], p.block[0], count, due.data());
    if (first.failure) return first.failure;
    const LabDone second =
        member_read(ctx, ctl, c.drive, span, p.member[1], p.block[1], count, have.data());
    if (second.failure) return second.failure;
    if (first.done && second.done && have != due) {
        count_fix(ctx, ctl);
        const LabDone fixed =
            member_write(ctx, ctl, c.drive, span, p.member[1], p.block[1], count, due.data());
        if (fixed.failure) return fixed.failure;
        if (!fixed.done) --c.fixed;
    }
    return {};
}

// The drive blocks from `offset` of span row `span` on whose stripes lie in holes on every
// member, in whole stripes of the row's first region; 0 when the stripe at `offset` holds
// data (or the region's end is near).
LabError holes_ahead(LabContext& ctx, Controller& ctl, unsigned span, uint64_t offset,
                     uint64_t* skip) {
    *skip = 0;
    const SystemDrive& d = ctl.model.drives[ctl.check.drive];
    const uint32_t unit = stripe_unit(ctl.model);
    BlockPlace p;
    // Only a position with a full unit ahead can be skipped in whole stripes; others go through
    // check_at.
    if (!place_block(d, span, offset, unit, &p) || p.run != unit) return {};
    const unsigned n = member_count(d);
    const uint64_t blocks = d.member[0].span[span].blocks;
    // Rounded down to full units: 1000 blocks in units of 128 give 896. The tail after that is
    // left to check_at.
    const uint64_t whole = blocks - blocks % unit;
    const uint64_t first = p.block[0] - p.block[0] % unit; // the stripe's first member block
    if (first >= whole) return {};
    uint64_t next = 0;
    if (LabError failure = next_member_data(ctx, ctl, ctl.check.drive, span, first, &next))
        return failure;
    // The division drops the stripe where data begins. With unit 128, `first` 256, `whole` 896 and
    // data next at 700, (700 - 256) / 128 gives 3 stripes. With 4 members and parity that skips 3
    // * 3 * 128 = 1152 drive blocks; a mirror of 3 members goes down to 2 stripes, 2 * 3 / 2 * 128
    // = 384, since 3 rows would hold 4.5 units.
    uint64_t stripes = (std::min(next, whole) - first) / unit;
    const bool parity = p.parity >= 0;
    if (!parity) stripes -= stripes * n % 2; // a mirror's member row holds n / 2 units
    *skip = parity ? stripes * (n - 1) * unit : stripes * n / 2 * unit;
    return {};
}

// Adds the ended check's count to the drive statistics' perrs, from the value they held
// before it: the same sum however often a run killed before the check file's last write
// makes the next one do it again.
void count_check(LabContext& ctx, Controller& ctl) {
    Check& c = ctl.check;
    ctl.model.sds_perrs = uint8_t(std::min<uint32_t>(uint32_t(c.perrs) + c.found, 0xFF));
    ++ctl.model.event_change;
    if (!save_controller(ctx, ctl)) return; // the file keeps saying so, for the next run
    c.counting = false;
    write_check(ctx, ctl);
}

// The check has ended: the file says so with the perrs its count goes onto before the store
// is written with the sum, so that a kill between the two writes neither loses the count nor
// adds it twice.
void end_check(LabContext& ctx, Controller& ctl) {
    Check& c = ctl.check;
    c.running = false;
    c.fixing = false;
    c.counting = true;
    c.perrs = ctl.model.sds_perrs;
    write_check(ctx, ctl);
    count_check(ctx, ctl);
}

} // namespace

std::string check_name(unsigned adapter) {
    return CTL_STORE_PREFIX + std::to_string(adapter) + ".check";
}

std::string check_text(const Check& c) {
    if (c.counting)
        return lab_format("%u %" PRIu64 " %u %u 3 %u\n", c.drive, c.done, c.found, c.fixed,
                          unsigned(c.perrs));
    return lab_format("%u %" PRIu64 " %u %u %u\n", c.drive, c.done, c.found, c.fixed,
                      !c.running ? 0u
                      : c.fixing ? 2u
                                 : 1u);
}

LabError parse_check_text(const std::string& text, Check* check) {
    *check = Check{};
    std::vector<uint64_t> n;
    // RUNNING 3 (ended, its count being added to perrs) takes the perrs before it, 6 numbers.
    if (!parse_decimal_line(text, &n) || n.size() < 5 || n.size() != (n[4] == 3 ? 6u : 5u)) {
        return lab_invalid(
            "it is not \"DRIVE DONE FOUND FIXED RUNNING\" in unsigned decimal numbers");
    }
    const uint64_t drive = n[0], done = n[1], found = n[2], fixed = n[3], running = n[4];
    const uint64_t perrs = n.size() == 6 ? n[5] : 0;
    if (drive >= CTL_MAX_SYSTEM_DRIVES)
        return lab_invalid(lab_format("its system drive %llu is not one a controller has (0 to %u)",
                                      static_cast<unsigned long long>(drive),
                                      CTL_MAX_SYSTEM_DRIVES - 1));
    if (done > UINT32_MAX)
        return lab_invalid(lab_format("its %llu blocks checked are more than a system drive has",
                                      static_cast<unsigned long long>(done)));
    if (running > 3)
        return lab_invalid(lab_format("its RUNNING %llu is not 0, 1, 2 or 3",
                                      static_cast<unsigned long long>(running)));
    if (perrs > 0xFF)
        return lab_invalid(
            lab_format("its perrs %llu are more than 255", static_cast<unsigned long long>(perrs)));
    if (found > done + (running == 2 ? 1 : 0))
        return lab_invalid(lab_format(
            "its %llu stripes found are more than its %llu blocks checked",
            static_cast<unsigned long long>(found), static_cast<unsigned long long>(done)));
    if (fixed > found)
        return lab_invalid(lab_format("its %llu stripes fixed are more than the %llu found",
                                      static_cast<unsigned long long>(fixed),
                                      static_cast<unsigned long long>(found)));
    *check = Check{running == 1 || running == 2,
                   unsigned(drive),
                   done,
                   uint32_t(found),
                   uint32_t(fixed),
                   running == 2,
                   running == 3,
                   uint8_t(perrs)};
    return {};
}

LabDone controller_check(const LabDirectory& dir, unsigned adapter, const ControllerModel& model,
                         Check* check) {
    *check = Check{};
    const std::string name = check_name(adapter);
    std::string text;
    const LabDone read = read_state_file(dir, name, &text);
    if (!read.done) return read;
    std::string problem;
    if (LabError failure = parse_check_text(text, check)) {
        problem = failure.message;
    } else {
        const Check& c = *check;
        if (!c.running) return {{}, true}; // the last check's result, of the drive it had then
        if (c.drive >= drive_count(model))
            problem = lab_format("its system drive %u is not one the controller has", c.drive);
        else if (c.done > usable_blocks(model.drives[c.drive]))
            problem = lab_format("its %llu blocks checked are more than the %u of system drive %u",
                                 static_cast<unsigned long long>(c.done),
                                 unsigned(usable_blocks(model.drives[c.drive])), c.drive);
        else
            return {{}, true};
    }
    return {state_file_refused(dir, name, problem), false};
}

void read_check(LabContext& ctx, Controller& ctl) {
    Check c;
    const LabDone found = controller_check(ctx.dir, ctl.adapter, ctl.model, &c);
    if (!found.done) {
        if (!found.failure) return; // no file
        ctx.notes.add(found.failure.message);
        if (c.running && checkable(ctl.model, c.drive)) {
            ctl.check = Check{true, c.drive, 0, 0, 0};
            write_check(ctx, ctl);
            ctx.notes.add(lab_format("qusk lab: the consistency check of system drive %u starts "
                                     "again from its first block",
                                     c.drive));
            return;
        }
        if (LabError failure = ctx.dir.remove_file(check_name(ctl.adapter)))
            ctx.notes.add(failure.message);
        return;
    }
    if (c.counting) { // a run killed before it had written the ended check's count
        ctl.check = c;
        count_check(ctx, ctl);
        return;
    }
    if (c.running && !checkable(ctl.model, c.drive)) {
        c.running = false;
        c.fixing = false;
        ctl.check = c;
        write_check(ctx, ctl); // its drive can no longer be checked: it ends where it was
        return;
    }
    ctl.check = c;
}

LabError step_check(LabContext& ctx, Controller& ctl, bool all) {
    Check& c = ctl.check;
    if (!c.running) return {};
    if (!checkable(ctl.model, c.drive)) {
        end_check(ctx, ctl);
        return {};
    }
    const SystemDrive& d = ctl.model.drives[c.drive];
    unsigned stripes = CONTROLLER_REBUILD_RATE;
    uint64_t row_start = 0;
    for (unsigned s = 0; s < span_count(d.member[0]); ++s) {
        const uint64_t row_end = row_start + span_row_blocks(d, s);
        while (c.done < row_end && (all || stripes > 0)) {
            uint64_t skip = 0;
            if (LabError failure = holes_ahead(ctx, ctl, s, c.done - row_start, &skip))
                return failure;
            if (skip > 0) { // holes on every member: zeros, consistent
                c.done = std::min(row_end, c.done + skip);
                continue;
            }
            uint64_t step = 1;
            if (LabError failure = check_at(ctx, ctl, s, c.done - row_start, &step)) return failure;
            c.fixing = false; // the stripe at `done` is through
            c.done = std::min(row_end, c.done + std::max<uint64_t>(step, 1));
            if (stripes > 0) --stripes;
        }
        row_start = row_end;
    }
    if (c.done >= usable_blocks(d)) {
        end_check(ctx, ctl);
        return {};
    }
    write_check(ctx, ctl);
    return {};
}

Refusal start_check(LabContext& ctx, Controller& ctl, unsigned number) {
    if (ctl.check.running || ctl.rebuild.running) return Refusal{SENSE_COMMAND_SEQUENCE_ERROR, {}};
    if (!checkable(ctl.model, number)) return Refusal{SENSE_INVALID_FIELD_IN_CDB, {}};
    ctl.check = Check{true, number, 0, 0, 0};
    write_check(ctx, ctl);
    return {};
}

// Writes nothing when no check runs, so the caller must pass at least 12 bytes already zeroed, as
// vendor_command does.
void check_status(const Controller& ctl, MutableBytes out) {
    const Check& c = ctl.check;
    if (!c.running || c.drive >= drive_count(ctl.model)) return;
    const uint64_t size = usable_blocks(ctl.model.drives[c.drive]);
    put_le32(out, 0, c.drive);
    put_le32(out, 4, uint32_t(size));
    // The inner min keeps a `done` beyond the size from wrapping: size 1000 and done 250 leave
    // 750, done 1200 leaves 0.
    put_le32(out, 8, uint32_t(size - std::min(size, c.done)));
}

LabDone initialize_drive(LabContext& ctx, Controller& ctl, unsigned number) {
    if (number >= drive_count(ctl.model)) return {};
    const SystemDrive& d = ctl.model.drives[number];
    std::vector<uint8_t> zeros;
    for (unsigned j = 0; j < member_count(d); ++j)
        for (unsigned s = 0; s < span_count(d.member[j]); ++s) {
            const SpanExtent& x = d.member[j].span[s];
            const LabFile* file = nullptr;
            if (LabError failure = channel_disk_file(ctx, ctl, x.channel, x.target, &file))
                return LabDone{failure, false};
            if (file == nullptr) continue; // a disk taken out
            const uint64_t from = uint64_t(x.start) * LAB_BLOCK_SIZE;
            const uint64_t length = uint64_t(x.blocks) * LAB_BLOCK_SIZE;
            if (punch_lab_file(*file, from, length)) continue;
            // A file system that cannot punch holes gets zeros written.
            zeros.assign(size_t(1) << 20, 0);
            for (uint64_t at = from; at < from + length;) {
                const size_t n = size_t(std::min<uint64_t>(zeros.size(), from + length - at));
                if (!write_at(*file, zeros.data(), n, at)) {
                    ctx.notes.add(lab_system_failure(errno, "write",
                                                     ctx.dir.path(channel_device_name(
                                                         ctl.adapter, x.channel, x.target, ".img")))
                                      .message);
                    return {};
                }
                at += n;
            }
        }
    return LabDone{{}, true};
}
