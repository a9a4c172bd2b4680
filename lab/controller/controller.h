// A RAID controller of the lab during a run: its model (read at its first command), the
// rebuild it runs, whether counted statistics wait to be written, and the devices on its
// channels that received a command. The session holds one for each RAID adapter its requests
// reached; moving or ending the session moves or ends it with the rest.
#pragma once

#include "controller/model.h"
#include "lab_context.h"
#include "lab_disk.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// A rebuild in progress: the device being rebuilt, its blocks rebuilt so far (in the order
// of rebuild.h), and the stripes each command to the controller takes it on.
struct Rebuild {
    bool running = false;
    unsigned channel = 0, target = 0;
    uint64_t done = 0;
    unsigned rate = 0;
};

// A consistency check in progress (chkasync): the system drive, its blocks checked so far,
// and what it found and fixed (stripes whose redundancy disagreed with the data, rewritten).
// `fixing`: the stripe at `done` is counted in both, its fix perhaps not yet written.
// `counting`: it has ended, and its `found` is being added to the drive statistics' perrs,
// which held `perrs` before (the store perhaps not yet written with the sum).
struct Check {
    bool running = false;
    unsigned drive = 0;
    uint64_t done = 0;
    uint32_t found = 0, fixed = 0;
    bool fixing = false;
    bool counting = false;
    uint8_t perrs = 0;
};

// What an enclosure processor on a channel keeps (enclosure.h): the state written by the
// SAF-TE WRITE BUFFER commands, its .saf file.
constexpr size_t ENCLOSURE_STATE_BYTES = 64;
struct EnclosureState {
    bool loaded = false;
    std::array<uint8_t, ENCLOSURE_STATE_BYTES> bytes{};
};

// A device behind the controller that received a command in this run.
struct ChannelDevice {
    unsigned channel = 0, target = 0;
    DeviceState state;              // its backing file, its buffer, its last sense
    uint64_t supplied = UINT64_MAX; // the bytes its backing file holds, when shorter than it
    bool missing = false;           // its backing file was not there
    EnclosureState enclosure;       // the enclosure processor's state
};

struct Controller {
    unsigned adapter = 0;
    bool loaded = false; // the model has been read
    ControllerModel model;
    bool counts_pending = false; // statistics counted since the model was last written
    Rebuild rebuild;
    Check check;
    uint32_t old_data_checked = 0; // system drives whose earlier-version data file was looked for
    LabFile intent;                // the write-intent record (write_intent.h), once opened,
    LabMapping intent_line;        // and its line, mapped
    bool intent_marked = false;    // it names a write in progress
    std::vector<ChannelDevice> channels;
};

// Writes the whole model through; false after a note when it cannot.
bool save_controller(LabContext& ctx, Controller& ctl);
// Writes the model when counted statistics wait to be, with a note when it cannot.
void save_counts(LabContext& ctx, Controller& ctl);

// A controller's state file (DIR/controller-A.rebuild, DIR/controller-A.check): one short
// line, read with a bound. Done with its text; not done, and no failure, when there is no
// file; failed when it cannot be read, or holds more than 95 bytes (refused as below).
LabDone read_state_file(const LabDirectory& dir, const std::string& name, std::string* text);
// A state file whose text does not read, or names what cannot be: EINVAL, "qusk lab: FILE is
// refused: PROBLEM".
LabError state_file_refused(const LabDirectory& dir, const std::string& name,
                            const std::string& problem);
