// The controller's long operation: the rebuild of a dead or standby disk of a redundant
// drive, which takes CONTROLLER_REBUILD_STEPS commands to the controller after the one that
// starts it, and outlasts the run in DIR/controller-A.rebuild ("CHANNEL TARGET STEP").
#pragma once

#include "controller/controller.h"
#include "lab_context.h"
#include "scsi_answer.h"

#include <string>

constexpr unsigned CONTROLLER_REBUILD_STEPS = 4;

// controller-A.rebuild, in the lab.
std::string rebuild_name(unsigned adapter);
// The rebuild in progress that DIR/controller-A.rebuild names; false when there is none.
bool controller_rebuild(const LabDirectory& dir, unsigned adapter, unsigned* channel,
                        unsigned* target, unsigned* step);

// At the model's load: the rebuild the file names, when its device is still being rebuilt
// (a file that names no rebuild the model shows is removed).
void read_rebuild(LabContext& ctx, Controller& ctl);
// Every command the controller answers takes a running rebuild one step on; the last step
// ends it: the device online, its drives' states from their members.
void step_rebuild(LabContext& ctx, Controller& ctl);
// After a change of the model: a rebuild whose device is no longer in REBUILD ends there.
void check_rebuild(LabContext& ctx, Controller& ctl);

// Why the device at channel:target cannot be rebuilt now: another rebuild runs (COMMAND
// SEQUENCE ERROR), or it is no dead or standby disk of a redundant drive that is not offline
// (INVALID FIELD IN CDB). False when it can be.
bool rebuild_refused(const Controller& ctl, unsigned channel, unsigned target, Sense* refusal);
// The device being rebuilt (REBUILD) or rebuilt (ONLINE): no death code, and the states of
// its drives follow.
void set_rebuilt_state(ControllerModel& model, unsigned channel, unsigned target, uint8_t state);
// Starts the rebuild of the device at channel:target, written through. False, the model as
// it was, when the store cannot be written.
bool start_rebuild(LabContext& ctx, Controller& ctl, unsigned channel, unsigned target);
// rbstat: the drive being rebuilt, its size and the blocks still to rebuild, 32 bits each;
// all zero when no rebuild runs.
void rebuild_status(const Controller& ctl, MutableBytes out);
