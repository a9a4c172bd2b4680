// The adapter's inquiry data, laid out alike by every backend of the device layer.
#include "scsi_records.h"

#include "bytes.h"
#include "device_layer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <vector>

// Packs a device list into one buffer of a header, a table with an entry per bus, and fixed-size
// records linked by offsets from the buffer's start. A first pass over the sorted devices settles
// how many fit and how many buses the table needs, since the table's size fixes where the records
// begin. A second pass then writes bus by bus, without further size checks.
bool lay_adapter_inquiry_data(std::span<const InquiryDevice> given, unsigned initiator_bus_id,
                              std::span<uint8_t> out, uint32_t* returned, unsigned* left_out,
                              int* error) {
    constexpr unsigned MAX_BUSES = 255; // NumberOfBuses is 8 bits wide
    auto table_size = [](unsigned buses, size_t records) {
        return BUS_INFO_BUS_DATA + BUS_DATA_SIZE * size_t(buses) +
               INQUIRY_DATA_RECORD_SIZE * records;
    };
    if (table_size(1, 0) > out.size()) {
        *error = ENOBUFS;
        return false;
    }
    std::vector<InquiryDevice> devices(given.begin(), given.end());
    std::stable_sort(devices.begin(), devices.end(),
                     [](const InquiryDevice& a, const InquiryDevice& b) {
                         return std::tie(a.bus, a.target, a.lun) < std::tie(b.bus, b.target, b.lun);
                     });
    // The devices that fit, from the first in address order: each needs its record and the
    // bus table up to its bus.
    unsigned buses = 1;
    size_t laid = 0;
    for (const InquiryDevice& d : devices) {
        // The list is sorted, so the devices after this one are on buses at least as high and can
        // be left out with it.
        if (d.bus >= MAX_BUSES) break;
        const unsigned with = std::max(buses, d.bus + 1);
        // With one bus the table ends at 12 and each record takes 48 bytes: 42 devices end at 2028
        // of 2048, a 43rd would need 2076.
        if (table_size(with, laid + 1) > out.size()) break;
        buses = with;
        ++laid;
    }
    *left_out = unsigned(devices.size() - laid);
    devices.resize(laid);

    const MutableBytes o = out.first(table_size(buses, laid));
    // The zeros also serve as end marks: a bus without devices keeps offset 0, and so does the
    // last record of each chain.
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
            // The bus entry points to its first record, and each later one is linked from the
            // record before: two devices on a single bus lie at 12 and 60.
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
