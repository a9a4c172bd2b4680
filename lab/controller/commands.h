// The controller's vendor-unique commands (20h): the 56 of the catalogue, one table row each
// with the handler that answers it. The table is the lab's own, kept apart from qusk's
// catalogue on purpose: a test that pipes one into the other catches an entry wrong on either
// side.
#pragma once

#include "controller/controller.h"
#include "lab_context.h"
#include "lab_description.h"
#include "scsi_answer.h"

// The controller CDB: byte 2 the controller opcode, bytes 3 to 5 the arguments (byte 3 = 01h
// names the six-channel variant of the opcodes that have one), bytes 7-8 the transfer length
// (most significant byte first). A command at one of `adapter`'s system drives, `drive`, whose
// short faults limit the data of the reads.
void vendor_command(LabContext& ctx, Controller& ctl, const Adapter& adapter, const Device& drive,
                    const DeviceCommand& command, DeviceAnswer* answer);

// The direction of the data phase of the catalogue's command that a controller CDB names;
// none for an opcode outside the catalogue (qusklab serve, whose kernel does not say).
DataDirection vendor_command_direction(Bytes cdb);
