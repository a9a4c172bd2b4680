// The Linux SCSI backend's view of the system: names, the sysfs walk, the adapter records.
#include "linux_sysfs.h"

#include "device_path.h"
#include "scsi_codes.h"
#include "scsi_records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t ATTRIBUTE_SIZE = 256;      // the longest text attribute read
constexpr uint64_t MAX_RECORD_NUMBER = 255; // the records hold 8-bit addresses

// Upper-level drivers whose binding claims a device; sg alone is no claim.
constexpr const char* CLAIMING_DRIVERS[] = {"sd", "st", "sr", "osst"};

// What the adapter reports when sysfs says nothing.
constexpr uint32_t DEFAULT_TRANSFER_LENGTH = 65536;
// A mask rather than a size: 511 sets the low nine bits, so it asks for buffers that start on
// 512-byte boundaries.
constexpr uint32_t DEFAULT_ALIGNMENT_MASK = 511; // the generic driver's default
constexpr uint32_t SECTOR_SIZE = 512;
constexpr uint32_t KILOBYTE = 1024;

constexpr const char RESCAN_ALL[] = "- - -"; // every channel, target and LUN

// Up to `size` bytes of the file at `path` into `data`; false when it cannot be read.
bool read_file(const std::string& path, uint8_t* data, size_t size, size_t* got) {
    *got = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    // One read may give fewer bytes than asked, so the loop goes on until the buffer is full or a
    // read gives 0 at the end of the file. A longer file is cut at `size` without an error.
    while (*got < size) {
        const ssize_t n = ::read(fd, data + *got, size - *got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        *got += size_t(n);
    }
    ::close(fd);
    // A failure after some bytes leaves them in `data` and their count in `got`, so a caller must
    // look at the result before it uses either.
    return ok;
}

// A text attribute, without the newline that ends it.
bool read_text(const std::string& path, std::string* text) {
    uint8_t data[ATTRIBUTE_SIZE];
    size_t got = 0;
    if (!read_file(path, data, sizeof data, &got)) return false;
    text->assign(data, data + got);
    while (!text->empty() && text->back() == '\n') text->pop_back();
    return true;
}

// Decimal digits, `length` of them, as an unsigned number that fits 64 bits.
bool parse_decimal(const char* text, size_t length, uint64_t* value) {
    // An empty attribute is no number; without this test it would read as 0.
    if (length == 0) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const unsigned digit = unsigned(text[i] - '0');
        // Tests before multiplying, since the product could wrap. UINT64_MAX ends in 5: with v =
        // 1844674407370955161 the digit 5 still passes, while for the digit 6 the bound drops to
        // 1844674407370955160 and the text is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// An attribute holding one unsigned decimal number; false when missing or anything else.
bool read_number(const std::string& path, uint64_t* value) {
    std::string text;
    return read_text(path, &text) && parse_decimal(text.c_str(), text.size(), value);
}

uint32_t clamp_u32(uint64_t v) {
    return v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}

// The entries of a directory, sorted by name; none when it cannot be read.
std::vector<std::string> list_directory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    closedir(dir);
    // readdir gives entries in no fixed order; sorting makes every pick of a first entry
    // repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// The last part of what the symbolic link `path` points to; empty when it is no link.
std::string link_name(const std::string& path) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    // readlink adds no terminator and cuts a long target silently, so a completely filled buffer
    // may hold half a path and counts as no link.
    if (n <= 0 || size_t(n) >= sizeof target) return "";
    std::string t(target, size_t(n));
    while (!t.empty() && t.back() == '/') t.pop_back();
    // "../../bus/scsi/drivers/sd" gives "sd"; a target without a slash is returned whole.
    const size_t slash = t.rfind('/');
    return slash == std::string::npos ? t : t.substr(slash + 1);
}

bool is_directory(const std::string& path) {
    // stat follows symbolic links, so a link to a directory counts as one. That matters under
    // /sys/class, where the entries are links.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the form that parse_scsi_address reads, with no padding; device_directory needs exactly
// this text to match the sysfs entry.
std::string address_text(const ScsiAddress& a) {
    return std::to_string(a.host) + ":" + std::to_string(a.channel) + ":" +
           std::to_string(a.target) + ":" + std::to_string(a.lun);
}

// Every address named by an entry of `dir`, in host, channel, target, LUN order.
std::vector<ScsiAddress> addresses_in(const std::string& dir) {
    std::vector<ScsiAddress> found;
    for (const std::string& entry : list_directory(dir)) {
        ScsiAddress a;
        // Entries of another form, such as "host0" or "target0:0:0", fail to parse and are passed
        // over.
        if (parse_scsi_address(entry.c_str(), &a)) found.push_back(a);
    }
    // Sorted again by number, because the listing is sorted as text, where "10:0:0:0" comes before
    // "2:0:0:0".
    std::sort(found.begin(), found.end());
    return found;
}

// \\.\PHYSICALDRIVEn: the n-th SCSI disk, through its generic node or else its block node.
bool map_disk(const std::string& root, uint64_t n, DeviceName* name) {
    // `n` is a position in the sorted addresses, not a stored number. With disks at 0:0:0:0,
    // 0:0:1:0 and 2:0:0:0, n = 2 is 2:0:0:0; when 0:0:1:0 goes away, that disk becomes n = 1.
    const std::vector<ScsiAddress> disks = addresses_in(root + "/sys/class/scsi_disk");
    if (n >= disks.size()) return false;
    name->address = disks[n];
    name->address_known = true;
    name->node = generic_node(root, name->address);
    name->generic = !name->node.empty();
    if (name->generic) return true;
    const std::vector<std::string> blocks =
        list_directory(device_directory(root, name->address) + "/block");
    // `name` already holds the address here, so after false its content must not be used.
    if (blocks.empty()) return false;
    name->node = root + "/dev/" + blocks.front();
    return true;
}

// The block queue directory of the device at `a`; empty when it has none.
std::string block_queue(const std::string& root, const ScsiAddress& a) {
    const std::string block = device_directory(root, a) + "/block";
    for (const std::string& entry : list_directory(block)) {
        const std::string queue = block + "/" + entry + "/queue";
        if (is_directory(queue)) return queue;
    }
    return "";
}

// Leaves the host number out, since the inquiry records do not carry it; query_address, whose
// record does, checks it separately.
bool fits_record(const ScsiAddress& a) {
    return a.channel <= MAX_RECORD_NUMBER && a.target <= MAX_RECORD_NUMBER &&
           a.lun <= MAX_RECORD_NUMBER;
}

// Standard INQUIRY data laid from the device's type, vendor, model and rev attributes.
void lay_attributes(const std::string& dir, MutableBytes out) {
    uint64_t type = 0;
    // A missing or unreadable type leaves byte 0 as it was, which is 0 after the memset in
    // describe_device.
    if (read_number(dir + "/type", &type)) put_u8(out, 0, unsigned(type) & PERIPHERAL_TYPE_MASK);
    // The field counts the bytes that follow byte 4, so 36 bytes of data give 31.
    put_u8(out, 4, LINUX_INQUIRY_LENGTH - 5); // additional length
    auto padded = [&](size_t off, const char* attribute, size_t length) {
        std::string text;
        // A missing attribute becomes a field of spaces. A short one is padded on the right and a
        // long one cut, so "ATA" fills the 8 vendor bytes as "ATA" and five spaces.
        if (!read_text(dir + "/" + attribute, &text)) text.clear();
        for (size_t i = 0; i < length; ++i)
            put_u8(out, off + i, i < text.size() ? uint8_t(text[i]) : uint8_t(' '));
    };
    padded(8, "vendor", 8);
    padded(16, "model", 16);
    padded(32, "rev", 4);
}

} // namespace

bool parse_scsi_address(const char* text, ScsiAddress* address) {
    uint64_t parts[4] = {};
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        const char* start = p;
        while (*p >= '0' && *p <= '9') ++p;
        // An empty part, as in "0::1:0", has length 0 and is refused by parse_decimal.
        if (!parse_decimal(start, size_t(p - start), &parts[i])) return false;
        // The pointer steps over the colon only after the first three numbers. In "1:2:3" the
        // third step meets the terminator instead and returns at once, so nothing behind it is
        // read.
        if (i < 3 && *p++ != ':') return false;
    }
    // The whole text must be used up. `address` is written only after this, so a failed parse
    // leaves the caller's value as it was.
    if (*p != '\0') return false;
    *address = ScsiAddress{parts[0], parts[1], parts[2], parts[3]};
    return true;
}

