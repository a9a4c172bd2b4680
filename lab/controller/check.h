// The controller's consistency check (chkasync, then chkstat) and initialization (init, then
// initstat) of a system drive: the check compares each stripe's data with its parity, or each
// stripe unit with its mirror copy, in the drive's order, and rewrites the redundancy where
// they disagree; every command to the controller takes it on by CONTROLLER_REBUILD_RATE
// stripes. Its state outlasts the run in DIR/controller-A.check ("DRIVE DONE FOUND FIXED
// RUNNING": the drive blocks checked, the stripes found inconsistent and fixed, 1 while it
// runs), which keeps the last check's result after it ends.
#pragma once

#include "controller/controller.h"
#include "lab_context.h"
#include "scsi_answer.h"

#include <string>

// controller-A.check, in the lab.
std::string check_name(unsigned adapter);
// The check DIR/controller-A.check names, running or ended; false when there is none.
bool controller_check(const LabDirectory& dir, unsigned adapter, Check* check);

// At the model's load: the running check the file names, when its drive can still be checked.
void read_check(LabContext& ctx, Controller& ctl);
// A command the controller answers takes a running check on; its last stripe ends it.
// `all`: to its end at once (qusklab rebuild).
LabError step_check(LabContext& ctx, Controller& ctl, bool all = false);

// chkasync at system drive `number`: refused with COMMAND SEQUENCE ERROR while a check or a
// rebuild runs, and INVALID FIELD IN CDB for a drive that has no redundancy or is not online.
bool start_check(LabContext& ctx, Controller& ctl, unsigned number, Sense* refusal);
// chkstat: the drive being checked, its size and its blocks still to check, 32 bits each; all
// zero when no check runs.
void check_status(const Controller& ctl, MutableBytes out);

// init at system drive `number`: its data and redundancy become zeros on every member (the
// spans' blocks punched out of the backing files, which stay sparse), at once. False with a
// note when a member's file cannot be cleared.
LabError initialize_drive(LabContext& ctx, Controller& ctl, unsigned number, bool* ok);
