// The Linux SCSI backend: device paths opened as SCSI generic, disk and tape nodes, each
// pass-through request sent once and waited for, the adapter queries answered from sysfs.
#include "linux_scsi.h"

#include "linux_sg.h"
#include "linux_sysfs.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/major.h>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int DEVICE_OPEN_FLAGS = O_RDWR | O_NONBLOCK | O_CLOEXEC;
constexpr int HOST_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A generic node is opened without blocking (the open itself never waits), then waits in
// read() for each completion.
bool make_blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The INQUIRY sent for a device whose sysfs entry has no inquiry attribute.
constexpr uint8_t INQUIRY_CDB[] = {OP_INQUIRY, 0, 0, 0, uint8_t(LINUX_INQUIRY_LENGTH), 0};
constexpr uint32_t INQUIRY_TIMEOUT_SECONDS = 10;

std::string address_text(const ScsiAddress& a) {
    return std::to_string(a.host) + ":" + std::to_string(a.channel) + ":" +
           std::to_string(a.target) + ":" + std::to_string(a.lun);
}

bool identify_generic_node(int fd, ScsiAddress* address, int* error) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *error = errno;
        return false;
    }
    if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != SCSI_GENERIC_MAJOR) {
        *error = ENOTTY;
        return false;
    }
    struct sg_scsi_id id {};
    if (ioctl(fd, SG_GET_SCSI_ID, &id) != 0) {
        *error = errno;
        return false;
    }
    *address = ScsiAddress{unsigned(id.host_no), unsigned(id.channel), unsigned(id.scsi_id),
                           unsigned(id.lun)};
    return true;
}

// The generic driver's own interface: write() queues the request, read() waits for its
// completion (the node is blocking by then: see make_blocking). A signal that stops and
// continues the process while it waits restarts only the wait, where SG_IO would queue the
// request again.
bool execute_generic(int fd, sg_io_hdr_t* header) {
    if (::write(fd, header, sizeof *header) < 0) return false;
    ssize_t n;
    while ((n = ::read(fd, header, sizeof *header)) < 0 && errno == EINTR) {
    }
    return n >= 0;
}

bool execute_request(int fd, bool generic, sg_io_hdr_t* header, int* error) {
    const bool done = generic ? execute_generic(fd, header) : ioctl(fd, SG_IO, header) == 0;
    if (!done) *error = errno;
    return done;
}

class LinuxScsiLayer final : public DeviceLayer {
  public:
    LinuxScsiLayer(std::string root, ScsiNodeCalls calls, FILE* notice)
        : root_(std::move(root)), calls_(std::move(calls)) {
        set_notices({notice, notices().program});
    }
    bool open(const char* path, DeviceHandle* handle, int* error) override;
    bool control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                 uint32_t out_size, uint32_t* returned, int* error) override;
    bool close(DeviceHandle handle, int* error) override;
    ~LinuxScsiLayer() override;

  private:
    // An open handle: the device node's descriptor (a host: its sysfs directory's), and what
    // its path named.
    struct Handle {
        int fd = -1;
        DeviceName name;
    };
    // The generic node of one address, looked up once per run: its open descriptor, or the
    // error number of a lookup that found nothing usable.
    struct Generic {
        int fd = -1;
        int error = 0;
    };

    bool is_device_at(int fd, const std::string& node, const ScsiAddress& address);
    int generic_fd(const ScsiAddress& address, int* error);
    bool send(int fd, bool generic, ScsiPassThroughDirect& r, uint8_t* out, uint32_t* returned,
              int* error);
    bool pass_through(const Handle& h, const void* in, uint32_t in_size, void* out,
                      uint32_t out_size, uint32_t* returned, int* error);
    bool send_inquiry(const ScsiAddress& address, MutableBytes data);

    std::string root_;
    ScsiNodeCalls calls_;
    std::vector<Handle> handles_;
    std::map<ScsiAddress, Generic> generic_;
};

// The node just opened is the generic node of the device at `address`, as sysfs named it: not
// a node that was replaced since, nor a stale /dev entry. Says why when it is not.
bool LinuxScsiLayer::is_device_at(int fd, const std::string& node, const ScsiAddress& address) {
    ScsiAddress answered;
    int error = 0;
    if (!calls_.identify(fd, &answered, &error)) {
        std::fprintf(notices().out, "%s: %s is not the SCSI generic node of %s: %s\n",
                     notices().program, node.c_str(), address_text(address).c_str(),
                     std::strerror(error));
        return false;
    }
    if (answered != address) {
        std::fprintf(notices().out, "%s: %s is not the SCSI generic node of %s: it answers as %s\n",
                     notices().program, node.c_str(), address_text(address).c_str(),
                     address_text(answered).c_str());
        return false;
    }
    return true;
}

bool LinuxScsiLayer::open(const char* path, DeviceHandle* handle, int* error) {
    DeviceName name;
    if (!map_device_name(root_, path, &name, error)) return false;
    const int fd = name.host
                       ? ::open(host_directory(root_, name.address.host).c_str(), HOST_OPEN_FLAGS)
                       : ::open(name.node.c_str(), DEVICE_OPEN_FLAGS);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    if (name.generic && !is_device_at(fd, name.node, name.address)) {
        ::close(fd);
        *error = ENODEV;
        return false;
    }
    if (name.generic && !make_blocking(fd)) {
        *error = errno;
        ::close(fd);
        return false;
    }
    handles_.push_back(Handle{fd, name});
    *handle = fd;
    return true;
}

