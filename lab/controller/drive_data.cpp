// A system drive's blocks on its members, and its reads and writes there.
#include "controller/drive_data.h"

#include "controller/channels.h"
#include "controller/raid.h"
#include "controller/statistics.h"
#include "lab_description.h"
#include "lab_disk.h"
#include "lab_faults.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

constexpr size_t BLK_FACTOR_BYTE = 6;         // config2's phy.blk_factor
constexpr uint32_t BLK_FACTOR_BYTES = 8192;   // its unit
constexpr uint32_t DEFAULT_UNIT_BLOCKS = 128; // 64 KiB

// The usable blocks of a row whose members give `blocks` each, in `form` over `n` members.
uint64_t row_blocks(RaidForm form, unsigned n, uint64_t blocks) {
    switch (form) {
    case RaidForm::raid0:
    case RaidForm::linear:
        return blocks * n;
    case RaidForm::raid10:
        return blocks * n / 2;
    case RaidForm::raid4:
    case RaidForm::raid5:
        return n > 1 ? blocks * (n - 1) : 0;
    }
    return 0;
}

// A row's region: the stripe units of `unit` blocks that fit the members' span whole, then
// (when the span is no multiple of the unit) one shorter stripe of the rest, laid out the
// same way with a unit of that size.
struct Region {
    uint64_t base = 0;   // the region's first block on each member
    uint64_t blocks = 0; // its blocks on each member
    uint64_t unit = 0;
    uint64_t offset = 0; // the region's offset within the row
};

bool region_of(RaidForm form, unsigned n, uint64_t span_blocks, uint64_t unit, uint64_t offset,
               Region* r) {
    const uint64_t whole = span_blocks - span_blocks % unit;
    const uint64_t first = row_blocks(form, n, whole);
    if (offset < first) {
        *r = Region{0, whole, unit, 0};
        return true;
    }
    *r = Region{whole, span_blocks - whole, span_blocks - whole, first};
    return r->unit > 0;
}

const RaidLevel* level_of(const SystemDrive& d) {
    return raid_level(d.raid_level);
}

// A member's part in a read or write of `count` blocks at `block` of its span `span`.
struct MemberAt {
    const SpanExtent* extent = nullptr;
    uint8_t state = PD_DEAD;
};

MemberAt member_at(const ControllerModel& m, const SystemDrive& d, unsigned j, unsigned span) {
    MemberAt a;
    if (j >= member_count(d) || span >= span_count(d.member[j])) return a;
    a.extent = &d.member[j].span[span];
    a.state = device_state(m, a.extent->channel, a.extent->target);
    return a;
}

// Whether the member holds valid data at those blocks: online, or being rebuilt and rebuilt
// past them.
bool readable(const Controller& ctl, unsigned number, unsigned j, unsigned span, uint64_t block,
              uint64_t count) {
    const SystemDrive& d = ctl.model.drives[number];
    const MemberAt a = member_at(ctl.model, d, j, span);
    if (a.extent == nullptr || block + count > a.extent->blocks) return false;
    if (a.state == PD_ONLINE) return true;
    return a.state == PD_REBUILD &&
           rebuilt(ctl, a.extent->channel, a.extent->target, number, j, span, block + count);
}

// Whether the member takes writes there: online or being rebuilt.
bool writable(const Controller& ctl, unsigned number, unsigned j, unsigned span, uint64_t block,
              uint64_t count) {
    const SystemDrive& d = ctl.model.drives[number];
    const MemberAt a = member_at(ctl.model, d, j, span);
    return a.extent != nullptr && block + count <= a.extent->blocks &&
           (a.state == PD_ONLINE || a.state == PD_REBUILD);
}

void xor_into(uint8_t* into, const uint8_t* from, size_t n) {
    for (size_t i = 0; i < n; ++i) into[i] ^= from[i];
}

// One run of blocks that lies contiguously on the same members.
struct Segment {
    LabContext& ctx;
    Controller& ctl;
    unsigned number, span;
    const BlockPlace& place;
    uint64_t count;
    DriveIo& io;
    uint64_t lba; // the drive block of the segment's first block
};

