// The device layer's backend, as the environment chooses it: QUSK_LAB=DIR, the simulated
// lab in DIR; QUSK_ISCSI=URL..., the iSCSI targets named; neither, the Linux SCSI backend.
// On Windows: QUSK_LAB=DIR, the lab in DIR; QUSK_ISCSI names none; neither, the Windows
// device layer.
#pragma once

#include "device_layer.h"

#include <string>

// The backend the environment names, ready to install. Null with the reason in `why` when it
// names none that can be used: QUSK_LAB and QUSK_ISCSI both set, or a QUSK_ISCSI that cannot
// be used (its reason from the iSCSI backend), or on Windows QUSK_ISCSI set. The caller
// prints the reason.
DeviceLayer* choose_device_layer(std::string* why);

// Whether that choice is the system's own device layer, the Linux SCSI backend or the Windows
// one (neither QUSK_LAB nor QUSK_ISCSI is set).
bool system_backend_chosen();
