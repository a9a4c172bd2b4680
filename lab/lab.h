// The simulated lab: an emulated RAID controller with its disks, and a plain SCSI adapter,
// kept in a directory, that answers the device layer's requests (lab_session.h).
#pragma once

#include "device_layer.h"

// The device layer backed by the lab in `dir`; the lab is created there when `dir` holds
// none yet, at the first open. The program boundary: one session per directory name for the
// whole process, ended when the process exits normally.
DeviceLayer* lab_device_layer(const char* dir);