std::string host_directory(const std::string& root, uint64_t host) {
    return root + "/sys/class/scsi_host/host" + std::to_string(host);
}

std::string device_directory(const std::string& root, const ScsiAddress& address) {
    return root + "/sys/bus/scsi/devices/" + address_text(address);
}

bool map_device_name(const std::string& root, const char* path, DeviceName* name, int* error) {
    *name = DeviceName{};
    *error = ENOENT;
    // `error` already holds ENOENT, so the branches below only need to return false for a name
    // that reaches nothing.
    const DevicePath p = parse_device_path(path);
    switch (p.kind) {
    case DevicePathKind::adapter:
        if (!is_directory(host_directory(root, p.number))) return false;
        name->host = true;
        name->address.host = p.number;
        name->address_known = true;
        return true;
    case DevicePathKind::disk:
        return map_disk(root, p.number, name);
    case DevicePathKind::tape: {
        const std::string nst = "nst" + std::to_string(p.number);
        name->node = root + "/dev/" + nst;
        // A tape without a sysfs entry gives an empty link name, which does not parse. The mapping
        // still succeeds with the node set; the queries that need an address then fail with
        // ENODEV.
        name->address_known = parse_scsi_address(
            link_name(root + "/sys/class/scsi_tape/" + nst + "/device").c_str(), &name->address);
        return true;
    }
    case DevicePathKind::none:
        break;
    }
    return false; // drive letters among them: Linux has none
}

