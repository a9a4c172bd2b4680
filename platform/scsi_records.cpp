// The adapter's inquiry data, laid out alike by every backend of the device layer.
#include "scsi_records.h"

#include "bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// Builds the whole inquiry buffer in one call. It first sizes the header, bus table and records,
// and refuses before touching the output if they don't fit. Then it walks the device list once per
// bus, appending records and linking each to the one before by its offset from the buffer start.
bool lay_adapter_inquiry_data(std::span<const InquiryDevice> devices, unsigned initiator_bus_id,
                              std::span<uint8_t> out, uint32_t* returned, int* error) {
    constexpr unsigned MAX_BUSES = 256; // NumberOfBuses is 8 bits wide
    unsigned buses = 1;
    for (const InquiryDevice& d : devices) buses = std::max(buses, d.bus + 1);
    // Two devices on bus 0 need 4 + 8 + 2 * 48 = 108 bytes, with records at 12 and 60.
    const uint64_t size = BUS_INFO_BUS_DATA + BUS_DATA_SIZE * uint64_t(buses) +
                          uint64_t(INQUIRY_DATA_RECORD_SIZE) * devices.size();
    // A device on bus 255 makes buses 256, which would be stored as 0 in the 8-bit count, so it is
    // refused.
    if (buses >= MAX_BUSES || size > out.size()) {
        *error = ENOBUFS;
        return false;
    }
    const MutableBytes o = out.first(size_t(size));
    // Zeroing also ends the chains: a last record's next offset and an empty bus's data offset
    // stay 0.
    std::memset(o.data(), 0, o.size());
    put_u8(o, BUS_INFO_NUMBER_OF_BUSES, buses);
    size_t offset = BUS_INFO_BUS_DATA + BUS_DATA_SIZE * size_t(buses);
    for (unsigned bus = 0; bus < buses; ++bus) {
        const size_t bus_data = BUS_INFO_BUS_DATA + BUS_DATA_SIZE * bus;
        unsigned units = 0;
        size_t previous = 0;
        put_u8(o, bus_data + BUS_DATA_INITIATOR_BUS_ID, initiator_bus_id);
        for (const InquiryDevice& d : devices) {
            if (d.bus != bus) continue;
            if (units++ == 0)
                put_le32(o, bus_data + BUS_DATA_INQUIRY_DATA_OFFSET, uint32_t(offset));
            else
                put_le32(o, previous + INQUIRY_DATA_NEXT_OFFSET, uint32_t(offset));
            put_u8(o, offset + INQUIRY_DATA_PATH_ID, d.bus);
            put_u8(o, offset + INQUIRY_DATA_TARGET_ID, d.target);
            put_u8(o, offset + INQUIRY_DATA_LUN, d.lun);
            put_u8(o, offset + INQUIRY_DATA_DEVICE_CLAIMED, d.claimed ? 1 : 0);
            put_le32(o, offset + INQUIRY_DATA_LENGTH, INQUIRY_DATA_STANDARD_LENGTH);
            std::memcpy(o.data() + offset + INQUIRY_DATA_BYTES, d.inquiry,
                        INQUIRY_DATA_STANDARD_LENGTH);
            previous = offset;
            offset += INQUIRY_DATA_RECORD_SIZE;
        }
        put_u8(o, bus_data + BUS_DATA_NUMBER_OF_LUNS, units);
    }
    *returned = uint32_t(offset);
    return true;
}
