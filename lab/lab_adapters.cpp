// The lab's device layer: opening device paths, the adapter requests (inquiry data,
// address, capabilities, rescan), and the pass-through request handed to the devices.
#include "lab.h"

#include "scsi_records.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

// What every lab adapter reports of itself.
constexpr uint32_t CAPS_MAXIMUM_TRANSFER = 131072;
constexpr uint32_t CAPS_PHYSICAL_PAGES = 33;
constexpr uint32_t CAPS_ALIGNMENT = 3;

constexpr DeviceHandle FIRST_HANDLE = 0x40; // handles count up from here in steps of 4

class LabLayer final : public DeviceLayer {
  public:
    explicit LabLayer(const char* dir) { session_.dir = dir; }
    bool open(const char* path, DeviceHandle* handle, int* error) override {
        return lab_open(session_, path, handle, error);
    }
    bool control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                 uint32_t out_size, uint32_t* returned, int* error) override {
        return lab_control(session_, handle, code, in, in_size, out, out_size, returned, error);
    }
    bool close(DeviceHandle handle, int* error) override {
        return lab_close(session_, handle, error);
    }
    const std::string& dir() const { return session_.dir; }

  private:
    LabSession session_;
};

// Reads the lab at the first open: the directory, the lock, the description, the faults.
bool load(LabSession& session, int* error) {
    if (session.loaded) return true;
    if (session.dir.empty()) {
        std::fprintf(stderr, "qusk lab: no lab directory: QUSK_LAB is empty\n");
        *error = EINVAL;
        return false;
    }
    LabError failure;
    if (!open_lab(session.dir, stderr, &session.lab, &failure)) {
        std::fprintf(stderr, "%s\n", failure.message.c_str());
        *error = failure.error;
        return false;
    }
    session.loaded = true;
    return true;
}

// The adapter or device that `path` names, ignoring case.
bool find_path(const Lab& lab, const char* path, LabHandle* found) {
    for (const Adapter& adapter : lab.adapters) {
        if (strcasecmp(path, adapter_name(adapter).c_str()) == 0) {
            *found = LabHandle{0, adapter.number, false, 0, 0, 0};
            return true;
        }
        for (const Device& d : adapter.devices) {
            for (const std::string& name : device_names(d)) {
                if (strcasecmp(path, name.c_str()) == 0) {
                    *found = LabHandle{0, adapter.number, true, d.bus, d.target, d.lun};
                    return true;
                }
            }
        }
    }
    return false;
}

LabHandle* find_handle(LabSession& session, DeviceHandle value) {
    for (LabHandle& h : session.handles)
        if (h.value == value) return &h;
    return nullptr;
}

bool query_fault(LabSession& session, Fault::Query query, int* error) {
    Fault fired;
    if (!take_fault(
            session,
            [&](const Fault& f) { return f.kind == Fault::Kind::query && f.query == query; },
            &fired))
        return false;
    *error = fired.error;
    return true;
}

// IOCTL_SCSI_RESCAN_BUS: the description is read again; a broken one keeps the old.
bool rescan(LabSession& session, uint32_t* returned, int* error) {
    Lab fresh;
    LabError failure;
    if (!read_lab_description(session.dir, &fresh, &failure)) {
        std::fprintf(stderr, "%s\n", failure.message.c_str());
        *error = failure.error;
        return false;
    }
    session.lab.adapters = std::move(fresh.adapters);
    session.lab.durable = fresh.durable;
    lab_devices_rescanned(session);
    *returned = 0;
    return true;
}

// IOCTL_SCSI_GET_INQUIRY_DATA: SCSI_ADAPTER_BUS_INFO, one SCSI_BUS_DATA per bus, then each
// bus's SCSI_INQUIRY_DATA records, chained by NextInquiryDataOffset.
bool inquiry_data(const Adapter& adapter, MutableBytes out, uint32_t* returned, int* error) {
    std::vector<std::array<uint8_t, STANDARD_INQUIRY_SIZE>> inquiry(adapter.devices.size());
    std::vector<InquiryDevice> listed;
    listed.reserve(adapter.devices.size());
    for (size_t i = 0; i < adapter.devices.size(); ++i) {
        const Device& d = adapter.devices[i];
        write_standard_inquiry(d, inquiry[i]);
        listed.push_back(InquiryDevice{d.bus, d.target, d.lun, d.claimed, inquiry[i].data()});
    }
    return lay_adapter_inquiry_data(listed, LAB_INITIATOR_BUS_ID, out, returned, error);
}

// IOCTL_SCSI_GET_ADDRESS: the device's SCSI_ADDRESS. An adapter handle answers with the
// address of the adapter's first device (in bus, target, LUN order), ENODEV when it has none.
bool address(const LabSession& session, const LabHandle& handle, MutableBytes out,
             uint32_t* returned, int* error) {
    LabHandle device = handle;
    if (!handle.device) {
        const Adapter* adapter = lab_adapter(session, handle);
        if (adapter == nullptr || adapter->devices.empty()) {
            *error = ENODEV;
            return false;
        }
        const Device& first = adapter->devices.front();
        device = LabHandle{handle.value, handle.adapter, true, first.bus, first.target, first.lun};
    }
    if (lab_device(session, device) == nullptr) {
        *error = ENODEV;
        return false;
    }
    if (out.size() < SCSI_ADDRESS_SIZE) {
        *error = ENOBUFS;
        return false;
    }
    put_le32(out, ADDRESS_LENGTH, SCSI_ADDRESS_SIZE);
    put_u8(out, ADDRESS_PORT_NUMBER, device.adapter);
    put_u8(out, ADDRESS_PATH_ID, device.bus);
    put_u8(out, ADDRESS_TARGET_ID, device.target);
    put_u8(out, ADDRESS_LUN, device.lun);
    *returned = SCSI_ADDRESS_SIZE;
    return true;
}