std::string generic_node(const std::string& root, const ScsiAddress& address) {
    // The device's one class entry of the generic driver: scsi_generic/sgN.
    for (const std::string& entry :
         list_directory(device_directory(root, address) + "/scsi_generic"))
        if (entry.starts_with("sg")) return root + "/dev/" + entry;
    return "";
}

std::vector<ScsiAddress> host_addresses(const std::string& root, uint64_t host) {
    std::vector<ScsiAddress> found = addresses_in(root + "/sys/bus/scsi/devices");
    // Erasing keeps the order of the rest, so the result stays sorted by channel, target and LUN.
    std::erase_if(found, [&](const ScsiAddress& a) { return a.host != host; });
    return found;
}

ScsiDevice describe_device(const std::string& root, const ScsiAddress& address,
                           const InquirySender& send_inquiry) {
    ScsiDevice d;
    d.address = address;
    const std::string dir = device_directory(root, address);
    // A device with no driver bound has no such link; the empty name matches no claiming driver.
    const std::string driver = link_name(dir + "/driver");
    d.claimed = std::any_of(std::begin(CLAIMING_DRIVERS), std::end(CLAIMING_DRIVERS),
                            [&](const char* claiming) { return driver == claiming; });
    size_t got = 0;
    // A shorter attribute is accepted too, and the bytes after it stay zero from the initializer.
    if (read_file(dir + "/inquiry", d.inquiry, sizeof d.inquiry, &got) && got > 0) return d;
    // The failed read may have left some bytes behind; they must not mix with the data laid below.
    std::memset(d.inquiry, 0, sizeof d.inquiry);
    // The sender writes to a buffer of its own, so whatever a failed INQUIRY leaves there never
    // reaches the device's data. An empty `send_inquiry` skips this step.
    uint8_t sent[LINUX_INQUIRY_LENGTH] = {};
    if (send_inquiry && send_inquiry(address, sent)) {
        std::memcpy(d.inquiry, sent, sizeof d.inquiry);
        return d;
    }
    lay_attributes(dir, d.inquiry);
    return d;
}

unsigned initiator_bus_id(const std::string& root, uint64_t host) {
    uint64_t id = 0;
    if (read_number(host_directory(root, host) + "/this_id", &id) && id <= MAX_RECORD_NUMBER)
        return unsigned(id);
    return DEFAULT_INITIATOR_BUS_ID; // "-1": the host has no ID of its own
}

// The casts to unsigned keep the numbers whole only because the devices are within 8 bits;
// query_inquiry_data sees to that with fits_record before it calls here.
bool lay_inquiry_data(const std::vector<ScsiDevice>& devices, unsigned initiator_bus_id,
                      MutableBytes out, uint32_t* returned, unsigned* left_out, int* error) {
    std::vector<InquiryDevice> listed;
    listed.reserve(devices.size());
    for (const ScsiDevice& d : devices)
        listed.push_back(InquiryDevice{unsigned(d.address.channel), unsigned(d.address.target),
                                       unsigned(d.address.lun), d.claimed, d.inquiry});
    return lay_adapter_inquiry_data(listed, initiator_bus_id, out, returned, left_out, error);
}

bool query_inquiry_data(const std::string& root, const DeviceName& name,
                        const InquirySender& send_inquiry, MutableBytes out, uint32_t* returned,
                        unsigned* left_out, int* error) {
    if (!name.address_known) {
        *error = ENODEV;
        return false;
    }
    const uint64_t host = name.address.host;
    std::vector<ScsiDevice> devices;
    // Devices with a number above 255 are dropped here without being counted in `left_out`, which
    // covers only those that did not fit the buffer.
    for (const ScsiAddress& a : host_addresses(root, host))
        if (fits_record(a)) devices.push_back(describe_device(root, a, send_inquiry));
    return lay_inquiry_data(devices, initiator_bus_id(root, host), out, returned, left_out, error);
}