// The XOR of the blocks `block` to `block` + `count` - 1 of every member of drive `number`'s
// span `span` but `skip_a` and `skip_b` (-1: none), into `out` (zeroed first). Not done when
// one of them cannot be read.
LabDone xor_members(LabContext& ctx, Controller& ctl, unsigned number, unsigned span,
                    unsigned skip_a, int skip_b, uint64_t block, uint64_t count, uint8_t* out) {
    const size_t bytes = size_t(count) * LAB_BLOCK_SIZE;
    std::memset(out, 0, bytes);
    const auto tmp = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    const SystemDrive& d = ctl.model.drives[number];
    for (unsigned j = 0; j < member_count(d); ++j) {
        if (j == skip_a || int(j) == skip_b) continue;
        if (!readable(ctl, number, j, span, block, count)) return {};
        const LabDone read =
            member_read(ctx, ctl, number, span, j, block, uint32_t(count), tmp.get());
        if (!read.done) return read;
        xor_into(out, tmp.get(), bytes);
    }
    return LabDone{{}, true};
}

// The same for a segment's blocks.
LabDone xor_others(Segment& g, unsigned skip_a, int skip_b, uint64_t block, uint8_t* out) {
    return xor_members(g.ctx, g.ctl, g.number, g.span, skip_a, skip_b, block, g.count, out);
}

// Writes blocks recovered from the redundancy back onto the member whose read failed, as
// the controller does after a medium error.
LabError rewrite_recovered(Segment& g, unsigned member, uint64_t block, const uint8_t* data) {
    if (!writable(g.ctl, g.number, member, g.span, block, g.count)) return {};
    return member_write(g.ctx, g.ctl, g.number, g.span, member, block, uint32_t(g.count), data)
        .failure;
}

LabError read_segment(Segment& g, uint8_t* out) {
    const BlockPlace& p = g.place;
    int failed = -1; // the copy whose read failed
    for (unsigned i = 0; i < p.copies; ++i) {
        if (!readable(g.ctl, g.number, p.member[i], g.span, p.block[i], g.count)) continue;
        const LabDone read = member_read(g.ctx, g.ctl, g.number, g.span, p.member[i], p.block[i],
                                         uint32_t(g.count), out);
        if (read.failure) return read.failure;
        if (read.done) {
            if (failed >= 0) return rewrite_recovered(g, p.member[failed], p.block[failed], out);
            return {};
        }
        if (failed < 0) failed = int(i);
    }
    LabDone rebuilt_here;
    if (p.parity >= 0 && p.copies > 0)
        rebuilt_here = xor_others(g, p.member[0], -1, p.block[0], out);
    if (rebuilt_here.failure) return rebuilt_here.failure;
    if (!rebuilt_here.done) {
        g.io.medium = true;
        g.io.bad = g.lba;
        // The sense names the first block that cannot be read: block by block from the copy
        // that failed (the blocks before it read well).
        for (uint64_t k = 0; failed >= 0 && k + 1 < g.count; ++k) {
            const LabDone read = member_read(g.ctx, g.ctl, g.number, g.span, p.member[failed],
                                             p.block[failed] + k, 1, out + k * LAB_BLOCK_SIZE);
            if (read.failure) return read.failure;
            if (!read.done) break;
            g.io.bad = g.lba + k + 1;
        }
        return {};
    }
    if (failed >= 0) return rewrite_recovered(g, p.member[0], p.block[0], out);
    return {};
}

