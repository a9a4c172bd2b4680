// The lab RAID controller's firmware: the vendor-unique commands (operation code 20h) that
// reach it through a system drive, the pass-through (21h) to the devices on its channels,
// the SAF-TE enclosure processor among them, and the statistics and error counters that the
// system drives' reads and writes keep in its model.
#pragma once

#include "bytes.h"
#include "controller_model.h"
#include "lab_devices.h"
#include "lab_store.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct LabSession;

// ---- One command at a device, as the lab's devices and the firmware both see it.
enum class DataDirection { none, in, out };

struct DeviceCommand {
    Bytes cdb;               // CdbLength bytes; a byte past them reads as zero
    DataDirection direction; // the request's; none when DataTransferLength is 0
    uint32_t length;         // DataTransferLength asked
    uint8_t* data;           // DataBuffer: `length` bytes, never more
};

// What the device answers: status, sense and the bytes it moved.
struct DeviceAnswer {
    uint8_t status = 0;
    uint8_t sense[LAB_MAX_SENSE] = {};
    size_t sense_length = 0;
    uint32_t moved = 0;
};

// SCSI status bytes, sense keys and the sense codes the firmware answers with.
constexpr uint8_t SCSI_STATUS_GOOD = 0x00;
constexpr uint8_t SCSI_STATUS_CHECK_CONDITION = 0x02;
constexpr uint8_t SENSE_KEY_NO_SENSE = 0x00;
constexpr uint8_t SENSE_KEY_NOT_READY = 0x02;
constexpr uint8_t SENSE_KEY_MEDIUM_ERROR = 0x03;
constexpr uint8_t SENSE_KEY_ILLEGAL_REQUEST = 0x05;

struct FirmwareSense {
    uint8_t key, asc, ascq;
};
constexpr FirmwareSense FW_NO_SENSE{SENSE_KEY_NO_SENSE, 0x00, 0x00};
// an empty position, or a device that is dead or offline: the selection timed out
constexpr FirmwareSense FW_NO_SELECTION{SENSE_KEY_NOT_READY, 0x05, 0x00};
constexpr FirmwareSense FW_WRITE_ERROR{SENSE_KEY_MEDIUM_ERROR, 0x0C, 0x00};
constexpr FirmwareSense FW_PARAMETER_LIST_LENGTH{SENSE_KEY_ILLEGAL_REQUEST, 0x1A, 0x00};
constexpr FirmwareSense FW_INVALID_OPCODE{SENSE_KEY_ILLEGAL_REQUEST, 0x20, 0x00};
constexpr FirmwareSense FW_INVALID_FIELD_IN_CDB{SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00};
constexpr FirmwareSense FW_INVALID_FIELD_IN_PARAMETERS{SENSE_KEY_ILLEGAL_REQUEST, 0x26, 0x00};
constexpr FirmwareSense FW_COMMAND_SEQUENCE_ERROR{SENSE_KEY_ILLEGAL_REQUEST, 0x2C, 0x00};

// CHECK CONDITION with 32 bytes of fixed-format sense; nothing moves.
void firmware_check(DeviceAnswer& answer, FirmwareSense sense);
// Data in: the smaller of `bytes` and the request's length is copied to its buffer.
void firmware_give(DeviceAnswer& answer, const DeviceCommand& command, Bytes bytes);

// ---- The hooks lab_devices.cpp calls.

// Every command a system drive executes, before the drive answers it. On a raid adapter the
// controller's model is loaded at its first command of the run, and a rebuild in progress
// takes one step; 20h and 21h are answered here (`handled` set). Returns 0, or the error
// number the call fails with (a store that cannot be read, a backing file that cannot be
// opened), after saying why on standard error.
int controller_command(LabSession& session, const Device& drive, const DeviceCommand& command,
                       DeviceAnswer* answer, bool* handled);

// A system drive's READ or WRITE that reached its backing file: `moved` bytes went, and a
// medium error (`medium`) stopped it at LBA `bad`. Counts it in the model's statistics and
// error counters.
void controller_drive_io(LabSession& session, const Device& drive, bool write, uint32_t lba,
                         uint32_t moved, bool medium, uint32_t bad);

// The devices' record of a session ends (the run ends): the statistics still held in
// memory are written through and the firmware's record of the run goes.
void controller_devices_ended(const LabDevices& devices);
// The devices' record moved from `from` to `to` (move assignment): `to`'s run ends, and
// `from`'s run goes on as `to`'s.
void controller_devices_moved(const LabDevices& from, const LabDevices& to);
// After a rescan: the statistics are written, and the model is read again at its next use
// (the description may name another grid); the channel devices' files are opened again.
void controller_rescanned(LabSession& session);

// The disk emulation of lab_devices.cpp for a disk behind the controller: the command at a
// disk whose backing file and buffer are `files`, that no device fault reaches. Returns 0,
// or the error number the call fails with (a backing file that cannot be opened).
struct ChannelFiles {
    std::string image;  // disks/A-cC-tT.img, in the lab
    std::string buffer; // disks/A-cC-tT.buf
};
int lab_channel_disk_command(LabSession& session, const Device& disk, DeviceState& state,
                             const ChannelFiles& files, const DeviceCommand& command,
                             DeviceAnswer* answer);

// ---- The files the firmware keeps in the lab directory, besides the model's store.
// disks/A-cC-tT.img, .buf and .saf: a channel device's backing file, its READ / WRITE BUFFER
// buffer, and the enclosure's state (names in the lab).
std::string channel_device_name(unsigned adapter, unsigned channel, unsigned target,
                                const char* ending);
// controller-A.rebuild: the rebuild in progress, "CHANNEL TARGET STEP".
std::string rebuild_name(unsigned adapter);
// A rebuild takes this many commands to the controller after the one that starts it.
constexpr unsigned CONTROLLER_REBUILD_STEPS = 4;
// The rebuild in progress that DIR/controller-A.rebuild names; false when there is none.
bool controller_rebuild(const std::string& dir, unsigned adapter, unsigned* channel,
                        unsigned* target, unsigned* step);
// Removes all of them, and every adapter's model store (qusklab reset); what is not there is
// no failure.
bool remove_controller_files(const std::string& dir, LabError* failure);

// ---- The SAF-TE enclosure processor (enclosure.cpp).
constexpr size_t ENCLOSURE_STATE_BYTES = 64; // the .saf file
constexpr unsigned ENCLOSURE_FANS = 2;
constexpr unsigned ENCLOSURE_POWER_SUPPLIES = 2;
constexpr unsigned ENCLOSURE_SLOTS = 6;
constexpr unsigned ENCLOSURE_TEMPERATURE_SENSORS = 1;

// What the enclosure keeps: the state written by the SAF-TE WRITE BUFFER commands.
struct EnclosureState {
    bool loaded = false;
    std::array<uint8_t, ENCLOSURE_STATE_BYTES> bytes{};
};
// The state of a new enclosure.
EnclosureState default_enclosure_state();

// Where the enclosure keeps its state: the file `name` of the lab in `dir` (read at its first
// command, written through at every change; on stable storage first when `durable`).
struct EnclosureFile {
    std::string dir, name;
    bool durable = false;
};

// A command at the enclosure processor at channel:target of `model`. `sense` keeps its last
// sense for REQUEST SENSE.
void enclosure_command(const ControllerModel& model, unsigned channel, unsigned target,
                       const EnclosureFile& file, EnclosureState& state, DeviceState& sense,
                       const DeviceCommand& command, DeviceAnswer* answer);