bool query_address(const std::string& root, const DeviceName& name, MutableBytes out,
                   uint32_t* returned, int* error) {
    if (!name.address_known) {
        *error = ENODEV;
        return false;
    }
    ScsiAddress a = name.address;
    // A host has no target or LUN of its own, so its lowest device address stands for it; a host
    // without devices fails with ENODEV.
    if (name.host) {
        const std::vector<ScsiAddress> devices = host_addresses(root, a.host);
        if (devices.empty()) {
            *error = ENODEV;
            return false;
        }
        a = devices.front();
    }
    if (out.size() < SCSI_ADDRESS_SIZE) {
        *error = ENOBUFS;
        return false;
    }
    // Refused rather than cut to 8 bits, since host 256 would otherwise be reported as port 0.
    if (a.host > MAX_RECORD_NUMBER || !fits_record(a)) {
        *error = EOVERFLOW;
        return false;
    }
    put_le32(out, ADDRESS_LENGTH, SCSI_ADDRESS_SIZE);
    put_u8(out, ADDRESS_PORT_NUMBER, unsigned(a.host));
    put_u8(out, ADDRESS_PATH_ID, unsigned(a.channel));
    put_u8(out, ADDRESS_TARGET_ID, unsigned(a.target));
    put_u8(out, ADDRESS_LUN, unsigned(a.lun));
    *returned = SCSI_ADDRESS_SIZE;
    return true;
}

bool query_capabilities(const std::string& root, const DeviceName& name, MutableBytes out,
                        uint32_t* returned, int* error) {
    if (!name.address_known) {
        *error = ENODEV;
        return false;
    }
    std::string queue;
    if (name.host) {
        // A host handle takes the limits of its first device that has a block queue; tapes and
        // other devices without one are passed over.
        for (const ScsiAddress& a : host_addresses(root, name.address.host))
            if (queue = block_queue(root, a); !queue.empty()) break;
    } else {
        queue = block_queue(root, name.address);
    }
    if (out.size() < SCSI_CAPABILITIES_SIZE) {
        *error = ENOBUFS;
        return false;
    }
    uint64_t v = 0;
    uint32_t transfer = DEFAULT_TRANSFER_LENGTH;
    // Both limits are multiplied up to bytes and held at UINT32_MAX. A max_sectors_kb of 1280
    // gives 1310720; from 4194304 on the product would no longer fit 32 bits. The host's
    // max_sectors, in 512-byte units, is read only when the queue gives no number.
    if (!queue.empty() && read_number(queue + "/max_sectors_kb", &v))
        transfer = v > UINT32_MAX / KILOBYTE ? UINT32_MAX : uint32_t(v) * KILOBYTE;
    else if (read_number(host_directory(root, name.address.host) + "/max_sectors", &v))
        transfer = v > UINT32_MAX / SECTOR_SIZE ? UINT32_MAX : uint32_t(v) * SECTOR_SIZE;
    uint32_t alignment = DEFAULT_ALIGNMENT_MASK;
    if (!queue.empty() && read_number(queue + "/dma_alignment", &v)) alignment = clamp_u32(v);
    // Stays 0 when no queue tells the segment limit.
    uint32_t pages = 0;
    if (!queue.empty() && read_number(queue + "/max_segments", &v)) pages = clamp_u32(v);

    const MutableBytes o = out.first(SCSI_CAPABILITIES_SIZE);
    // Clears the whole record first, so the fields not set below read as zero and not as the
    // caller's old bytes.
    std::memset(o.data(), 0, o.size());
    put_le32(o, CAPS_LENGTH, SCSI_CAPABILITIES_SIZE);
    put_le32(o, CAPS_MAXIMUM_TRANSFER_LENGTH, transfer);
    put_le32(o, CAPS_MAXIMUM_PHYSICAL_PAGES, pages);
    put_le32(o, CAPS_ALIGNMENT_MASK, alignment);
    *returned = SCSI_CAPABILITIES_SIZE;
    return true;
}

bool rescan_host(const std::string& root, const DeviceName& name, int* error) {
    if (!name.address_known) {
        *error = ENODEV;
        return false;
    }
    const std::string scan = host_directory(root, name.address.host) + "/scan";
    const int fd = ::open(scan.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    // Leaves out the terminator: the five characters are what the scan attribute receives.
    const size_t length = sizeof RESCAN_ALL - 1;
    ssize_t n = 0;
    do {
        n = ::write(fd, RESCAN_ALL, length);
    } while (n < 0 && errno == EINTR);
    // Taken before close, which may change errno. A write that took only part of the text counts
    // as EIO.
    const int failure = n < 0 ? errno : size_t(n) < length ? EIO : 0;
    ::close(fd);
    if (failure != 0) {
        *error = failure;
        return false;
    }
    return true;
}
