// The adapter queries a handle answers for its adapter: the inquiry data, the address and the
// capabilities.
#pragma once

#include "bytes.h"
#include "lab_description.h"
#include "lab_error.h"

#include <cstdint>

// The adapter's own ID on each of its buses.
constexpr unsigned LAB_INITIATOR_BUS_ID = 7;

// IOCTL_SCSI_GET_INQUIRY_DATA: SCSI_ADAPTER_BUS_INFO, one SCSI_BUS_DATA per bus, then each
// bus's SCSI_INQUIRY_DATA records, chained by NextInquiryDataOffset; the devices that do not
// fit `out` are counted in `left_out`. ENOBUFS when it cannot hold even the bus table.
LabError adapter_inquiry_data(const Adapter& adapter, MutableBytes out, uint32_t* returned,
                              unsigned* left_out);

// IOCTL_SCSI_GET_ADDRESS: the SCSI_ADDRESS of `device`, or for an adapter handle (nullptr)
// of the adapter's first device in bus, target, LUN order (ENODEV when it has none).
LabError adapter_address(const Adapter& adapter, const Device* device, MutableBytes out,
                         uint32_t* returned);

// IOCTL_SCSI_GET_CAPABILITIES: IO_SCSI_CAPABILITIES, the same for every lab adapter.
LabError adapter_capabilities(MutableBytes out, uint32_t* returned);
