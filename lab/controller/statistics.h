// The statistics and error counters the system drives' reads and writes keep in the model:
// the drive's (SDS), and its members' (PDS, and ERR and P_D_E errcnt for a medium error), as
// the drive's RAID level sends the I/O to them (parity reads and writes included).
#pragma once

#include "controller/controller.h"
#include "lab_context.h"

#include <cstdint>

// A READ or WRITE of `blocks` blocks of system drive `number`, counted in memory (written at
// the run's end, or when a record that reports them is read).
void count_drive_io(Controller& ctl, unsigned number, bool write, uint64_t blocks);
// One read or write of `blocks` blocks on the disk at channel:target, counted the same way:
// the controller's own I/O to its members and the pass-through's.
void count_member_io(Controller& ctl, unsigned channel, unsigned target, bool write,
                     uint64_t blocks);
// A medium error of the disk at channel:target: its hard error count and errcnt, written
// through at once.
void count_member_error(LabContext& ctx, Controller& ctl, unsigned channel, unsigned target);
