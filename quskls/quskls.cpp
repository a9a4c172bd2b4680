// quskls: lists the SCSI devices that qusk reaches, one a line, in the manner of lsscsi, over
// the device layer: the same on the simulated lab, on Linux and over iSCSI.
//
// Each adapter's devices come from its inquiry data, a disk's size from a READ CAPACITY, and
// the names qusk knows a device by from opening the device paths and asking each its address.
//
// Exit statuses: 0 listed, 1 a failure (an adapter, a query or the output), 2 a usage error.
#include "backend_choice.h"
#include "bytes.h"
#include "device_answers.h"
#include "device_layer.h"
#include "device_text.h"
#include "kit_version.h"
#include "pass_through.h"
#include "port_name.h"
#include "scsi_codes.h"
#include "scsi_records.h"
#include "sense_data.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// How far the walks go: adapters (elsewhere than on Linux, where sysfs lists the hosts)
// until the first that names nothing, physical drives and tapes until the first that does
// not open.
constexpr unsigned MAX_ADAPTERS = 64;
constexpr unsigned MAX_DISKS = 256;
constexpr unsigned MAX_TAPES = 64;
constexpr unsigned MAX_ADAPTER_NUMBER = 65535;

// Larger than qusk's 2048 bytes, so that a host with many devices fits.
constexpr uint32_t INQUIRY_DATA_SIZE = 65536;

constexpr uint32_t TIME_OUT_SECONDS = 10;

constexpr const char* USAGE =
    "Usage: quskls [-a N | --adapter N] [-l | --long]\n"
    "       quskls --help | --version\n"
    "\n"
    "Lists the SCSI devices that qusk reaches, one a line, in the manner of lsscsi:\n"
    "\n"
    "  [A:B:T:L]  TYPE  VENDOR  PRODUCT  REVISION  SIZE  NAMES\n"
    "\n"
    "A:B:T:L is the adapter (\\\\.\\SCSIA:), bus, target and LUN; TYPE lsscsi's short name of\n"
    "the peripheral device type (disk, tape, process, enclosu, cd/dvd, ...); VENDOR, PRODUCT\n"
    "and REVISION the standard INQUIRY data's; SIZE, for a direct-access device, its capacity\n"
    "from READ CAPACITY in decimal units to three digits (6.44GB), else '-'; NAMES every name\n"
    "qusk knows it by: its port name (HBT[t]L, such as 1000), phyN (\\\\.\\PHYSICALDRIVEN),\n"
    "its drive letter (e:), TapeN (\\\\.\\TapeN, which qusk opens as hbaN -tape), and on Linux\n"
    "its /dev/sdX and /dev/sgN.\n"
    "\n"
    "The adapters are walked from \\\\.\\SCSI0: to the first that does not open (on Linux,\n"
    "the hosts that sysfs lists), PHYSICALDRIVEn and Tapen from 0 to the first that does not\n"
    "open; drive letters c: to z: are each tried. A direct-access device gets a READ CAPACITY,\n"
    "sent again after one unit attention.\n"
    "\n"
    "The backend is qusk's: QUSK_LAB=DIR the simulated lab, QUSK_ISCSI=URL... iSCSI targets,\n"
    "neither Linux.\n"
    "\n"
    "  -a, --adapter N  list adapter N only\n"
    "  -l, --long       a second line for each device: whether a class driver claims it, and\n"
    "                   the first 8 bytes of its INQUIRY data\n"
    "  -h, --help       print this help\n"
    "      --version    print the version\n";

// A name qusk knows a device by, found by opening it.
struct KnownName {
    Address address;
    std::string name;
};

struct Options {
    bool long_form = false;
    bool one_adapter = false;
    unsigned adapter = 0;
};

[[noreturn, gnu::format(printf, 1, 2)]] void usage_error(const char* fmt, ...) {
    std::fputs("quskls: ", stderr);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputs("\nUse 'quskls --help' for help.\n", stderr);
    std::exit(EXIT_USAGE);
}

// "quskls: WHAT: " and the system's text for `error`.
void report(const std::string& what, int error) {
    char text[256];
    if (!system_message(error, text, sizeof text))
        std::snprintf(text, sizeof text, "error %d", error);
    std::fprintf(stderr, "quskls: %s: %s\n", what.c_str(), text);
}

