// Device access: the port name becomes a device path, the system drive is guarded, the
// device is opened, and the adapter is queried before any command.
#include "qusk.h"

#include "device_text.h"
#include "port_name.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr size_t MAX_PATH_LENGTH = 27; // the path buffer holds 28 characters
constexpr const char* DEVICE_PREFIX = "\\\\.\\";

// A text shorter than the prefix stops matching at its own terminator, so nothing past its end is
// read.
bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The drive-letter guards: never the C: drive, never the system drive.
void check_system_drive(const RunSettings& settings, const char* port_name,
                        const std::string& path) {
    if (strcasecmp(path.c_str(), "\\\\.\\c:") == 0)
        error_exit("Attempted access to C:\n", STATUS_SYSTEM_DRIVE);
    char value[20];
    const uint32_t result = get_environment("systemdrive", value, sizeof value);
    if (settings.debug)
        std::fprintf(stderr, "System drive found to be %s\n",
                     result > 0 && result < sizeof value ? value : "");
    if (result == 0) error_exit("Env var SYSTEMDRIVE not set\n", STATUS_SYSTEM_DRIVE);
    if (result > 2) error_exit("Env var SYSTEMDRIVE >2 char\n", STATUS_SYSTEM_DRIVE);
    if (strcasecmp(value, port_name) == 0)
        error_exit("Attempted access to SYSTEM DRIVE\n", STATUS_SYSTEM_DRIVE);
}

// Sends a request that has no input data. A failure ends the run with the system's error number,
// so callers go on without testing anything.
void query(DeviceHandle handle, uint32_t code, uint8_t* out, uint32_t size, const char* failure,
           uint32_t* returned) {
    if (!device_control(handle, code, nullptr, 0, out, size, returned))
        error_exit(failure, STATUS_SYSTEM_ERROR);
}

} // namespace

DeviceTarget open_device(const RunSettings& settings, const char* port_name) {
    DeviceTarget device;
    std::string path = DEVICE_PREFIX;
    const size_t length = std::strlen(port_name);
    const char* device_word = settings.tape ? "Tape" : "SCSI";
    const char* device_end = settings.tape ? "" : ":";
    enum { DRIVE_LETTER, PHYSICAL_DRIVE, HBA_NUMBER, HBTL } form = HBTL;

    if (length == 2 && port_name[1] == ':') {
        path += port_name;
        form = DRIVE_LETTER;
    } else if (starts_with(port_name, "PHY") || starts_with(port_name, "phy")) {
        path += "PHYSICALDRIVE";
        path += port_name + 3;
        form = PHYSICAL_DRIVE;
    } else if (starts_with(port_name, "HBA") || starts_with(port_name, "hba")) {
        form = HBA_NUMBER;
        path += device_word;
        path += port_name + 3;
        path += device_end;
    } else if (port_name_length(length)) {
        path += device_word;
        path += port_name[0];
        path += device_end;
        const PortName fields = read_port_name_fields(port_name);
        device.bus = uint8_t(fields.bus);
        device.target = uint8_t(fields.target);
        device.lun = uint8_t(fields.lun);
    } else {
        error_exit("Illegal address form.\n", STATUS_USAGE);
    }
    if (path.size() > MAX_PATH_LENGTH) error_exit("Illegal address form.\n", STATUS_USAGE);

    if (form == DRIVE_LETTER) {
        if (!settings.unsafe) check_system_drive(settings, port_name, path);
    } else if (settings.verbose) {
        if (form == HBTL)
            std::fprintf(stderr, "Opening SCSI%c:, Bus number=%X, SCSI Target ID=%X, LUN=%X\n",
                         port_name[0], device.bus, device.target, device.lun);
        else
            std::fprintf(stderr, "Opening <%s>\n", path.c_str());
    }

    if (!device_open(path.c_str(), &device.handle))
        error_exit(format_message("Error opening %s. (%s) \n", port_name, path.c_str()),
                   STATUS_SYSTEM_ERROR);
    if (settings.debug)
        std::fprintf(stderr, "CreateFile: fileHandle = %x   string = %s  \n",
                     unsigned(device.handle), path.c_str());
    return device;
}

