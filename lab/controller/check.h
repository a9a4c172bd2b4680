// The controller's consistency check (chkasync, then chkstat) and initialization (init, then
// initstat) of a system drive: the check compares each stripe's data with its parity, or each
// stripe unit with its mirror copy, in the drive's order, and rewrites the redundancy where
// they disagree; every command to the controller takes it on by CONTROLLER_REBUILD_RATE
// stripes. Its state outlasts the run in DIR/controller-A.check ("DRIVE DONE FOUND FIXED
// RUNNING": the drive blocks checked, the stripes found inconsistent and fixed, 1 while it
// runs, 2 while it runs and the stripe at DONE is counted, its fix perhaps not yet written),
// which keeps the last check's result after it ends. The counts are written with the
// progress before each fix, so a run killed at any moment loses none. Its end writes
// "DRIVE DONE FOUND FIXED 3 PERRS" (3: ended, FOUND being added to the drive statistics'
// perrs, which held PERRS) before the store with the sum, then RUNNING 0: a run that finds 3
// makes the sum again, so the count goes onto perrs once whichever write a kill stops.
#pragma once

#include "controller/controller.h"
#include "lab_context.h"
#include "scsi_answer.h"

#include <string>

// controller-A.check, in the lab.
std::string check_name(unsigned adapter);
// The file's text: "DRIVE DONE FOUND FIXED RUNNING\n" ("... 3 PERRS\n" while counting).
std::string check_text(const Check& check);
// Reads a check file's text: unsigned decimal numbers, the drive one of the controller's 8,
// DONE of 32 bits, FIXED at most FOUND, FOUND at most DONE (one more while a stripe is being
// fixed), RUNNING 0, 1, 2 or 3 (then PERRS, at most 255). When it does not read, fails with
// EINVAL and the problem.
LabError parse_check_text(const std::string& text, Check* check);
// The check DIR/controller-A.check names, running or ended; a running one in range of `model`
// too: a drive the model has, DONE at most its blocks. Done when there is one; not done, and
// no failure, when there is no file; failed when the file cannot be read, or is refused: "qusk
// lab: FILE is refused: PROBLEM" (and `*check` as read when its numbers read).
LabDone controller_check(const LabDirectory& dir, unsigned adapter, const ControllerModel& model,
                         Check* check);

// At the model's load: the running check the file names, when its drive can still be checked;
// an ended one whose count was being added to perrs has it added (from PERRS) and written.
// A refused file is said, and the check it names, when it runs and its drive can be checked,
// starts again from the drive's first block (said too); otherwise the file is removed.
void read_check(LabContext& ctx, Controller& ctl);
// A command the controller answers takes a running check on; its last stripe ends it.
// `all`: to its end at once (qusklab rebuild).
LabError step_check(LabContext& ctx, Controller& ctl, bool all = false);

// chkasync at system drive `number`: refused with COMMAND SEQUENCE ERROR while a check or a
// rebuild runs, and INVALID FIELD IN CDB for a drive that has no redundancy or is not online
// (empty: started).
Refusal start_check(LabContext& ctx, Controller& ctl, unsigned number);
// chkstat: the drive being checked, its size and its blocks still to check, 32 bits each; all
// zero when no check runs.
void check_status(const Controller& ctl, MutableBytes out);

// init at system drive `number`: its data and redundancy become zeros on every member (the
// spans' blocks punched out of the backing files, which stay sparse), at once. Not done (with
// a note) when a member's file cannot be cleared.
LabDone initialize_drive(LabContext& ctx, Controller& ctl, unsigned number);