int LinuxScsiLayer::generic_fd(const ScsiAddress& address, int* error) {
    const auto [kept, first] = generic_.try_emplace(address);
    Generic& g = kept->second;
    if (first) {
        const std::string node = generic_node(root_, address);
        if (node.empty()) {
            g.error = ENODEV;
        } else if (const int fd = ::open(node.c_str(), DEVICE_OPEN_FLAGS); fd < 0) {
            g.error = errno;
        } else if (!is_device_at(fd, node, address)) {
            ::close(fd);
            g.error = ENODEV;
        } else if (!make_blocking(fd)) {
            g.error = errno;
            ::close(fd);
        } else {
            g.fd = fd;
        }
    }
    if (g.fd < 0) *error = g.error;
    return g.fd;
}

// Sends the checked record `r` through `fd`; the answer goes to `out`.
bool LinuxScsiLayer::send(int fd, bool generic, ScsiPassThroughDirect& r, uint8_t* out,
                          uint32_t* returned, int* error) {
    sg_io_hdr_t header = build_sg_header(r, out);
    if (!calls_.execute(fd, generic, &header, error)) return false;
    if (const SgOutcome outcome = sg_outcome(header); outcome.error != 0) {
        set_last_detail(sg_outcome_text(header));
        *error = outcome.error;
        return false;
    }
    *returned = sg_answer(header, r, out);
    return true;
}

bool LinuxScsiLayer::pass_through(const Handle& h, const void* in, uint32_t in_size, void* out,
                                  uint32_t out_size, uint32_t* returned, int* error) {
    ScsiPassThroughDirect r;
    if (!read_pass_through(in, in_size, out, out_size, &r)) {
        *error = EINVAL;
        return false;
    }
    int fd = h.fd;
    if (h.name.host) {
        // A host handle: the device at the record's own address on the host.
        fd = generic_fd(ScsiAddress{h.name.address.host, r.PathId, r.TargetId, r.Lun}, error);
        if (fd < 0) return false;
    }
    return send(fd, h.name.host || h.name.generic, r, static_cast<uint8_t*>(out), returned, error);
}

bool LinuxScsiLayer::send_inquiry(const ScsiAddress& address, MutableBytes data) {
    int error = 0;
    const int fd = generic_fd(address, &error);
    if (fd < 0) return false;
    uint8_t bytes[LINUX_INQUIRY_LENGTH] = {};
    ScsiPassThroughDirectWithBuffer record{};
    ScsiPassThroughDirect& r = record.sptd;
    r = build_pass_through({.cdb = INQUIRY_CDB,
                            .cdb_length = sizeof INQUIRY_CDB,
                            .direction = DataDirection::in,
                            .data = bytes,
                            .length = sizeof bytes,
                            .timeout_seconds = INQUIRY_TIMEOUT_SECONDS,
                            .sense_length = sizeof record.ucSenseBuf});
    uint8_t out[sizeof record] = {};
    uint32_t returned = 0;
    if (!send(fd, true, r, out, &returned, &error) || r.ScsiStatus != SCSI_GOOD ||
        r.DataTransferLength == 0)
        return false;
    std::memcpy(data.data(), bytes, std::min(data.size(), sizeof bytes));
    return true;
}

bool LinuxScsiLayer::close(DeviceHandle handle, int* error) {
    for (auto h = handles_.begin(); h != handles_.end(); ++h) {
        if (h->fd != handle) continue;
        ::close(h->fd);
        handles_.erase(h);
        return true;
    }
    *error = EBADF;
    return false;
}

// The generic nodes kept for host handles go with the layer.
LinuxScsiLayer::~LinuxScsiLayer() {
    for (const Handle& h : handles_) ::close(h.fd);
    for (const auto& [address, g] : generic_)
        if (g.fd >= 0) ::close(g.fd);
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
    const MutableBytes output(static_cast<uint8_t*>(out), out != nullptr ? out_size : 0);
    switch (code) {
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
        return pass_through(*h, in, in_size, out, out_size, returned, error);
    case IOCTL_SCSI_GET_INQUIRY_DATA: {
        unsigned left_out = 0;
        if (!query_inquiry_data(
                root_, h->name,
                [this](const ScsiAddress& a, MutableBytes data) { return send_inquiry(a, data); },
                output, returned, &left_out, error))
            return false;
        set_inquiry_data_left_out(left_out);
        return true;
    }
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

ScsiNodeCalls system_node_calls() {
    return ScsiNodeCalls{identify_generic_node, execute_request};
}

DeviceLayer* linux_scsi_layer() {
    static LinuxScsiLayer layer("", system_node_calls(), stderr);
    return &layer;
}

std::unique_ptr<DeviceLayer> make_linux_scsi_layer(const std::string& root, ScsiNodeCalls calls,
                                                   FILE* notice) {
    return std::make_unique<LinuxScsiLayer>(root, std::move(calls), notice);
}
