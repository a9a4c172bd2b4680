// The controller's write-intent record, as md keeps a write-intent bitmap: before a write to
// a redundant system drive touches its members, the blocks it is about to write are recorded
// in DIR/controller-A.intent; once the members' writes have returned the record is emptied.
// A run killed in between leaves it behind, and the next run that opens the controller
// resynchronizes those blocks' stripes from their data (drive_resync) before it serves
// anything, so a stripe whose data was written and whose parity or mirror copy was not is
// made consistent before a member failure could read it back wrong.
//
// The record is one line of WRITE_INTENT_LINE_BYTES, "DRIVE LBA BLOCKS" (decimal, no sign)
// padded with spaces, or blank (or the file empty): no write was in progress. The lab writes
// it over itself in place. A record that is longer than WRITE_INTENT_MAX_BYTES or does not
// read so is not believed: every redundant system drive is resynchronized whole.
#pragma once

#include "bytes.h"
#include "controller/controller.h"
#include "lab_context.h"
#include "lab_error.h"

#include <cstdint>
#include <string>

constexpr size_t WRITE_INTENT_LINE_BYTES = 32;
constexpr size_t WRITE_INTENT_MAX_BYTES = 64;

// DIR/controller-A.intent.
std::string write_intent_name(unsigned adapter);

// A write in progress: `count` blocks from `lba` of system drive `drive`.
struct WriteIntent {
    unsigned drive = 0;
    uint64_t lba = 0;
    uint32_t count = 0;
};

// The record's line for `intent`, and the blank one.
std::string write_intent_text(const WriteIntent& intent);
std::string write_intent_blank();

// What a record's bytes hold: none (empty or blank), one write, or something that is no
// record.
enum class IntentRead { none, intent, bad };
IntentRead parse_write_intent(Bytes bytes, WriteIntent* intent);

// Records the write before its member writes, written through as they are (in a durable lab,
// on stable storage). Only writes to a redundant drive are recorded (the others keep no
// redundancy that could disagree). A record that an earlier write of the run left (its
// stripes could not be resynchronized, or it failed with an error) is resolved first: its
// stripes resynchronized from their data, or, when a member that is down keeps them from
// it, given up with a notice (its rebuild makes them whole); while a member that is up
// cannot be read or written there, the write is `*refused` (with a note) and the record kept.
LabError mark_write_intent(LabContext& ctx, Controller& ctl, const WriteIntent& intent,
                           bool* refused);
// The write has returned with its redundancy consistent: the record is emptied.
void clear_write_intent(LabContext& ctx, Controller& ctl);

// At the controller's first command of a run: resynchronizes what a record left behind names
// (saying so on standard error), then empties it. Without a record, the lab's controller is
// new to this version: the backing file of each of its disks is made (a new disk holds
// zeros), and the empty record with them; from then on a member's missing file is a disk that
// is missing, not one to make anew (channels.h).
LabError resync_write_intent(LabContext& ctx, Controller& ctl);
