// The SAF-TE enclosure processor on one of the controller's channels: its INQUIRY, the READ
// BUFFER buffers of its fans, power supplies, device slots and temperature sensor, and the
// WRITE BUFFER commands that change them, kept in DIR/disks/A-cC-tT.saf.
#pragma once

#include "controller/controller.h"
#include "controller/model.h"
#include "lab_context.h"
#include "lab_disk.h"
#include "scsi_answer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr unsigned ENCLOSURE_FANS = 2;
constexpr unsigned ENCLOSURE_POWER_SUPPLIES = 2;
constexpr unsigned ENCLOSURE_SLOTS = 6;
constexpr unsigned ENCLOSURE_TEMPERATURE_SENSORS = 1;

// The state of a new enclosure (EnclosureState, controller.h).
EnclosureState default_enclosure_state();

// A command at the enclosure processor at channel:target of `model`, whose state is the file
// `file` of the lab (read at its first command, written through at every change; on stable
// storage first in a durable lab). `device` keeps its last sense for REQUEST SENSE.
void enclosure_command(LabContext& ctx, const ControllerModel& model, unsigned channel,
                       unsigned target, const std::string& file, EnclosureState& state,
                       DeviceState& device, const DeviceCommand& command, DeviceAnswer* answer);