// Standard output flushed: 0, or 1 with the reason when it could not be written.
int finish_output() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    report("cannot write standard output", errno);
    return EXIT_FAILED;
}

bool parse_adapter_number(const char* text, unsigned* number) {
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (*end != '\0' || errno != 0 || n > MAX_ADAPTER_NUMBER) return false;
    *number = unsigned(n);
    return true;
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* number = nullptr;
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(finish_output());
        } else if (arg == "--version") {
            std::printf("quskls (qusk-kit) %s\n", QUSK_KIT_VERSION);
            std::exit(finish_output());
        } else if (arg == "-l" || arg == "--long") {
            o.long_form = true;
        } else if (arg == "-a" || arg == "--adapter") {
            if (i + 1 >= argc) usage_error("%s needs a value", arg.c_str());
            number = argv[++i];
        } else if (arg.compare(0, 10, "--adapter=") == 0) {
            number = argv[i] + 10;
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option '%s'", arg.c_str());
        } else {
            usage_error("unexpected argument '%s'", arg.c_str());
        }
        if (number != nullptr) {
            if (!parse_adapter_number(number, &o.adapter))
                usage_error("adapter '%s' is not a number from 0 to %u", number,
                            MAX_ADAPTER_NUMBER);
            o.one_adapter = true;
        }
    }
    return o;
}

std::string adapter_path(unsigned adapter) {
    return "\\\\.\\SCSI" + std::to_string(adapter) + ":";
}

// lsscsi's short names of the peripheral device types.
std::string type_name(unsigned type) {
    static const char* const NAMES[32] = {
        "disk",    "tape",  "printer", "process", "worm",    "cd/dvd",  "scanner", "optical",
        "mediumx", "comms", nullptr,   nullptr,   "storage", "enclosu", "sim dsk", "opti rd",
        "bridge",  "osd",   "adi",     "sec man", "zbc",     nullptr,   nullptr,   nullptr,
        nullptr,   nullptr, nullptr,   nullptr,   nullptr,   nullptr,   "wlun",    "no dev",
    };
    if (type < 32 && NAMES[type] != nullptr) return NAMES[type];
    char text[16];
    std::snprintf(text, sizeof text, "(0x%x)", type);
    return text;
}

// A fixed-width field of the INQUIRY data, as a device string is shown, blank-padded to its
// width past a zero byte.
std::string inquiry_text(const uint8_t* inquiry, size_t offset, size_t length) {
    std::string text = device_text(Bytes(inquiry + offset, length));
    text.resize(length, ' ');
    return text;
}

// Sends `cdb` through the adapter handle to the device at `a`, reading at most `size` bytes
// into `data`; true when it answered GOOD, with the count read in `moved`. One unit attention
// is taken and the command sent again.
bool read_command(DeviceHandle handle, const Address& a, const uint8_t* cdb, uint8_t cdb_length,
                  uint8_t* data, uint32_t size, uint32_t* moved) {
    for (int pass = 0; pass < 2; ++pass) {
        ScsiPassThroughDirectWithBuffer request{};
        ScsiPassThroughDirect& r = request.sptd;
        r = build_pass_through({.bus = uint8_t(a.bus),
                                .target = uint8_t(a.target),
                                .lun = uint8_t(a.lun),
                                .cdb = Bytes(cdb, cdb_length),
                                .cdb_length = cdb_length,
                                .direction = DataDirection::in,
                                .data = data,
                                .length = size,
                                .timeout_seconds = TIME_OUT_SECONDS,
                                .sense_length = sizeof request.ucSenseBuf});
        uint32_t returned = 0;
        if (!device_control(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request,
                            &request, sizeof request, &returned))
            return false;
        if (r.ScsiStatus == SCSI_GOOD) {
            *moved = r.DataTransferLength;
            return true;
        }
        const size_t sense_length = std::min<size_t>(r.SenseInfoLength, sizeof request.ucSenseBuf);
        if (r.ScsiStatus != SCSI_CHECK_CONDITION ||
            read_sense(Bytes(request.ucSenseBuf, sense_length)).key != SENSE_KEY_UNIT_ATTENTION)
            return false;
    }
    return false;
}

