// quskls's readers of what devices and adapters answer: an adapter's inquiry data and READ
// CAPACITY data (sense data has the kit's one reader, sense_data.h). They read with bounds
// whatever comes back.
#pragma once

#include "bytes.h"
#include "scsi_records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Address {
    unsigned adapter = 0, bus = 0, target = 0, lun = 0;
    bool operator==(const Address&) const = default;
};

// A device as its adapter's inquiry data lists it.
struct ListedDevice {
    Address address;
    bool claimed = false;
    uint8_t inquiry[INQUIRY_DATA_STANDARD_LENGTH] = {};
    std::string size = "-";
};

// The devices of the adapter's inquiry data, walked by its own offsets as qusk walks them.
std::vector<ListedDevice> read_inquiry_data(unsigned adapter, Bytes inquiry);

// A byte count in decimal units to three significant digits, rounded half up, as lsscsi -s
// writes it: 512B, 1.07GB, 6.44GB, 250GB, 1.00TB.
std::string size_text(uint64_t bytes);

// The size of a device from the READ CAPACITY(10) data it moved: size_text of blocks x block
// length; "" when its last LBA is FFFFFFFFh (READ CAPACITY(16) tells); "-" when it moved
// fewer than 8 bytes or the block length is 0.
std::string capacity10_size(Bytes data);

// The same from READ CAPACITY(16) data: "-" when it moved fewer than 12 bytes, the last LBA
// is all ones, the block length is 0 or the size does not fit 64 bits.
std::string capacity16_size(Bytes data);
