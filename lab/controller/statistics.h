// The statistics and error counters the system drives' reads and writes keep in the model:
// the drive's (SDS), and its members' (PDS, and ERR and P_D_E errcnt for a medium error),
// span row by span row as the drive's RAID level lays the blocks on them.
#pragma once

#include "controller/controller.h"
#include "lab_context.h"
#include "lab_description.h"
#include "lab_disk.h"

// A READ or WRITE of system drive `drive` that reached its backing file (`io`): counted in
// memory, written at the run's end or when a record that reports them is read; an error count
// is written through at once.
void count_drive_io(LabContext& ctx, Controller& ctl, const Device& drive, const DiskIo& io);
