// quskls's readers of device and adapter answers.
#include "device_answers.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

std::string size_text(uint64_t bytes) {
    static const char* const UNITS[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    unsigned unit = 0;
    uint64_t scale = 1; // 1000^unit
    // Dividing bytes, rather than multiplying scale for the comparison, avoids overflow near the
    // top of the 64-bit range. The bound on unit stops scale at 10^18, the largest power of 1000
    // that fits.
    while (unit + 1 < std::size(UNITS) && bytes / scale >= 1000) {
        scale *= 1000;
        ++unit;
    }
    if (unit == 0) return std::to_string(bytes) + "B";
    static const uint64_t POWERS_OF_TEN[] = {1, 10, 100};
    // One, two or three digits before the point leave two, one or no decimals. For 1073741824
    // bytes the divisor is 10^7 and the value 107, printed as 1.07GB; the zero padding of the
    // fraction keeps that from becoming 1.7.
    unsigned decimals = bytes / scale >= 100 ? 0 : bytes / scale >= 10 ? 1 : 2;
    for (;;) {
        const uint64_t divisor = scale / POWERS_OF_TEN[decimals];
        const uint64_t value = bytes / divisor + (bytes % divisor >= divisor / 2 ? 1 : 0);
        if (value >= 1000 && decimals > 0) { // 9.995GB rounds to 10.0GB
            --decimals;
            continue;
        }
        if (value >= 1000 && unit + 1 < std::size(UNITS)) { // 999.5GB rounds to 1.00TB
            scale *= 1000;
            ++unit;
            decimals = 2;
            continue;
        }
        const uint64_t power = POWERS_OF_TEN[decimals];
        char text[32];
        if (decimals == 0)
            std::snprintf(text, sizeof text, "%llu%s", static_cast<unsigned long long>(value),
                          UNITS[unit]);
        else
            std::snprintf(text, sizeof text, "%llu.%0*llu%s",
                          static_cast<unsigned long long>(value / power), int(decimals),
                          static_cast<unsigned long long>(value % power), UNITS[unit]);
        return text;
    }
}

std::string capacity10_size(Bytes data) {
    if (data.size() < 8) return "-";
    // The empty string is a signal to device_size to send READ CAPACITY(16), unlike "-", which is
    // a final answer.
    if (get_be32(data, 0) == 0xffffffff) return "";
    // The device returns its last block address, not a count. A last address of 0x00bfffff means
    // 12582912 blocks, and at 512 bytes each that is 6.44GB.
    const uint64_t blocks = uint64_t(get_be32(data, 0)) + 1;
    const uint32_t block_length = get_be32(data, 4);
    if (block_length == 0) return "-";
    return size_text(blocks * block_length);
}

std::string capacity16_size(Bytes data) {
    if (data.size() < 12) return "-";
    const uint64_t last = uint64_t(get_be32(data, 0)) << 32 | get_be32(data, 4);
    // Adding 1 to this value would wrap to 0 blocks, so it is turned away before the addition.
    if (last == UINT64_MAX) return "-";
    const uint64_t blocks = last + 1;
    const uint32_t block_length = get_be32(data, 8);
    // The zero test must come first, since the overflow test divides by the block length.
    if (block_length == 0 || blocks > UINT64_MAX / block_length) return "-";
    return size_text(blocks * block_length);
}

std::vector<ListedDevice> read_inquiry_data(unsigned adapter, Bytes inquiry) {
    std::vector<ListedDevice> devices;
    const unsigned buses = get_u8(inquiry, BUS_INFO_NUMBER_OF_BUSES);
    for (unsigned bus = 0; bus < buses; ++bus) {
        const size_t bus_data = BUS_INFO_BUS_DATA + BUS_DATA_SIZE * bus;
        // A bus count larger than the data can hold ends the walk here, keeping the devices found
        // so far.
        if (bus_data + BUS_DATA_SIZE > inquiry.size()) break;
        size_t offset = get_le32(inquiry, bus_data + BUS_DATA_INQUIRY_DATA_OFFSET);
        while (offset != 0 && offset + INQUIRY_DATA_BYTES <= inquiry.size()) {
            ListedDevice d;
            d.address = {adapter, bus, get_u8(inquiry, offset + INQUIRY_DATA_TARGET_ID),
                         get_u8(inquiry, offset + INQUIRY_DATA_LUN)};
            d.claimed = get_u8(inquiry, offset + INQUIRY_DATA_DEVICE_CLAIMED) != 0;
            // The stored length may exceed the array in ListedDevice, so the copy is capped; bytes
            // past a shorter answer stay zero.
            const size_t length = std::min<size_t>(get_le32(inquiry, offset + INQUIRY_DATA_LENGTH),
                                                   INQUIRY_DATA_STANDARD_LENGTH);
            for (size_t k = 0; k < length; ++k)
                d.inquiry[k] = uint8_t(get_u8(inquiry, offset + INQUIRY_DATA_BYTES + k));
            devices.push_back(d);
            const size_t next = get_le32(inquiry, offset + INQUIRY_DATA_NEXT_OFFSET);
            // Offsets count from the start of the buffer and must grow. A link back to the same or
            // an earlier record would loop forever, so it ends this bus and the walk goes on with
            // the next.
            if (next != 0 && next <= offset) break;
            offset = next;
        }
    }
    return devices;
}