// The capacity of the direct-access device at `a`: READ CAPACITY(10), and READ CAPACITY(16)
// when the last LBA does not fit 32 bits. "-" when it does not answer.
std::string device_size(DeviceHandle handle, const Address& a) {
    uint8_t data[32] = {};
    uint32_t moved = 0;
    const uint8_t capacity10[10] = {0x25};
    if (!read_command(handle, a, capacity10, sizeof capacity10, data, 8, &moved)) return "-";
    const std::string size = capacity10_size(Bytes(data, std::min<size_t>(moved, 8)));
    if (!size.empty()) return size;
    const uint8_t capacity16[16] = {0x9e, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32};
    if (!read_command(handle, a, capacity16, sizeof capacity16, data, 32, &moved)) return "-";
    return capacity16_size(Bytes(data, std::min<size_t>(moved, sizeof data)));
}

// Whether a device of this INQUIRY byte 0 is a connected direct-access one (a disk, a
// simplified direct-access device, a zoned one), which answers READ CAPACITY.
bool direct_access(uint8_t byte0) {
    const unsigned type = byte0 & 0x1f;
    return (byte0 >> 5) == 0 && (type == 0x00 || type == 0x0e || type == 0x14);
}

// Lists adapter `adapter` into `devices`. False when it does not open: silently when it does
// not exist (ENOENT) and `absent_ok`, else with the reason and `failed` set. An adapter whose
// inquiry data cannot be read is reported the same way, and true.
bool list_adapter(unsigned adapter, bool absent_ok, std::vector<ListedDevice>* devices,
                  bool* failed) {
    const std::string path = adapter_path(adapter);
    const std::string what = "adapter " + std::to_string(adapter) + " (" + path + ")";
    DeviceHandle handle = 0;
    if (!device_open(path.c_str(), &handle)) {
        if (last_error() == ENOENT && absent_ok) return false;
        report(what, last_error());
        *failed = true;
        return false;
    }
    std::vector<uint8_t> inquiry(INQUIRY_DATA_SIZE);
    uint32_t returned = 0;
    if (!device_control(handle, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, inquiry.data(),
                        INQUIRY_DATA_SIZE, &returned)) {
        report(what + ": cannot read its inquiry data", last_error());
        *failed = true;
    } else {
        inquiry.resize(std::min<size_t>(returned, inquiry.size()));
        for (ListedDevice& d : read_inquiry_data(adapter, inquiry)) {
            if (direct_access(d.inquiry[0])) d.size = device_size(handle, d.address);
            devices->push_back(d);
        }
    }
    device_close(handle);
    return true;
}

// The SCSI hosts that sysfs lists, in number order.
std::vector<unsigned> linux_hosts() {
    std::vector<unsigned> hosts;
    DIR* dir = opendir("/sys/class/scsi_host");
    if (dir == nullptr) return hosts;
    while (const dirent* entry = readdir(dir)) {
        unsigned number = 0;
        if (std::strncmp(entry->d_name, "host", 4) == 0 &&
            parse_adapter_number(entry->d_name + 4, &number))
            hosts.push_back(number);
    }
    closedir(dir);
    std::sort(hosts.begin(), hosts.end());
    return hosts;
}

