// The Linux SCSI backend: device paths opened as SCSI generic, disk and tape nodes, the
// pass-through request sent with SG_IO, the adapter queries answered from sysfs.
#include "linux_scsi.h"

#include "linux_sg.h"
#include "linux_sysfs.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Opens the node or host directory that a device path maps to and uses the descriptor as the
// handle. control finds the handle again by that number and either sends a pass-through record
// with SG_IO or turns to the sysfs queries. A device handle sends through its own descriptor,
// whereas a host handle picks a generic node by the address in the record. Those nodes are opened
// on first use and kept in generic_, which send_inquiry shares.
constexpr int DEVICE_OPEN_FLAGS = O_RDWR | O_NONBLOCK | O_CLOEXEC;
// A host has no node; its directory's descriptor serves as a handle value, and no SG_IO goes to
// it.
constexpr int HOST_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The INQUIRY sent for a device whose sysfs entry has no inquiry attribute.
constexpr uint8_t INQUIRY_CDB[] = {0x12, 0, 0, 0, uint8_t(LINUX_INQUIRY_LENGTH), 0};
constexpr uint32_t INQUIRY_TIMEOUT_SECONDS = 10;

// Sends the checked record `r` through `fd` with SG_IO; the answer goes to `out`.
bool send_sg_io(int fd, ScsiPassThroughDirect& r, uint8_t* out, uint32_t* returned, int* error) {
    sg_io_hdr_t header = build_sg_header(r, out);
    if (ioctl(fd, SG_IO, &header) < 0) {
        *error = errno;
        return false;
    }
    // ioctl can succeed though the command got no answer from the device, so the header is checked
    // as well. A SCSI error status is no failure here: the caller gets true and finds the status
    // in the record.
    if (const int failure = sg_failure(header); failure != 0) {
        *error = failure;
        return false;
    }
    *returned = sg_answer(header, r, out);
    return true;
}

class LinuxScsiLayer final : public DeviceLayer {
  public:
    explicit LinuxScsiLayer(std::string root) : root_(std::move(root)) {}
    bool open(const char* path, DeviceHandle* handle, int* error) override;
    bool control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                 uint32_t out_size, uint32_t* returned, int* error) override;

  private:
    // An open handle: the device node's descriptor (a host: its sysfs directory's), and what
    // its path named.
    struct Handle {
        int fd = -1;
        DeviceName name;
    };

    int generic_fd(const std::string& node, int* error);
    bool pass_through(const Handle& h, const void* in, uint32_t in_size, void* out,
                      uint32_t out_size, uint32_t* returned, int* error);
    bool send_inquiry(const std::string& node, MutableBytes data);

    std::string root_;
    std::vector<Handle> handles_;
    std::map<std::string, int> generic_; // generic nodes opened for a host, kept for the run
};

bool LinuxScsiLayer::open(const char* path, DeviceHandle* handle, int* error) {
    DeviceName name;
    if (!map_device_name(root_, path, &name, error)) return false;
    // O_NONBLOCK in the device flags lets a tape or removable drive open without a medium loaded.
    const int fd = name.host
                       ? ::open(host_directory(root_, name.address.host).c_str(), HOST_OPEN_FLAGS)
                       : ::open(name.node.c_str(), DEVICE_OPEN_FLAGS);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    handles_.push_back(Handle{fd, name});
    *handle = fd;
    return true;
}

// Returns a descriptor that generic_ keeps, so callers must not close it. A failed open is not
// remembered, and the next call tries again.
int LinuxScsiLayer::generic_fd(const std::string& node, int* error) {
    if (const auto kept = generic_.find(node); kept != generic_.end()) return kept->second;
    const int fd = ::open(node.c_str(), DEVICE_OPEN_FLAGS);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    generic_[node] = fd;
    return fd;
}

