// The model as text, for qusklab show: the controller's identity, one line per present
// device, one line per system drive with its spans, the parameters in hex, the label, the
// LUN map, the LCD lines and the MS status. Text the store holds (inquiry strings, the
// label's name, the LCD lines) shows a byte outside printable ASCII as \xNN.
#pragma once

#include "controller/model.h"

#include <cstdint>
#include <cstdio>

void print_controller_model(FILE* out, const ControllerModel& model);
// The state names the text uses.
const char* device_state_name(uint8_t state);       // DEAD, REBUILD, ONLINE, STANDBY, OFFLINE, UNK
const char* system_drive_state_name(uint8_t state); // ONLINE, CRITICAL, OFFLINE, UNK
