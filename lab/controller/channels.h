// The pass-through (21h) to the devices on the controller's channels: the device's own CDB
// unwrapped from the controller's form, and the device that answers it, a disk (with its own
// backing file and buffer, DIR/disks/A-cC-tT.img and .buf) or the enclosure processor (its
// state in DIR/disks/A-cC-tT.saf). No device fault reaches them.
#pragma once

#include "controller/controller.h"
#include "lab_context.h"
#include "lab_directory.h"
#include "lab_error.h"
#include "scsi_answer.h"

#include <string>

// disks/A-cC-tT.img, .buf and .saf: a channel device's file with that ending, in the lab.
std::string channel_device_name(unsigned adapter, unsigned channel, unsigned target,
                                const char* ending);

// The pass-through CDB at the controller: a channel outside its grid is INVALID FIELD IN CDB,
// an empty position or a dead or offline device NOT READY, LOGICAL UNIT DOES NOT RESPOND TO
// SELECTION; else the device answers its own CDB. Fails with the error number of a backing
// file or buffer that cannot be opened.
LabError channel_pass_through(LabContext& ctx, Controller& ctl, const DeviceCommand& command,
                              DeviceAnswer* answer);

// The backing file of the disk at channel:target (DIR/disks/A-cC-tT.img), opened at its
// first use and kept for the run: the controller's own I/O to its members goes there, as the
// pass-through's does. A disk being rebuilt gets its file made (sparse, at the disk's
// capacity) when it is missing or shorter. Any other disk's file must be there: a missing one
// leaves `*file` null and takes the disk out (dead, saved, with a notice saying what to do); one
// shorter than the disk is kept as it is, with a notice, and `*supplied` gives the bytes it
// holds (UINT64_MAX: all), the bytes past them unreadable.
LabError channel_disk_file(LabContext& ctx, Controller& ctl, unsigned channel, unsigned target,
                           const LabFile** file, uint64_t* supplied = nullptr);

// Makes the backing file of every disk on the controller's channels (sparse, at its
// capacity) that is missing: a new lab's, or one of a version that made them at first use.
LabError make_channel_disk_files(LabContext& ctx, Controller& ctl);

// Removes every channel device's files (qusklab reset); other files in disks/ stay.
LabError remove_channel_files(const LabDirectory& dir);