// Makes the segment's redundancy agree with its data again, as md's resync: its parity
// computed anew from its data members; a mirror's copies written from `data` (the write's,
// when given) or else from the first copy that can be read. A member that is down is passed
// over (its rebuild makes it whole). Not done when the redundancy could not be made (a member
// that is up cannot be read or written).
LabDone resync_segment(Segment& g, const uint8_t* data, std::vector<uint8_t>& scratch) {
    const BlockPlace& p = g.place;
    scratch.resize(size_t(g.count) * LAB_BLOCK_SIZE);
    if (p.parity >= 0) {
        const unsigned parity = unsigned(p.parity);
        if (!writable(g.ctl, g.number, parity, g.span, p.block[0], g.count)) return {{}, true};
        const LabDone due = member_due(g.ctx, g.ctl, g.number, g.span, parity, p.block[0],
                                       uint32_t(g.count), scratch.data());
        if (due.failure || !due.done) return due;
        return member_write(g.ctx, g.ctl, g.number, g.span, parity, p.block[0], uint32_t(g.count),
                            scratch.data());
    }
    unsigned from = p.copies; // the copy the others are written from (p.copies: `data`)
    if (data != nullptr) {
        std::memcpy(scratch.data(), data, scratch.size());
    } else {
        for (from = 0; from < p.copies; ++from) {
            if (!readable(g.ctl, g.number, p.member[from], g.span, p.block[from], g.count))
                continue;
            const LabDone read = member_read(g.ctx, g.ctl, g.number, g.span, p.member[from],
                                             p.block[from], uint32_t(g.count), scratch.data());
            if (read.failure) return read;
            if (read.done) break;
        }
        if (from == p.copies) return {{}, false}; // no copy can be read
    }
    bool synced = true;
    for (unsigned i = 0; i < p.copies; ++i) {
        if (i == from || !writable(g.ctl, g.number, p.member[i], g.span, p.block[i], g.count))
            continue;
        const LabDone copy = member_write(g.ctx, g.ctl, g.number, g.span, p.member[i], p.block[i],
                                          uint32_t(g.count), scratch.data());
        if (copy.failure) return copy;
        synced = synced && copy.done;
    }
    return {{}, synced};
}

// A write whose redundancy write failed: the segment resynchronized from its data at once;
// when it cannot be, the write ends there, answered as failed, its write-intent record kept.
LabError settle_segment(Segment& g, const uint8_t* in) {
    std::vector<uint8_t> scratch;
    const LabDone synced = resync_segment(g, in, scratch);
    if (synced.failure) return synced.failure;
    if (!synced.done) {
        g.io.medium = true;
        g.io.unsynced = true;
        g.io.bad = g.lba;
    }
    return {};
}

// A write whose data member did not take the data, which its parity holds: the member is
// written again. Where that fails too and the member's blocks still read (they would read
// back what they held), the write fails there, its stripe resynchronized from what the data
// members hold; where they do not read, they are served from the parity, as a member's short
// file is. `scratch`: room for the segment's blocks.
LabError settle_data(Segment& g, const uint8_t* in, uint8_t* scratch) {
    const BlockPlace& p = g.place;
    const LabDone again = member_write(g.ctx, g.ctl, g.number, g.span, p.member[0], p.block[0],
                                       uint32_t(g.count), in);
    if (again.failure) return again.failure;
    if (again.done || !readable(g.ctl, g.number, p.member[0], g.span, p.block[0], g.count))
        return {};
    const LabDone read = member_read(g.ctx, g.ctl, g.number, g.span, p.member[0], p.block[0],
                                     uint32_t(g.count), scratch);
    if (read.failure) return read.failure;
    if (!read.done) return {};
    g.io.medium = true;
    g.io.bad = g.lba;
    std::vector<uint8_t> room;
    const LabDone synced = resync_segment(g, nullptr, room);
    if (synced.failure) return synced.failure;
    g.io.unsynced = !synced.done;
    return {};
}

