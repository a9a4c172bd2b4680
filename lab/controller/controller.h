// A RAID controller of the lab during a run: its model (read at its first command), the
// rebuild it runs, whether counted statistics wait to be written, and the devices on its
// channels that received a command. The session holds one for each RAID adapter its requests
// reached; moving or ending the session moves or ends it with the rest.
#pragma once

#include "controller/enclosure.h"
#include "controller/model.h"
#include "lab_context.h"
#include "lab_disk.h"

#include <vector>

// A rebuild in progress.
struct Rebuild {
    bool running = false;
    unsigned channel = 0, target = 0; // the device being rebuilt
    unsigned step = 0;                // commands since the start, 0 to the steps - 1
};

// A device behind the controller that received a command in this run.
struct ChannelDevice {
    unsigned channel = 0, target = 0;
    DeviceState state;        // its backing file, its buffer, its last sense
    EnclosureState enclosure; // the enclosure processor's state
};

struct Controller {
    unsigned adapter = 0;
    bool loaded = false; // the model has been read
    ControllerModel model;
    bool counts_pending = false; // statistics counted since the model was last written
    Rebuild rebuild;
    std::vector<ChannelDevice> channels;
};

// Writes the whole model through; false after a note when it cannot.
bool save_controller(LabContext& ctx, Controller& ctl);
// Writes the model when counted statistics wait to be, with a note when it cannot.
void save_counts(LabContext& ctx, Controller& ctl);