// The entries of a sysfs directory of the device (its block and scsi_generic directories),
// each as /dev/NAME, in name order.
std::vector<std::string> linux_nodes(const Address& a, const char* what) {
    std::vector<std::string> nodes;
    const std::string path = "/sys/bus/scsi/devices/" + std::to_string(a.adapter) + ":" +
                             std::to_string(a.bus) + ":" + std::to_string(a.target) + ":" +
                             std::to_string(a.lun) + "/" + what;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return nodes;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') nodes.push_back(std::string("/dev/") + entry->d_name);
    closedir(dir);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

// Opens `path` and asks its address, which `name` then names. False when the path does not
// open: nothing there (ENOENT), or something that fails (a backend that cannot reach it, a
// user who may not open it), which ends the walk as well, rather than trying each name after
// it the same way (over iSCSI each may wait for the target).
bool find_name(const std::string& path, const std::string& name, std::vector<KnownName>* names) {
    DeviceHandle handle = 0;
    if (!device_open(path.c_str(), &handle)) return false;
    uint8_t address[SCSI_ADDRESS_SIZE] = {};
    uint32_t returned = 0;
    if (device_control(handle, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, address, sizeof address,
                       &returned) &&
        returned >= SCSI_ADDRESS_SIZE) {
        const Bytes a(address, sizeof address);
        names->push_back({{get_u8(a, ADDRESS_PORT_NUMBER), get_u8(a, ADDRESS_PATH_ID),
                           get_u8(a, ADDRESS_TARGET_ID), get_u8(a, ADDRESS_LUN)},
                          name});
    }
    device_close(handle);
    return true;
}

// The names that open a device of their own: physical drives and tapes, each walked from 0
// to the first that does not open, and the drive letters c: to z:, each tried.
std::vector<KnownName> find_names() {
    std::vector<KnownName> names;
    for (unsigned n = 0; n < MAX_DISKS; ++n)
        if (!find_name("\\\\.\\PHYSICALDRIVE" + std::to_string(n), "phy" + std::to_string(n),
                       &names))
            break;
    for (char letter = 'c'; letter <= 'z'; ++letter)
        find_name(std::string("\\\\.\\") + letter + ":", std::string(1, letter) + ":", &names);
    for (unsigned n = 0; n < MAX_TAPES; ++n)
        if (!find_name("\\\\.\\Tape" + std::to_string(n), "Tape" + std::to_string(n), &names))
            break;
    return names;
}

void print_device(const ListedDevice& d, const std::vector<KnownName>& known, bool on_linux,
                  bool long_form) {
    const Address& a = d.address;
    char address[48];
    std::snprintf(address, sizeof address, "[%u:%u:%u:%u]", a.adapter, a.bus, a.target, a.lun);
    std::vector<std::string> names;
    if (std::string port = format_port_name({a.adapter, a.bus, a.target, a.lun}); !port.empty())
        names.push_back(port);
    for (const KnownName& k : known)
        if (k.address == a) names.push_back(k.name);
    if (on_linux) {
        for (const std::string& node : linux_nodes(a, "block")) names.push_back(node);
        for (const std::string& node : linux_nodes(a, "scsi_generic")) names.push_back(node);
    }
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(name);
    }
    std::printf("%-13s%-8s%s %s %s  %7s  %s\n", address, type_name(d.inquiry[0] & 0x1f).c_str(),
                inquiry_text(d.inquiry, 8, 8).c_str(), inquiry_text(d.inquiry, 16, 16).c_str(),
                inquiry_text(d.inquiry, 32, 4).c_str(), d.size.c_str(),
                joined.empty() ? "-" : joined.c_str());
    if (!long_form) return;
    std::printf("  claimed: %s  inquiry header:", d.claimed ? "yes" : "no");
    for (size_t k = 0; k < 8; ++k) std::printf(" %02X", d.inquiry[k]);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    std::string why;
    DeviceLayer* layer = choose_device_layer(&why);
    if (layer == nullptr) {
        std::fprintf(stderr, "quskls: %s\n", why.c_str());
        return EXIT_FAILED;
    }
    install_device_layer(layer);
    const bool on_linux = linux_backend_chosen();

    bool failed = false;
    std::vector<ListedDevice> devices;
    if (options.one_adapter) {
        list_adapter(options.adapter, false, &devices, &failed);
    } else if (on_linux) {
        // Linux numbers its hosts as it finds them, with gaps where one went away.
        for (const unsigned host : linux_hosts()) list_adapter(host, true, &devices, &failed);
    } else {
        // To the first adapter that does not open: one that fails otherwise than by not
        // being there most often fails for the backend as a whole (a lab that cannot be used),
        // and would fail the same way for every adapter after it.
        for (unsigned adapter = 0; adapter < MAX_ADAPTERS; ++adapter)
            if (!list_adapter(adapter, true, &devices, &failed)) break;
    }
    const std::vector<KnownName> known = devices.empty() ? std::vector<KnownName>{} : find_names();
    for (const ListedDevice& d : devices) print_device(d, known, on_linux, options.long_form);
    const int output = finish_output();
    return failed ? EXIT_FAILED : output;
}
