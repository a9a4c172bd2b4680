// The lab directory's own files: its description (lab.conf), its pending faults (faults),
// the trace (trace and trace.1, and trace.off while tracing is off), the disks' backing files
// and buffers (disks/), and the plain records they are read into. Every file is reached
// through lab_directory.h.
//
// lab.conf, one item a line, '#' starting a comment:
//     lab [durable=yes|no]
//     adapter NUMBER raid [channels=N] [targets=N]
//     adapter NUMBER scsi
//     device ADAPTER BUS TARGET LUN disk|tape|sysdrive [key=value ...]
// Numbers are decimal or 0x hexadecimal; values may be quoted ("SYSTEM DRIVE 0").
#pragma once

#include "bytes.h"
#include "lab_directory.h"
#include "scsi_records.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The lab's own files (and their NAME.new while they are written); nothing else in its
// directory is ever written or removed.
constexpr const char* LAB_CONF = "lab.conf";
constexpr const char* LAB_FAULTS = "faults";
constexpr const char* LAB_TRACE = "trace";
constexpr const char* LAB_TRACE_OLD = "trace.1";   // the trace's part before the last rotation
constexpr const char* LAB_TRACE_OFF = "trace.off"; // present: tracing is off
constexpr const char* LAB_DISKS = "disks";         // A-B-T-L.img and A-B-T-L.buf

// The trace's rotation: when DIR/trace would grow past this size, it becomes DIR/trace.1
// (replacing the one before) and a new DIR/trace begins; the lab keeps at most twice this.
constexpr uint64_t LAB_TRACE_LIMIT = 16 * 1024 * 1024;

// The ranges the description accepts.
constexpr unsigned LAB_MAX_ADAPTER = 9; // \\.\SCSI0: to \\.\SCSI9:, one HBA digit
constexpr unsigned LAB_MAX_BUS = 7;
constexpr unsigned LAB_MAX_TARGET = 15;
constexpr unsigned LAB_MAX_LUN = 7;
constexpr unsigned LAB_MAX_SYSTEM_DRIVE = 31;
constexpr unsigned LAB_MAX_CHANNELS = 6; // the controller's largest device grid, 6x16
constexpr unsigned LAB_MAX_CHANNEL_TARGETS = 16;
constexpr uint64_t LAB_MAX_BLOCKS = 0x100000000; // a 32-bit last LBA
constexpr uint32_t LAB_BLOCK_SIZE = 512;
constexpr unsigned LAB_MAX_FAULT_COUNT = 1000000;
constexpr size_t LAB_BUFFER_SIZE = 65536; // each disk's READ / WRITE BUFFER buffer
constexpr size_t LAB_MAX_SENSE = 32;      // the sense bytes a check fault may give

// The standard INQUIRY data every device answers with: 8 bytes of header, vendor (8),
// product (16) and revision (4), blank-padded.
constexpr size_t STANDARD_INQUIRY_SIZE = INQUIRY_DATA_STANDARD_LENGTH;
constexpr size_t INQUIRY_VENDOR_LENGTH = 8;
constexpr size_t INQUIRY_PRODUCT_LENGTH = 16;
constexpr size_t INQUIRY_REVISION_LENGTH = 4;

// One SCSI_INQUIRY_DATA record in the adapter's inquiry data: its head and the standard
// INQUIRY data, 4-byte aligned.
constexpr size_t INQUIRY_RECORD_SIZE = INQUIRY_DATA_RECORD_SIZE;

// The adapter's own ID on each of its buses.
constexpr unsigned LAB_INITIATOR_BUS_ID = 7;

enum class AdapterKind { scsi, raid };
enum class DeviceType { disk, tape, sysdrive };

struct Device {
    unsigned adapter = 0, bus = 0, target = 0, lun = 0;
    DeviceType type = DeviceType::disk;
    unsigned drive = 0;  // sysdrive: the controller's system drive number
    uint64_t blocks = 0; // disk and sysdrive: capacity in 512-byte blocks
    bool claimed = true; // a class driver owns it: it has names of its own
    std::string vendor, product, revision;
    int line = 0; // its line in lab.conf

