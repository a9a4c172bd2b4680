// A system drive's data on its member disks: where each of its blocks lies, as its RAID level
// lays it out (in the forms Linux md uses for the same levels), and the drive's reads and
// writes over the members' backing files, a member that is down served from the redundancy.
#pragma once

#include "controller/controller.h"
#include "lab_context.h"
#include "lab_error.h"

#include <cstdint>
#include <vector>

// The stripe unit (md's chunk) in blocks: the controller parameters' phy.blk_factor (byte 6)
// times 8 KiB; 64 KiB when it is 0.
uint32_t stripe_unit(const ControllerModel& model);

// Where block `offset` of a span row lies: the members holding its `copies` (one; the two
// near copies of the mirrored striping; every member of a mirror), at `block` of each one's
// span; the member holding the stripe's parity at the same block (-1: none); and `run`, the
// blocks from it on (at least 1) that lie contiguously on the same members.
struct BlockPlace {
    unsigned copies = 0;
    unsigned member[CTL_MAX_MEMBERS] = {};
    uint64_t block[CTL_MAX_MEMBERS] = {};
    int parity = -1;
    uint64_t run = 1;
};
// False for an offset past the row's usable blocks, or a level the controller does not know.
bool place_block(const SystemDrive& drive, unsigned span, uint64_t offset, uint32_t unit,
                 BlockPlace* place);

// How a system drive's read or write ended.
struct DriveIo {
    bool offline = false; // more members down than the level survives: nothing was moved
    bool medium = false;  // a member's backing file failed at drive block `bad` (with a note)
    uint64_t bad = 0;
    // A write's: with `medium`, the parity or a copy at `bad` could not be written, nor its
    // stripe resynchronized: its redundancy may not match its data.
    bool unsynced = false;
};

// `count` blocks from `lba` of system drive `number`, read into `data` or written from it,
// `lba` + `count` within the drive's usable blocks. A member that is dead, offline, or being
// rebuilt and not yet rebuilt there is not read: its blocks come from the other members
// (parity, or the mirror copy); a write keeps the parity and every copy that can be written
// consistent: where the parity's or a copy's write fails, the stripe is resynchronized
// (drive_resync) before the write goes on, and when that fails too the write ends there
// (`unsynced`); a data member that did not take the data the parity holds is written again,
// and when its blocks still read without it, the write ends there, its stripe resynchronized. Every
// member read and write is counted in the member's statistics. Fails with the error number of a
// member's backing file that cannot be opened.
LabError drive_read(LabContext& ctx, Controller& ctl, unsigned number, uint64_t lba, uint32_t count,
                    uint8_t* data, DriveIo* io);
LabError drive_write(LabContext& ctx, Controller& ctl, unsigned number, uint64_t lba,
                     uint32_t count, const uint8_t* data, DriveIo* io);

// Makes the redundancy of the stripes that hold drive blocks `lba` to `lba` + `count` - 1 of
// system drive `number` agree with their data again, as md's resync after an unclean stop:
// a stripe's parity computed anew from its data members, a mirror's first copy that can be
// read written over the others. With `skip_holes`, stripes that lie in holes on every member
// (zeros, consistent) are passed over. `*unsynced` counts the runs of blocks whose redundancy
// could not be made (a member down, or a member's file failing).
LabError drive_resync(LabContext& ctx, Controller& ctl, unsigned number, uint64_t lba,
                      uint64_t count, bool skip_holes, uint64_t* unsynced);

// Whether system drive `number` can serve reads and writes: not more members down than its
// level survives.
bool drive_serves(const Controller& ctl, unsigned number);

// The blocks `block` to `block` + `count` - 1 of member `member`'s span `span` of drive
// `number`, as the other members give them (the parity's XOR, or a mirror copy that can be
// read), into `data`. Not done when the others cannot give them. A rebuild and a consistency
// check take a member's due contents from here.
LabDone member_due(LabContext& ctx, Controller& ctl, unsigned number, unsigned span,
                   unsigned member, uint64_t block, uint32_t count, uint8_t* data);

// Reads `count` blocks at `block` of member `member`'s span `span` of drive `number` into
// `data`, counted in the member's statistics. Not done when a fault of the lab at its disk
// takes it, past a short file's end, or when the file fails (with a note).
LabDone member_read(LabContext& ctx, Controller& ctl, unsigned number, unsigned span,
                    unsigned member, uint64_t block, uint32_t count, uint8_t* data);
// The same, writing `data` there.
LabDone member_write(LabContext& ctx, Controller& ctl, unsigned number, unsigned span,
                     unsigned member, uint64_t block, uint32_t count, const uint8_t* data);

// The first block at or after `block` of span `span` where any member of drive `number`
// holds data in its backing file (SEEK_DATA); UINT64_MAX when none does. The blocks before
// it are holes on every member: zeros, consistent, with nothing to rebuild or check. `block`
// itself when the file system cannot tell.
LabError next_member_data(LabContext& ctx, Controller& ctl, unsigned number, unsigned span,
                          uint64_t block, uint64_t* next);

// The order a rebuild writes a disk in: every span of a redundant drive on it, drive by drive,
// member record by member record, span by span; `first` the blocks of the extents before it.
struct RebuildExtent {
    unsigned drive, member, span;
    uint64_t blocks;
    uint64_t first;
};
std::vector<RebuildExtent> rebuild_extents(const ControllerModel& model, unsigned channel,
                                           unsigned target);
// The blocks of those extents together.
uint64_t rebuild_total(const ControllerModel& model, unsigned channel, unsigned target);

// Whether the disk at channel:target, being rebuilt, has its blocks of drive `number`'s member
// `member`, span `span`, below `end` rebuilt.
bool rebuilt(const Controller& ctl, unsigned channel, unsigned target, unsigned number,
             unsigned member, unsigned span, uint64_t end);