uint32_t query_adapter(const RunSettings& settings, DeviceHandle handle) {
    uint8_t inquiry[INQUIRY_BUFFER_SIZE] = {};
    uint32_t returned = 0;
    if (settings.rescan)
        query(handle, IOCTL_SCSI_RESCAN_BUS, inquiry, sizeof inquiry, "Error rescanning bus\n",
              &returned);
    query(handle, IOCTL_SCSI_GET_INQUIRY_DATA, inquiry, sizeof inquiry,
          "Error reading inquiry data information.\n", &returned);
    if (settings.verbose || settings.rescan) {
        print_inquiry_table(settings.rescan ? stdout : stderr, inquiry);
        if (inquiry_data_left_out() != 0)
            std::fprintf(stderr,
                         "qusk: devices not listed: %u (they did not fit the %zu-byte inquiry "
                         "data; commands still reach them)\n",
                         inquiry_data_left_out(), INQUIRY_BUFFER_SIZE);
    }
    if (settings.rescan) end_run(0);

    if (settings.getadd) {
        uint8_t address[SCSI_ADDRESS_SIZE] = {};
        returned = 0;
        query(handle, IOCTL_SCSI_GET_ADDRESS, address, sizeof address, "Error getting addressing\n",
              &returned);
        print_hbtl(address);
        end_run(0);
    }

    uint8_t caps[SCSI_CAPABILITIES_SIZE] = {};
    query(handle, IOCTL_SCSI_GET_CAPABILITIES, caps, sizeof caps, "Error in io control.\n",
          &returned);
    return get_le32(caps, CAPS_ALIGNMENT_MASK);
}

// Every device of every bus, walked by the buffer's own offsets. A record that would
// reach past the buffer ends its bus; so does a chain that does not move forward.
void print_inquiry_table(FILE* out, Bytes inquiry) {
    std::fprintf(out, "InquiryData\n");
    std::fprintf(out, "Bus TID LUN Claimed String                       Inquiry Header\n");
    std::fprintf(out, "--- --- --- ------- ---------------------------- -----------------------\n");
    const unsigned buses = get_u8(inquiry, BUS_INFO_NUMBER_OF_BUSES);
    for (unsigned i = 0; i < buses; ++i) {
        const size_t bus_data = BUS_INFO_BUS_DATA + BUS_DATA_SIZE * i;
        if (bus_data + BUS_DATA_SIZE > inquiry.size()) break;
        size_t offset = get_le32(inquiry, bus_data + BUS_DATA_INQUIRY_DATA_OFFSET);
        while (offset != 0 && offset + INQUIRY_DATA_BYTES + 8 <= inquiry.size()) {
            // The inquiry text: vendor, product and revision, at most 28 characters,
            // ending early at a zero byte, as a device string is shown.
            const size_t text_at = offset + INQUIRY_DATA_BYTES + 8;
            const std::string text = device_text(
                inquiry.subspan(text_at, std::min<size_t>(28, inquiry.size() - text_at)));
            std::fprintf(out, " %x   %2x  %x     %s    %.28s ", i,
                         get_u8(inquiry, offset + INQUIRY_DATA_TARGET_ID),
                         get_u8(inquiry, offset + INQUIRY_DATA_LUN),
                         get_u8(inquiry, offset + INQUIRY_DATA_DEVICE_CLAIMED) ? "Y" : "N",
                         text.c_str());
            for (size_t k = 0; k < 8; ++k)
                std::fprintf(out, "%02X ", get_u8(inquiry, offset + INQUIRY_DATA_BYTES + k));
            std::fprintf(out, "\n");
            const size_t next = get_le32(inquiry, offset + INQUIRY_DATA_NEXT_OFFSET);
            if (next != 0 && next <= offset) break;
            offset = next;
        }
    }
    std::fprintf(out, "\n");
}

// The digits are unpadded and in the order open_device reads them: port 1, path 4, target 3e and
// LUN 5 print as hbtl=143e5, which is a valid port name.
void print_hbtl(Bytes address) {
    std::printf("hbtl=%x%x%x%x\n", get_u8(address, ADDRESS_PORT_NUMBER),
                get_u8(address, ADDRESS_PATH_ID), get_u8(address, ADDRESS_TARGET_ID),
                get_u8(address, ADDRESS_LUN));
}