    // The names it answers to, given in adapter, bus, target, LUN order; -1 or 0: none.
    int physical_drive = -1; // \\.\PHYSICALDRIVEn
    char letter = 0;         // \\.\e: and on
    int tape = -1;           // \\.\Tapen
};

struct Adapter {
    unsigned number = 0;
    AdapterKind kind = AdapterKind::scsi;
    unsigned channels = 0, targets = 0; // raid: the controller's device grid
    std::vector<Device> devices;        // in bus, target, LUN order
    int line = 0;
};

struct Fault {
    enum class Kind { open, query, device };
    enum class Query { rescan, inquiry, address, capabilities };
    // What a device fault does to the pass-through requests that reach its device.
    enum class DeviceFault { ua, busy, check, medium, nosense, short_data, fail };
    Kind kind = Kind::open;
    std::string path;            // open: the device path, compared ignoring case
    Query query = Query::rescan; // query: the adapter request
    int error = 0;               // open, query, device fail: the error number the call fails with
    unsigned count = 0;          // the times it still fires; 0: until cleared (never for ua)

    // device: the address it applies to and what it does.
    unsigned adapter = 0, bus = 0, target = 0, lun = 0;
    DeviceFault device = DeviceFault::ua;
    bool ili = false;             // ua: sense byte 2 is 26h (ILI and UNIT ATTENTION), not 06h
    std::vector<uint8_t> sense;   // check: the sense bytes, 1 to LAB_MAX_SENSE
    uint32_t first = 0, last = 0; // medium: the bad LBAs, first <= last
    uint32_t bytes = 0;           // short: the most a command moves
};

struct Lab {
    std::string dir;
    std::vector<Adapter> adapters; // in number order
    std::vector<Fault> faults;     // in the order they were added; the first that matches fires
    // lab durable=yes: every write of a backing file or buffer reaches stable storage before
    // its command completes (O_DSYNC), and so do the faults file and an enclosure's state when
    // a run rewrites them (the store and the rebuild file always do).
    bool durable = false;
};

// The text of the default lab's lab.conf.
const char* default_lab_description();

// Parses a description; `source` names it in messages ("DIR/lab.conf"). Fills `lab`'s
// adapters, sorted and named, and its settings; fails with EINVAL and
// "qusk lab: SOURCE:LINE: ...".
bool parse_lab_description(const std::string& text, const std::string& source, Lab* lab,
                           LabError* failure);

// Parses and writes the faults file.
bool parse_faults(const std::string& text, const std::string& source, std::vector<Fault>* faults,
                  LabError* failure);
std::string format_faults(const std::vector<Fault>& faults);

// The query's word in the faults file and in qusklab (rescan, inquiry, ...).
const char* fault_query_name(Fault::Query query);
bool parse_fault_query(const std::string& word, Fault::Query* query);

// A device fault's word in the faults file and in qusklab (ua, busy, check, medium,
// nosense, short, fail), and the count of arguments it takes there.
const char* device_fault_name(Fault::DeviceFault fault);
bool parse_device_fault(const std::string& word, Fault::DeviceFault* fault);
size_t device_fault_arguments(Fault::DeviceFault fault);

// A device address A:B:T:L, decimal numbers in the description's ranges.
bool parse_device_address(const std::string& text, unsigned* adapter, unsigned* bus,
                          unsigned* target, unsigned* lun);
std::string device_address(unsigned adapter, unsigned bus, unsigned target, unsigned lun);
std::string device_address(const Device& device);

// Sense bytes as hex pairs, blanks and tabs allowed between pairs: 1 to LAB_MAX_SENSE bytes.
bool parse_sense_bytes(const std::string& text, std::vector<uint8_t>* sense);
std::string format_sense_bytes(const std::vector<uint8_t>& sense); // "70 00 05 ..."

// Text for a terminal: every byte outside printable ASCII (20h to 7Eh) as \xNN, two
// lowercase hex digits; the rest as it is.
std::string escaped_text(const std::string& text);