LabError write_segment(Segment& g, const uint8_t* in) {
    const BlockPlace& p = g.place;
    const size_t bytes = size_t(g.count) * LAB_BLOCK_SIZE;
    if (p.parity < 0) {
        bool wrote = false, failed = false;
        for (unsigned i = 0; i < p.copies; ++i) {
            if (!writable(g.ctl, g.number, p.member[i], g.span, p.block[i], g.count)) continue;
            const LabDone copy = member_write(g.ctx, g.ctl, g.number, g.span, p.member[i],
                                              p.block[i], uint32_t(g.count), in);
            if (copy.failure) return copy.failure;
            wrote = wrote || copy.done;
            failed = failed || !copy.done;
        }
        if (!wrote) {
            g.io.medium = true;
            g.io.bad = g.lba;
            return {};
        }
        if (failed) return settle_segment(g, in); // the copies differ
        return {};
    }
    // Parity: the new parity from the old data and parity (read-modify-write), or, when the
    // data member cannot be read, from the other data members (reconstruct-write).
    const unsigned data_member = p.member[0];
    const unsigned parity = unsigned(p.parity);
    const uint64_t block = p.block[0];
    const bool data_read = readable(g.ctl, g.number, data_member, g.span, block, g.count);
    const bool parity_read = readable(g.ctl, g.number, parity, g.span, block, g.count);
    const bool parity_write = writable(g.ctl, g.number, parity, g.span, block, g.count);
    // Scratch for the new parity and the old data, each filled before it is read.
    const auto scratch = std::make_unique_for_overwrite<uint8_t[]>(2 * bytes);
    const std::span<uint8_t> new_parity(scratch.get(), bytes);
    const std::span<uint8_t> old_data(scratch.get() + bytes, bytes);
    bool parity_known = false;
    if (data_read && parity_read) {
        const LabDone read_data = member_read(g.ctx, g.ctl, g.number, g.span, data_member, block,
                                              uint32_t(g.count), old_data.data());
        if (read_data.failure) return read_data.failure;
        const LabDone read_parity = member_read(g.ctx, g.ctl, g.number, g.span, parity, block,
                                                uint32_t(g.count), new_parity.data());
        if (read_parity.failure) return read_parity.failure;
        if (read_data.done && read_parity.done) {
            xor_into(new_parity.data(), old_data.data(), bytes);
            xor_into(new_parity.data(), in, bytes);
            parity_known = true;
        }
    }
    if (!parity_known && parity_write) {
        const LabDone others = xor_others(g, data_member, int(parity), block, new_parity.data());
        if (others.failure) return others.failure;
        parity_known = others.done;
        if (parity_known) xor_into(new_parity.data(), in, bytes);
    }
    const bool data_write = writable(g.ctl, g.number, data_member, g.span, block, g.count);
    if (!data_write && !parity_known) { // the data would be lost: nothing is written
        g.io.medium = true;
        g.io.bad = g.lba;
        return {};
    }
    bool data_written = false;
    if (data_write) {
        const LabDone wrote =
            member_write(g.ctx, g.ctl, g.number, g.span, data_member, block, uint32_t(g.count), in);
        if (wrote.failure) return wrote.failure;
        if (!wrote.done && !parity_known) {
            g.io.medium = true;
            g.io.bad = g.lba;
            return {};
        }
        data_written = wrote.done;
    }
    if (parity_known && parity_write) {
        const LabDone wrote = member_write(g.ctx, g.ctl, g.number, g.span, parity, block,
                                           uint32_t(g.count), new_parity.data());
        if (wrote.failure) return wrote.failure;
        if (!wrote.done) {
            // The parity does not match the data written: made from the data members again.
            // Without the data on its member, the parity was all that would have held it.
            if (data_written) return settle_segment(g, in);
            g.io.medium = true;
            g.io.unsynced = true;
            g.io.bad = g.lba;
            return {};
        }
    }
    if (data_write && !data_written && parity_known && parity_write)
        return settle_data(g, in, old_data.data());
    return {};
}

// Walks the drive's blocks `lba` to `lba` + `count` - 1 segment by segment.
template <typename Each>
LabError each_segment(LabContext& ctx, Controller& ctl, unsigned number, uint64_t lba,
                      uint64_t count, DriveIo* io, const Each& each) {
    *io = DriveIo{};
    if (!drive_serves(ctl, number)) {
        io->offline = true;
        return {};
    }
    const SystemDrive& d = ctl.model.drives[number];
    const uint32_t unit = stripe_unit(ctl.model);
    uint64_t row_start = 0, pos = lba, done = 0;
    const uint64_t end = lba + count;
    for (unsigned s = 0; s < span_count(d.member[0]) && pos < end; ++s) {
        const uint64_t row_end = row_start + span_row_blocks(d, s);
        while (pos < end && pos < row_end) {
            BlockPlace place;
            if (!place_block(d, s, pos - row_start, unit, &place)) {
                io->offline = true;
                return {};
            }
            const uint64_t n = std::min({place.run, end - pos, row_end - pos});
            Segment g{ctx, ctl, number, s, place, n, *io, pos};
            if (LabError failure = each(g, done)) return failure;
            if (io->medium) return {};
            pos += n;
            done += n;
        }
        row_start = row_end;
    }
    return {};
}