// IOCTL_SCSI_GET_CAPABILITIES: IO_SCSI_CAPABILITIES, the same for every lab adapter.
bool capabilities(MutableBytes out, uint32_t* returned, int* error) {
    if (out.size() < SCSI_CAPABILITIES_SIZE) {
        *error = ENOBUFS;
        return false;
    }
    const MutableBytes o = out.first(SCSI_CAPABILITIES_SIZE);
    std::memset(o.data(), 0, o.size());
    put_le32(o, CAPS_LENGTH, SCSI_CAPABILITIES_SIZE);
    put_le32(o, CAPS_MAXIMUM_TRANSFER_LENGTH, CAPS_MAXIMUM_TRANSFER);
    put_le32(o, CAPS_MAXIMUM_PHYSICAL_PAGES, CAPS_PHYSICAL_PAGES);
    put_le32(o, CAPS_ALIGNMENT_MASK, CAPS_ALIGNMENT);
    put_u8(o, CAPS_TAGGED_QUEUING, 1);
    *returned = SCSI_CAPABILITIES_SIZE;
    return true;
}

} // namespace

DeviceLayer* lab_device_layer(const char* dir) {
    static std::vector<std::unique_ptr<LabLayer>> layers;
    const std::string name = dir != nullptr ? dir : "";
    for (const auto& layer : layers)
        if (layer->dir() == name) return layer.get();
    layers.push_back(std::make_unique<LabLayer>(name.c_str()));
    return layers.back().get();
}

bool lab_open(LabSession& session, const char* path, DeviceHandle* handle, int* error) {
    if (!load(session, error)) return false;
    const std::string wanted = path != nullptr ? path : "";
    Fault fired;
    if (take_fault(
            session,
            [&](const Fault& f) {
                return f.kind == Fault::Kind::open &&
                       strcasecmp(f.path.c_str(), wanted.c_str()) == 0;
            },
            &fired)) {
        *error = fired.error;
        return false;
    }
    LabHandle found;
    if (!find_path(session.lab, wanted.c_str(), &found)) {
        *error = ENOENT;
        return false;
    }
    found.value = FIRST_HANDLE + DeviceHandle(4 * session.opened++);
    session.handles.push_back(found);
    *handle = found.value;
    return true;
}

bool lab_close(LabSession& session, DeviceHandle handle, int* error) {
    for (auto h = session.handles.begin(); h != session.handles.end(); ++h) {
        if (h->value != handle) continue;
        session.handles.erase(h);
        return true;
    }
    *error = EBADF;
    return false;
}

bool lab_control(LabSession& session, DeviceHandle handle, uint32_t code, const void* in,
                 uint32_t in_size, void* out, uint32_t out_size, uint32_t* returned, int* error) {
    *returned = 0;
    const LabHandle* h = find_handle(session, handle);
    if (h == nullptr) {
        *error = EBADF;
        return false;
    }
    const MutableBytes output(static_cast<uint8_t*>(out), out != nullptr ? out_size : 0);
    Fault::Query query;
    switch (code) {
    case IOCTL_SCSI_RESCAN_BUS:
        query = Fault::Query::rescan;
        break;
    case IOCTL_SCSI_GET_INQUIRY_DATA:
        query = Fault::Query::inquiry;
        break;
    case IOCTL_SCSI_GET_ADDRESS:
        query = Fault::Query::address;
        break;
    case IOCTL_SCSI_GET_CAPABILITIES:
        query = Fault::Query::capabilities;
        break;
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
        return lab_pass_through(session, *h, in, in_size, out, out_size, returned, error);
    default:
        *error = EINVAL;
        return false;
    }
    if (query_fault(session, query, error)) return false;
    if (query == Fault::Query::rescan) return rescan(session, returned, error);
    const Adapter* adapter = lab_adapter(session, *h);
    if (adapter == nullptr) {
        *error = ENODEV;
        return false;
    }
    switch (query) {
    case Fault::Query::inquiry:
        return inquiry_data(*adapter, output, returned, error);
    case Fault::Query::address:
        return address(session, *h, output, returned, error);
    default:
        return capabilities(output, returned, error);
    }
}

const Adapter* lab_adapter(const LabSession& session, const LabHandle& handle) {
    for (const Adapter& a : session.lab.adapters)
        if (a.number == handle.adapter) return &a;
    return nullptr;
}

const Device* lab_device(const LabSession& session, const LabHandle& handle) {
    const Adapter* adapter = lab_adapter(session, handle);
    if (adapter == nullptr || !handle.device) return nullptr;
    for (const Device& d : adapter->devices)
        if (d.bus == handle.bus && d.target == handle.target && d.lun == handle.lun) return &d;
    return nullptr;
}

bool take_fault(LabSession& session, const std::function<bool(const Fault&)>& matches,
                Fault* fired) {
    std::vector<Fault>& faults = session.lab.faults;
    for (size_t i = 0; i < faults.size(); ++i) {
        if (!matches(faults[i])) continue;
        *fired = faults[i];
        if (faults[i].count > 0) {
            if (--faults[i].count == 0) faults.erase(faults.begin() + long(i));
            LabError failure;
            if (!write_lab_faults(session.dir, faults, &failure, session.lab.durable))
                std::fprintf(stderr, "%s\n", failure.message.c_str());
        }
        return true;
    }
    return false;
}
