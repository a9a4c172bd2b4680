// What qusklab serve hands the lab: the units the host sees (each served as one TCMU device)
// and a command of a unit's ring, sent to the lab's session as qusk's pass-through request
// would be, so the lab's devices and firmware answer it as they answer qusk.
#pragma once

#include "lab_description.h"
#include "lab_error.h"
#include "lab_session.h"
#include "scsi_answer.h"
#include "serve/tcmu_ring.h"

#include <string>
#include <vector>

// A unit the host sees: a system drive of a RAID controller, a disk or a tape of a plain
// adapter.
struct ServedUnit {
    DeviceAddress address;
    bool system_drive = false;
    bool tape = false;
    std::string name;        // its backstore's name: qusklab-A-B-T-L
    DeviceHandle handle = 0; // its adapter's handle in the session
    uint64_t bytes = 0;      // its size, from its READ CAPACITY answer (none for a tape)
};

// The prefix of every name a serve gives what it makes in the kernel's target.
constexpr const char* SERVE_PREFIX = "qusklab-";

// The lab's system drives, plain disks and tapes, in adapter, bus, target, LUN order.
std::vector<ServedUnit> served_units(const Lab& lab);

// The unit's name, and the address a name of SERVE_PREFIX carries (false for another name).
std::string served_unit_name(const DeviceAddress& address);
bool parse_served_unit_name(const std::string& name, DeviceAddress* address);

// Opens each unit's adapter in `session` (\\.\SCSIn:) and asks a disk's size (READ CAPACITY
// (10)). Fails with the session's error number (its messages said) or EIO for a unit that
// does not answer with its size.
LabError open_served_units(LabSession& session, std::vector<ServedUnit>& units);

// One command of the unit's ring through the session: the data phase's direction from the
// CDB (the kernel's target does not pass it on), the request's answer copied into `answer`.
// A request the session fails (its messages said) is answered HARDWARE ERROR, INTERNAL
// TARGET FAILURE.
DataDirection served_unit_command(LabSession& session, const ServedUnit& unit,
                                  const RingCommand& command, DeviceAnswer* answer);