// A 32-bit number, decimal or 0x hexadecimal (an LBA, a byte count).
bool parse_u32(const std::string& text, uint32_t* value);

// The arguments a device fault's kind takes, as qusklab and the faults file give them
// (ua N, check SENSE, medium FIRST LAST, short BYTES, fail ERRNO), exactly
// device_fault_arguments of them, into `fault` (ua: N is its count). False with the problem
// (no line end, no program name).
bool parse_device_fault_arguments(const std::vector<std::string>& arguments, Fault* fault,
                                  std::string* problem);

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
    {"ENOMEDIUM", ENOMEDIUM},
    {"EMEDIUMTYPE", EMEDIUMTYPE},
    {"ECANCELED", ECANCELED},
};
const char* error_name(int error); // nullptr when it has no name here
bool parse_error_number(const std::string& word, int* error);

// The names a device answers to, in this order: its drive letter, its PHYSICALDRIVE, its
// Tape (only those it has); and the adapter's \\.\SCSIn:.
std::vector<std::string> device_names(const Device& device);
std::string adapter_name(const Adapter& adapter);

// The lab directory (opened and checked by lab_directory).
bool lab_exists(const std::string& dir); // it holds a lab.conf
// Opens DIR, making it (and the directories above it) when it is missing.
bool make_lab_directory(const std::string& dir, LabError* failure);
// Takes the process's exclusive lock on DIR/lock, waiting for another process's run to end
// (with a notice on `notice`), and holds it until the process ends (lab_lock).
bool lock_lab(const std::string& dir, FILE* notice, LabError* failure);
bool write_default_lab(const std::string& dir, LabError* failure);
// Removes the lab's own files: lab.conf, faults, the trace, trace.1 and trace.off, the
// backing files and buffers in disks/ (and disks/ itself when nothing else is in it).
bool remove_lab_files(const std::string& dir, LabError* failure);
bool read_lab_description(const std::string& dir, Lab* lab, LabError* failure);
bool read_lab_faults(const std::string& dir, Lab* lab, LabError* failure);
// Writes the faults file (removes it when there are none); with `sync` it is on stable
// storage before this returns (qusklab; a run syncs only a durable lab's).
bool write_lab_faults(const std::string& dir, const std::vector<Fault>& faults, LabError* failure,
                      bool sync = true);

// The trace: whether it is on (no DIR/trace.off), turning it on and off, emptying it.
bool lab_tracing(const std::string& dir);
bool set_lab_tracing(const std::string& dir, bool on, LabError* failure);
bool clear_lab_trace(const std::string& dir, LabError* failure);
// The trace as it is now: its files, oldest first (trace.1, trace), each open and with the
// bytes it held, so that it can be written out after the lock is given back: what a run
// appends after that is left out, and a rotation or a removal leaves an open file as it is.
struct LabTrace {
    struct Part {
        LabFile file;
        uint64_t size = 0;
        std::string path;
    };
    std::vector<Part> parts;
};
bool open_lab_trace(const std::string& dir, LabTrace* trace, LabError* failure);
// Writes the trace's bytes to `out`, a block at a time.
bool write_lab_trace(LabTrace& trace, FILE* out, LabError* failure);

// The disk's backing file and its buffer, in the lab: disks/A-B-T-L.img and disks/A-B-T-L.buf.
std::string disk_name(const Device& device);
std::string disk_buffer_name(const Device& device);

// What a qusk run does first: makes the directory and the default lab when they are not
// there, takes the lock, and reads the description and the faults.
bool open_lab(const std::string& dir, FILE* notice, Lab* lab, LabError* failure);

// The device's standard INQUIRY data, STANDARD_INQUIRY_SIZE bytes.
void write_standard_inquiry(const Device& device, MutableBytes out);

// The bytes the adapter's inquiry data takes: the bus information, one SCSI_BUS_DATA per
// bus, and one 4-byte-aligned SCSI_INQUIRY_DATA per device.
unsigned adapter_bus_count(const Adapter& adapter);
size_t inquiry_data_size(const Adapter& adapter);
