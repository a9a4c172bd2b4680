// The lab's pending faults, DIR/faults: what they are, their lines in the file and in
// qusklab, reading and writing the file, and a fault's firing.
#pragma once

#include "lab_description.h"
#include "lab_directory.h"
#include "lab_error.h"
#include "scsi_answer.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr const char* LAB_FAULTS = "faults";

constexpr unsigned LAB_MAX_FAULT_COUNT = 1000000;
// The longest a delay fault holds a command back: an hour, in milliseconds.
constexpr uint32_t LAB_MAX_DELAY_MS = 3600000;

struct Fault {
    enum class Kind { open, query, device };
    enum class Query { rescan, inquiry, address, capabilities };
    // What a device fault does to the pass-through requests that reach its device.
    enum class DeviceFault { ua, busy, check, medium, nosense, short_data, fail, delay };
    Kind kind = Kind::open;
    std::string path;            // open: the device path, compared ignoring case
    Query query = Query::rescan; // query: the adapter request
    int error = 0;               // open, query, device fail: the error number the call fails with
    unsigned count = 0;          // the times it still fires; 0: until cleared (never for ua)

    // device: the address it applies to and what it does. `channel`: a disk behind the RAID
    // controller of `adapter`, on its channel `bus` at `target` (A:cC:tT), whose faults act on
    // the controller's own reads and writes of it (medium and fail only).
    unsigned adapter = 0, bus = 0, target = 0, lun = 0;
    bool channel = false;
    DeviceFault device = DeviceFault::ua;
    bool ili = false;             // ua: sense byte 2 is 26h (ILI and UNIT ATTENTION), not 06h
    std::vector<uint8_t> sense;   // check: the sense bytes, 1 to LAB_MAX_SENSE
    uint32_t first = 0, last = 0; // medium: the bad LBAs, first <= last
    uint32_t bytes = 0;           // short: the most a command moves
    uint32_t delay_ms = 0;        // delay: how long the device takes before it answers
};

// Parses and writes the faults file; `source` names it in messages ("DIR/faults").
LabError parse_faults(const std::string& text, const std::string& source,
                      std::vector<Fault>* faults);
std::string format_faults(const std::vector<Fault>& faults);
// One fault's line of the faults file, without its line end.
std::string format_fault(const Fault& fault);

// DIR/faults: reading it (none when it is missing), writing it (removed when there are
// none); with `sync` it is on stable storage before this returns (qusklab; a run syncs only a
// durable lab's).
LabError read_lab_faults(const LabDirectory& dir, std::vector<Fault>* faults);
LabError write_lab_faults(const LabDirectory& dir, const std::vector<Fault>& faults,
                          bool sync = true);

// A fault's address as the faults file and qusklab write it: A:B:T:L, or A:cC:tT (hex C
// and T, as the controller's records number them) for a disk behind a RAID controller. False
// when `text` is neither.
bool parse_fault_address(const std::string& text, Fault* fault);
std::string fault_address(const Fault& fault);

// Whether the device fault `fault` is at the disk on channel `channel`, target `target` of
// the RAID controller of `adapter`.
bool channel_fault_at(const Fault& fault, unsigned adapter, unsigned channel, unsigned target);

// Whether the device fault `fault` is at `address`.
bool fault_at(const Fault& fault, const DeviceAddress& address);

// Fires the first fault of `faults` that `matches`: copies it to `fired`, counts it down (a
// fault whose count runs out is gone) and writes DIR/faults through, with a note when it
// cannot be written (the run goes on). False when none matches.
using FaultMatch = std::function<bool(const Fault&)>;
bool take_fault(std::vector<Fault>& faults, const LabDirectory& dir, bool durable,
                const FaultMatch& matches, Fault* fired, LabNotes& notes);

// The query's word in the faults file and in qusklab (rescan, inquiry, ...).
const char* fault_query_name(Fault::Query query);
bool parse_fault_query(const std::string& word, Fault::Query* query);

// A device fault's word in the faults file and in qusklab (ua, busy, check, medium,
// nosense, short, fail, delay), and the count of arguments it takes there.
const char* device_fault_name(Fault::DeviceFault fault);
bool parse_device_fault(const std::string& word, Fault::DeviceFault* fault);
size_t device_fault_arguments(Fault::DeviceFault fault);

// Sense bytes as hex pairs, blanks and tabs allowed between pairs: 1 to LAB_MAX_SENSE bytes.
bool parse_sense_bytes(const std::string& text, std::vector<uint8_t>* sense);
std::string format_sense_bytes(const std::vector<uint8_t>& sense); // "70 00 05 ..."

// The arguments a device fault's kind takes, as qusklab and the faults file give them
// (ua N, check SENSE, medium FIRST LAST, short BYTES, fail ERRNO, delay MS), exactly
// device_fault_arguments of them, into `fault` (ua: N is its count). Fails with EINVAL and the
// problem (no line end, no program name).
LabError parse_device_fault_arguments(const std::vector<std::string>& arguments, Fault* fault);

// A path a fault can name: "\\\\.\\" and at most 60 printable characters, no blank, '"' or
// '#'.
bool fault_path_ok(const std::string& path);

// Error numbers by name (EIO, ENOENT, ...), ignoring case, or as a decimal number from 1 to
// 4095.
struct ErrorName {
    const char* name;
    int error;
};
inline constexpr ErrorName LAB_ERROR_NAMES[] = {
    {"EPERM", EPERM},
    {"ENOENT", ENOENT},
    {"EIO", EIO},
    {"ENXIO", ENXIO},
    {"EBADF", EBADF},
    {"EAGAIN", EAGAIN},
    {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},
    {"EFAULT", EFAULT},
    {"EBUSY", EBUSY},
    {"EEXIST", EEXIST},
    {"ENODEV", ENODEV},
    {"EINVAL", EINVAL},
    {"ENOSPC", ENOSPC},
    {"EROFS", EROFS},
    {"ENOSYS", ENOSYS},
    {"EOVERFLOW", EOVERFLOW},
    {"EOPNOTSUPP", EOPNOTSUPP},
    {"ENOBUFS", ENOBUFS},
    {"ETIMEDOUT", ETIMEDOUT},
    {"ENOMEDIUM", LAB_ENOMEDIUM},
    {"EMEDIUMTYPE", LAB_EMEDIUMTYPE},
    {"ECANCELED", ECANCELED},
};
const char* error_name(int error); // nullptr when it has no name here
bool parse_error_number(const std::string& word, int* error);