// A fault of the lab at the member's disk (qusklab fault A:cC:tT): a medium fault over its
// blocks, or a fail fault, fails the controller's I/O to it, counted in its error counters. A
// failing disk is taken out: dead, its drives' states from their members.
bool member_fault(LabContext& ctx, Controller& ctl, const SpanExtent& x, uint64_t block,
                  uint32_t count) {
    if (ctx.faults.empty() || count == 0) return false;
    const uint64_t first = uint64_t(x.start) + block, last = first + count - 1;
    Fault fired;
    if (!take_fault(
            ctx,
            [&](const Fault& f) {
                return channel_fault_at(f, ctl.adapter, x.channel, x.target) &&
                       (f.device == Fault::DeviceFault::fail ||
                        (f.device == Fault::DeviceFault::medium && f.first <= last &&
                         f.last >= first));
            },
            &fired))
        return false;
    if (fired.device == Fault::DeviceFault::fail) {
        PhysicalDevice& p = ctl.model.devices[x.channel][x.target];
        p.state = PD_DEAD;
        p.death = DEATH_DEVICE_FAILED;
        update_drive_states(ctl.model, x.channel, x.target);
        ++ctl.model.event_change;
    }
    count_member_error(ctx, ctl, x.channel, x.target); // written through, the state with it
    return true;
}

} // namespace

uint32_t stripe_unit(const ControllerModel& m) {
    const uint32_t factor = m.config2[BLK_FACTOR_BYTE];
    return factor == 0 ? DEFAULT_UNIT_BLOCKS : factor * (BLK_FACTOR_BYTES / LAB_BLOCK_SIZE);
}

bool place_block(const SystemDrive& d, unsigned span, uint64_t offset, uint32_t unit,
                 BlockPlace* place) {
    *place = BlockPlace{};
    const RaidLevel* level = level_of(d);
    const unsigned n = member_count(d);
    if (level == nullptr || n == 0 || span >= span_count(d.member[0]) || unit == 0) return false;
    if (offset >= span_row_blocks(d, span)) return false;
    const uint64_t blocks = d.member[0].span[span].blocks;
    BlockPlace& p = *place;
    if (level->form == RaidForm::linear) {
        p.copies = 1;
        p.member[0] = unsigned(offset / blocks);
        p.block[0] = offset % blocks;
        p.run = blocks - p.block[0];
        return true;
    }
    Region r;
    if (!region_of(level->form, n, blocks, unit, offset, &r)) return false;
    const uint64_t o = offset - r.offset;
    const uint64_t k = o / r.unit, within = o % r.unit;
    p.run = r.unit - within;
    switch (level->form) {
    case RaidForm::raid0:
        p.copies = 1;
        p.member[0] = unsigned(k % n);
        p.block[0] = r.base + k / n * r.unit + within;
        return true;
    case RaidForm::raid4:
    case RaidForm::raid5: {
        const uint64_t stripe = k / (n - 1);
        const unsigned index = unsigned(k % (n - 1));
        const unsigned parity =
            level->form == RaidForm::raid4 ? n - 1 : (n - 1) - unsigned(stripe % n);
        p.copies = 1;
        p.member[0] = level->form == RaidForm::raid4 ? index : (parity + 1 + index) % n;
        p.block[0] = r.base + stripe * r.unit + within;
        p.parity = int(parity);
        return true;
    }
    case RaidForm::raid10:
        for (uint64_t q = 2 * k; q < 2 * k + 2; ++q) {
            const uint64_t block = q / n * r.unit + within;
            if (block >= r.blocks) continue; // the half stripe past an odd count's end
            p.member[p.copies] = unsigned(q % n);
            p.block[p.copies] = r.base + block;
            ++p.copies;
        }
        return p.copies > 0;
    case RaidForm::linear:
        break;
    }
    return false;
}

bool drive_serves(const Controller& ctl, unsigned number) {
    if (number >= drive_count(ctl.model)) return false;
    return drive_state(ctl.model, ctl.model.drives[number]) != SD_OFFLINE;
}

