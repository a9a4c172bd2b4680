// The lab's adapter queries: inquiry data, address, capabilities.
#include "lab_adapters.h"

#include "scsi_records.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// What every lab adapter reports of itself.
constexpr uint32_t CAPS_MAXIMUM_TRANSFER = 131072;
// 131072 bytes span 32 pages of 4096 bytes; a buffer that starts partway into a page touches one
// more, hence 33.
constexpr uint32_t CAPS_PHYSICAL_PAGES = 33;
// A mask of the address bits that must be zero, not a byte count: 3 asks for buffers on a 4-byte
// boundary.
constexpr uint32_t CAPS_ALIGNMENT = 3;

} // namespace

LabError adapter_inquiry_data(const Adapter& adapter, MutableBytes out, uint32_t* returned,
                              unsigned* left_out) {
    // Each record holds the first 36 bytes of the device's standard INQUIRY data.
    std::vector<std::array<uint8_t, INQUIRY_DATA_STANDARD_LENGTH>> inquiry(adapter.devices.size());
    std::vector<InquiryDevice> listed;
    listed.reserve(adapter.devices.size());
    for (size_t i = 0; i < adapter.devices.size(); ++i) {
        const Device& d = adapter.devices[i];
        write_standard_inquiry(d, inquiry[i]);
        // The entry keeps a pointer into `inquiry`, which is sized before the loop for that
        // reason: growing it before the layout call below would leave the earlier entries
        // dangling.
        listed.push_back(InquiryDevice{d.bus, d.target, d.lun, d.claimed, inquiry[i].data()});
    }
    int error = 0;
    if (!lay_adapter_inquiry_data(listed, LAB_INITIATOR_BUS_ID, out, returned, left_out, &error))
        return lab_failure(error, "");
    return {};
}

LabError adapter_address(const Adapter& adapter, const Device* device, MutableBytes out,
                         uint32_t* returned) {
    // An adapter handle takes the front device, so the answer depends on the order of `devices`.
    // An adapter without devices gives ENODEV even when `out` is too short as well.
    if (device == nullptr) {
        if (adapter.devices.empty()) return lab_failure(ENODEV, "");
        device = &adapter.devices.front();
    }
    // Checked before the first write, so a short buffer leaves both `out` and `returned`
    // untouched.
    if (out.size() < SCSI_ADDRESS_SIZE) return lab_failure(ENOBUFS, "");
    put_le32(out, ADDRESS_LENGTH, SCSI_ADDRESS_SIZE);
    put_u8(out, ADDRESS_PORT_NUMBER, device->adapter);
    put_u8(out, ADDRESS_PATH_ID, device->bus);
    put_u8(out, ADDRESS_TARGET_ID, device->target);
    put_u8(out, ADDRESS_LUN, device->lun);
    *returned = SCSI_ADDRESS_SIZE;
    return {};
}

LabError adapter_capabilities(MutableBytes out, uint32_t* returned) {
    if (out.size() < SCSI_CAPABILITIES_SIZE) return lab_failure(ENOBUFS, "");
    // Narrowed to the record, so that the clearing below spares the caller's bytes past it; fields
    // not set afterwards read as zero.
    const MutableBytes o = out.first(SCSI_CAPABILITIES_SIZE);
    std::memset(o.data(), 0, o.size());
    put_le32(o, CAPS_LENGTH, SCSI_CAPABILITIES_SIZE);
    put_le32(o, CAPS_MAXIMUM_TRANSFER_LENGTH, CAPS_MAXIMUM_TRANSFER);
    put_le32(o, CAPS_MAXIMUM_PHYSICAL_PAGES, CAPS_PHYSICAL_PAGES);
    put_le32(o, CAPS_ALIGNMENT_MASK, CAPS_ALIGNMENT);
    put_u8(o, CAPS_TAGGED_QUEUING, 1);
    *returned = SCSI_CAPABILITIES_SIZE;
    return {};
}
