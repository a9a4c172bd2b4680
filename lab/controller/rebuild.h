// The controller's long operation that moves data: the rebuild of a dead or standby disk of
// a redundant drive. Its blocks are written from the other members (drive_data.h), a stripe
// unit at a time, in the order of the device's extents (the spans of each redundant drive on
// it, drive by drive, member record by member record, span by span); every command the
// controller answers takes it on by its rate's stripes. It outlasts the run in
// DIR/controller-A.rebuild ("CHANNEL TARGET DONE RATE": the blocks rebuilt and the rate).
#pragma once

#include "controller/controller.h"
#include "lab_context.h"
#include "scsi_answer.h"

#include <string>

// The stripes a command takes a rebuild on when its start gave no rate (rebuildasync, or
// rebuildctrl with rate 0).
constexpr unsigned CONTROLLER_REBUILD_RATE = 16;

// controller-A.rebuild, in the lab.
std::string rebuild_name(unsigned adapter);
// The file's text for a rebuild in progress: "CHANNEL TARGET DONE RATE\n".
std::string rebuild_text(const Rebuild& rebuild);
// Reads a rebuild file's text: unsigned decimal numbers, the channel and target within the
// controller's 6 x 16, the rate a CDB byte (at most 255); an earlier version's "CHANNEL TARGET
// STEP\n" reads as DONE 0. `*rebuild` running with its numbers; when it does not read, fails with
// EINVAL and the problem.
LabError parse_rebuild_text(const std::string& text, Rebuild* rebuild);
// The rebuild in progress that DIR/controller-A.rebuild names, its numbers in range of
// `model` too: its device inside the model's grid, DONE at most the device's blocks to rebuild.
// Done when there is one; not done, and no failure, when there is no file; failed when the
// file cannot be read, or is refused: "qusk lab: FILE is refused: PROBLEM" (and `*rebuild`
// running when the numbers read, naming their device).
LabDone controller_rebuild(const LabDirectory& dir, unsigned adapter, const ControllerModel& model,
                           Rebuild* rebuild);

// At the model's load: the rebuild the file names, when its device is still being rebuilt
// (a file that names no rebuild the model shows is removed). A refused file is said, and the
// rebuild of the device in REBUILD it names (or the model's ENQ stby_rbld names) starts again
// from its first block, said too; with no such device the file is removed.
void read_rebuild(LabContext& ctx, Controller& ctl);
// A command the controller answers takes a running rebuild on by its rate; its last stripe
// ends it: the device online, its drives' states from their members. `all`: to its end at
// once (rebuild C T, qusklab rebuild).
LabError step_rebuild(LabContext& ctx, Controller& ctl, bool all = false);
// After a change of the model: a rebuild whose device is no longer in REBUILD ends there.
void check_rebuild(LabContext& ctx, Controller& ctl);

// Why the device at channel:target cannot be rebuilt now: another rebuild runs (COMMAND
// SEQUENCE ERROR), or it is no dead or standby disk of a redundant drive that is not offline
// (INVALID FIELD IN CDB). Empty when it can be.
Refusal rebuild_refused(const Controller& ctl, unsigned channel, unsigned target);
// The device being rebuilt (REBUILD) or rebuilt (ONLINE): no death code, and the states of
// its drives follow.
void set_rebuilt_state(ControllerModel& model, unsigned channel, unsigned target, uint8_t state);
// Starts the rebuild of the device at channel:target at `rate` stripes a command (0: the
// default), written through. False, the model as it was, when the store cannot be written.
bool start_rebuild(LabContext& ctx, Controller& ctl, unsigned channel, unsigned target,
                   unsigned rate);
// rbstat: the drive being rebuilt, its size and its blocks still to rebuild (its member
// blocks left times the drive's blocks per member block), 32 bits each; all zero when no
// rebuild runs.
void rebuild_status(const Controller& ctl, MutableBytes out);
