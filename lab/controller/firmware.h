// The lab RAID controller's firmware: the commands that reach it through one of its system
// drives (the vendor-unique commands, 20h; the pass-through to the devices on its channels,
// 21h; the drive's own reads and writes, which it counts), the end of its run, and its files.
// The lab's devices hand it their system drives' commands; it answers with the rooms below it
// (its commands, channels, rebuild, statistics, store) and the disk emulation of lab_disk.h.
#pragma once

#include "controller/controller.h"
#include "lab_context.h"
#include "lab_description.h"
#include "lab_directory.h"
#include "lab_disk.h"
#include "lab_error.h"
#include "scsi_answer.h"

// A command at the system drive `drive` of `adapter` that no device fault answered in its
// place: the controller's model is read at its first command of the run (a store that cannot
// be read fails the call, every time, with its message) and a write a killed run left
// unfinished is resynchronized (write_intent.h), a rebuild in progress takes one step,
// then 20h and 21h are answered here and any other command by the drive's own disk (its
// backing file), a READ or WRITE counted in the statistics.
LabError controller_drive_command(Controller& ctl, LabContext& ctx, const Adapter& adapter,
                                  const Unit& drive, DeviceState& state,
                                  const DeviceCommand& command, DeviceAnswer* answer);

// What finish_operations did.
struct FinishedOperations {
    bool rebuild = false, check = false;
    unsigned channel = 0, target = 0; // the device rebuilt
    Check checked;                    // the check's result
};
// Runs the long operations in progress of the controller of `adapter` (a rebuild, a
// consistency check) to their end at once: qusklab rebuild.
LabError finish_operations(Controller& ctl, LabContext& ctx, const Adapter& adapter,
                           FinishedOperations* finished);

// One step of the long operations in progress of the controller of `adapter`, as a command
// the controller answers takes them (the rebuild by its rate's stripes, the check by its 16),
// with no command: qusklab serve's clock. `*moved`: whether one was running.
LabError step_operations(Controller& ctl, LabContext& ctx, const Adapter& adapter, bool* moved);

// The run ends, or a rescan (the model is read again at the next command, for the
// description may name another grid): the statistics still held in memory are written.
void end_controller(Controller& ctl, LabContext& ctx);

// Removes every controller's files: the stores, the rebuild, check and write-intent files,
// the channel devices' files
// (qusklab reset); what is not there is no failure.
LabError remove_controller_files(const LabDirectory& dir);

// The direction of a system drive command's data phase, which the kernel's target does not
// pass on (qusklab serve): a vendor-unique command's (20h) by the catalogue, a pass-through's
// (21h) by the wrapped operation code, the others' by theirs (data_out_operation).
DataDirection drive_command_direction(Bytes cdb);