namespace {

// A member's read or write: its file, a fault of the lab at its disk, a short file's end, the
// note of a file that fails and the count in its statistics; `move` reads or writes the bytes.
template <typename Move>
LabDone member_transfer(LabContext& ctx, Controller& ctl, unsigned number, unsigned span,
                        unsigned member, uint64_t block, uint32_t count, bool write,
                        const Move& move) {
    const SystemDrive& d = ctl.model.drives[number];
    const SpanExtent& x = d.member[member].span[span];
    const LabFile* file = nullptr;
    uint64_t supplied = 0;
    if (LabError failure = channel_disk_file(ctx, ctl, x.channel, x.target, &file, &supplied))
        return LabDone{failure, false};
    if (file == nullptr) return {}; // its file is missing: the disk is taken out (with a notice)
    const size_t bytes = size_t(count) * LAB_BLOCK_SIZE;
    const uint64_t offset = (uint64_t(x.start) + block) * LAB_BLOCK_SIZE;
    if (member_fault(ctx, ctl, x, block, count)) return {};
    if (offset + bytes > supplied) { // past a short file's end: unreadable (noted)
        count_member_io(ctl, x.channel, x.target, write, count);
        return {};
    }
    const bool moved = move(*file, bytes, offset);
    if (!moved) {
        const int error = errno;
        ctx.notes.add(lab_system_failure(error, write ? "write" : "read",
                                         ctx.dir.path(channel_device_name(ctl.adapter, x.channel,
                                                                          x.target, ".img")))
                          .message);
    }
    count_member_io(ctl, x.channel, x.target, write, count);
    return LabDone{{}, moved};
}

} // namespace

LabDone member_read(LabContext& ctx, Controller& ctl, unsigned number, unsigned span,
                    unsigned member, uint64_t block, uint32_t count, uint8_t* data) {
    return member_transfer(ctx, ctl, number, span, member, block, count, false,
                           [&](const LabFile& file, size_t bytes, uint64_t offset) {
                               return read_at(file, data, bytes, offset);
                           });
}

LabDone member_write(LabContext& ctx, Controller& ctl, unsigned number, unsigned span,
                     unsigned member, uint64_t block, uint32_t count, const uint8_t* data) {
    return member_transfer(ctx, ctl, number, span, member, block, count, true,
                           [&](const LabFile& file, size_t bytes, uint64_t offset) {
                               return write_at(file, data, bytes, offset);
                           });
}

LabError drive_read(LabContext& ctx, Controller& ctl, unsigned number, uint64_t lba, uint32_t count,
                    uint8_t* data, DriveIo* io) {
    return each_segment(ctx, ctl, number, lba, count, io, [&](Segment& g, uint64_t done) {
        return read_segment(g, data + done * LAB_BLOCK_SIZE);
    });
}

LabError drive_write(LabContext& ctx, Controller& ctl, unsigned number, uint64_t lba,
                     uint32_t count, const uint8_t* data, DriveIo* io) {
    return each_segment(ctx, ctl, number, lba, count, io, [&](Segment& g, uint64_t done) {
        return write_segment(g, data + done * LAB_BLOCK_SIZE);
    });
}

LabDone member_due(LabContext& ctx, Controller& ctl, unsigned number, unsigned span,
                   unsigned member, uint64_t block, uint32_t count, uint8_t* data) {
    const SystemDrive& d = ctl.model.drives[number];
    const RaidLevel* level = level_of(d);
    if (level == nullptr) return {};
    if (level->layout == RaidLayout::parity)
        return xor_members(ctx, ctl, number, span, member, -1, block, count, data);
    if (level->layout != RaidLayout::mirrored) return {};
    // Two near copies: the member's block b of a region lies at position q = stripe x n + j
    // of the region's stripe units; its copy is at position q ^ 1.
    const unsigned n = member_count(d);
    const uint64_t blocks = d.member[0].span[span].blocks;
    const uint64_t unit = stripe_unit(ctl.model);
    const uint64_t whole = blocks - blocks % unit;
    for (uint64_t filled = 0; filled < count;) {
        const uint64_t b = block + filled;
        const uint64_t base = b < whole ? 0 : whole;
        const uint64_t size = b < whole ? unit : blocks - whole;
        const uint64_t stripe = (b - base) / size, within = (b - base) % size;
        const uint64_t q = stripe * n + member, partner = q ^ 1;
        const uint64_t partner_block = base + partner / n * size + within;
        const uint64_t run = std::min<uint64_t>(size - within, count - filled);
        const unsigned other = unsigned(partner % n);
        if (partner_block + run > base + (b < whole ? whole : size) ||
            !readable(ctl, number, other, span, partner_block, run))
            return {};
        const LabDone read = member_read(ctx, ctl, number, span, other, partner_block,
                                         uint32_t(run), data + filled * LAB_BLOCK_SIZE);
        if (!read.done) return read;
        filled += run;
    }
    return LabDone{{}, true};
}