bool LinuxScsiLayer::pass_through(const Handle& h, const void* in, uint32_t in_size, void* out,
                                  uint32_t out_size, uint32_t* returned, int* error) {
    ScsiPassThroughDirect r;
    if (!read_pass_through(in, in_size, out, out_size, &r)) {
        *error = EINVAL;
        return false;
    }
    // A device handle uses its own descriptor, whatever address the record holds. On a handle for
    // host 2, a record with PathId 0, TargetId 3 and Lun 1 goes to the generic node of 2:0:3:1.
    int fd = h.fd;
    if (h.name.host) {
        // A host handle: the device at the record's own address on the host.
        const std::string node =
            generic_node(root_, ScsiAddress{h.name.address.host, r.PathId, r.TargetId, r.Lun});
        if (node.empty()) {
            *error = ENODEV;
            return false;
        }
        if (fd = generic_fd(node, error); fd < 0) return false;
    }
    return send_sg_io(fd, r, static_cast<uint8_t*>(out), returned, error);
}

// Builds a pass-through record of its own and sends it through send_sg_io, as pass_through does.
// The error number is dropped: false is all the caller learns, and `data` is then left alone.
bool LinuxScsiLayer::send_inquiry(const std::string& node, MutableBytes data) {
    int error = 0;
    const int fd = generic_fd(node, &error);
    if (fd < 0) return false;
    uint8_t bytes[LINUX_INQUIRY_LENGTH] = {};
    ScsiPassThroughDirectWithBuffer record{};
    ScsiPassThroughDirect& r = record.sptd;
    r.Length = sizeof r;
    r.CdbLength = sizeof INQUIRY_CDB;
    std::memcpy(r.Cdb, INQUIRY_CDB, sizeof INQUIRY_CDB);
    r.DataIn = SCSI_IOCTL_DATA_IN;
    r.DataTransferLength = sizeof bytes;
    r.DataBuffer = bytes;
    r.TimeOutValue = INQUIRY_TIMEOUT_SECONDS;
    r.SenseInfoLength = sizeof record.ucSenseBuf;
    // Places the sense bytes behind the record inside `out`, which is therefore sized for the
    // record with its sense buffer.
    r.SenseInfoOffset = offsetof(ScsiPassThroughDirectWithBuffer, ucSenseBuf);
    uint8_t out[sizeof record] = {};
    uint32_t returned = 0;
    // send_sg_io also returns true for a command that ended with an error status or moved no data,
    // so both are tested in r, which carries the answer by now.
    if (!send_sg_io(fd, r, out, &returned, &error) || r.ScsiStatus != 0 ||
        r.DataTransferLength == 0)
        return false;
    std::memcpy(data.data(), bytes, std::min(data.size(), sizeof bytes));
    return true;
}

bool LinuxScsiLayer::control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_size,
                             void* out, uint32_t out_size, uint32_t* returned, int* error) {
    *returned = 0;
    const Handle* h = nullptr;
    for (const Handle& open : handles_) {
        if (open.fd == handle) {
            h = &open;
            break;
        }
    }
    if (h == nullptr) {
        *error = EBADF;
        return false;
    }
    // A null `out` becomes an empty span, so the queries see no room, whatever out_size says.
    const MutableBytes output(static_cast<uint8_t*>(out), out != nullptr ? out_size : 0);
    switch (code) {
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
        return pass_through(*h, in, in_size, out, out_size, returned, error);
    case IOCTL_SCSI_GET_INQUIRY_DATA:
        return query_inquiry_data(
            root_, h->name,
            [this](const std::string& node, MutableBytes data) { return send_inquiry(node, data); },
            output, returned, error);
    case IOCTL_SCSI_GET_ADDRESS:
        return query_address(root_, h->name, output, returned, error);
    case IOCTL_SCSI_GET_CAPABILITIES:
        return query_capabilities(root_, h->name, output, returned, error);
    case IOCTL_SCSI_RESCAN_BUS:
        return rescan_host(root_, h->name, error);
    default:
        *error = EINVAL;
        return false;
    }
}

} // namespace

// The layer is built on the first call and belongs to this function; callers must not delete it.
DeviceLayer* linux_scsi_layer() {
    static LinuxScsiLayer layer("");
    return &layer;
}

std::unique_ptr<DeviceLayer> make_linux_scsi_layer(const std::string& root) {
    return std::make_unique<LinuxScsiLayer>(root);
}