LabError drive_resync(LabContext& ctx, Controller& ctl, unsigned number, uint64_t lba,
                      uint64_t count, bool skip_holes, uint64_t* unsynced) {
    *unsynced = 0;
    DriveIo io;
    std::vector<uint8_t> scratch;
    return each_segment(ctx, ctl, number, lba, count, &io, [&](Segment& g, uint64_t) {
        const BlockPlace& p = g.place;
        if (skip_holes) {
            uint64_t first = p.block[0], next = 0;
            for (unsigned i = 1; i < p.copies; ++i) first = std::min(first, p.block[i]);
            if (LabError failure = next_member_data(ctx, ctl, number, g.span, first, &next))
                return failure;
            uint64_t last = p.block[0];
            for (unsigned i = 1; i < p.copies; ++i) last = std::max(last, p.block[i]);
            if (next >= last + g.count) return LabError{};
        }
        const LabDone synced = resync_segment(g, nullptr, scratch);
        if (synced.failure) return synced.failure;
        if (!synced.done) ++*unsynced;
        return LabError{};
    });
}

LabError next_member_data(LabContext& ctx, Controller& ctl, unsigned number, unsigned span,
                          uint64_t block, uint64_t* next) {
    const SystemDrive& d = ctl.model.drives[number];
    *next = UINT64_MAX;
    for (unsigned j = 0; j < member_count(d); ++j) {
        if (span >= span_count(d.member[j])) continue;
        const SpanExtent& x = d.member[j].span[span];
        const LabFile* file = nullptr;
        if (LabError failure = channel_disk_file(ctx, ctl, x.channel, x.target, &file))
            return failure;
        if (file == nullptr) continue; // a disk taken out
        uint64_t found = 0;
        if (!next_lab_file_data(*file, (uint64_t(x.start) + block) * LAB_BLOCK_SIZE, &found)) {
            *next = block; // the file system cannot tell
            return {};
        }
        if (found == UINT64_MAX) continue; // no data from there on
        const uint64_t at = found / LAB_BLOCK_SIZE;
        *next = std::min(*next, at < x.start ? block : std::max(block, at - x.start));
    }
    return {};
}

std::vector<RebuildExtent> rebuild_extents(const ControllerModel& m, unsigned channel,
                                           unsigned target) {
    std::vector<RebuildExtent> list;
    uint64_t first = 0;
    for (unsigned i = 0; i < drive_count(m); ++i) {
        const SystemDrive& d = m.drives[i];
        if (!redundant_level(d.raid_level)) continue;
        for (unsigned j = 0; j < member_count(d); ++j)
            for (unsigned s = 0; s < span_count(d.member[j]); ++s) {
                const SpanExtent& x = d.member[j].span[s];
                if (x.channel != channel || x.target != target) continue;
                list.push_back(RebuildExtent{i, j, s, x.blocks, first});
                first += x.blocks;
            }
    }
    return list;
}

uint64_t rebuild_total(const ControllerModel& model, unsigned channel, unsigned target) {
    const std::vector<RebuildExtent> list = rebuild_extents(model, channel, target);
    return list.empty() ? 0 : list.back().first + list.back().blocks;
}

bool rebuilt(const Controller& ctl, unsigned channel, unsigned target, unsigned number,
             unsigned member, unsigned span, uint64_t end) {
    const Rebuild& r = ctl.rebuild;
    if (!r.running || r.channel != channel || r.target != target) return false;
    for (const RebuildExtent& e : rebuild_extents(ctl.model, channel, target))
        if (e.drive == number && e.member == member && e.span == span)
            return e.first + end <= r.done;
    return false;
}
