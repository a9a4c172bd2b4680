// The records that travel through the device layer's control requests. Our own
// definitions, from the published field lists of the SCSI port interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr uint8_t SCSI_IOCTL_DATA_OUT = 0;
constexpr uint8_t SCSI_IOCTL_DATA_IN = 1;

// SCSI_PASS_THROUGH_DIRECT, in the layout of the build's pointer size: DataBuffer is a
// pointer, so a 64-bit build has 4 bytes before it (at 20) and after Cdb (at 52), a 32-bit
// build neither. The gaps are fields of their own so that a record built with {} has no
// byte of unknown value (the -v dump shows them).
constexpr bool PASS_THROUGH_64_BIT = sizeof(void*) == 8;
static_assert(sizeof(void*) == 8 || sizeof(void*) == 4,
              "the pass-through record is laid out for 32-bit and 64-bit builds");

struct ScsiPassThroughDirect {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint8_t Reserved0[3];
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;
#if UINTPTR_MAX > 0xFFFFFFFFu
    uint8_t Reserved1[4];
#endif
    void* DataBuffer;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
#if UINTPTR_MAX > 0xFFFFFFFFu
    uint8_t Reserved2[4];
#endif
};
static_assert(offsetof(ScsiPassThroughDirect, ScsiStatus) == 2);
static_assert(offsetof(ScsiPassThroughDirect, DataIn) == 8);
static_assert(offsetof(ScsiPassThroughDirect, DataTransferLength) == 12);
static_assert(offsetof(ScsiPassThroughDirect, TimeOutValue) == 16);
static_assert(offsetof(ScsiPassThroughDirect, DataBuffer) == (PASS_THROUGH_64_BIT ? 24 : 20));
static_assert(offsetof(ScsiPassThroughDirect, SenseInfoOffset) == (PASS_THROUGH_64_BIT ? 32 : 24));
static_assert(offsetof(ScsiPassThroughDirect, Cdb) == (PASS_THROUGH_64_BIT ? 36 : 28));
static_assert(sizeof(ScsiPassThroughDirect) == (PASS_THROUGH_64_BIT ? 56 : 44));

// The request record qusk sends: the pass-through record, a 32-bit filler and the sense
// buffer that SenseInfoOffset points to (a 64-bit build pads it to 96 bytes).
struct ScsiPassThroughDirectWithBuffer {
    ScsiPassThroughDirect sptd;
    uint32_t Filler;
    uint8_t ucSenseBuf[32];
};
static_assert(offsetof(ScsiPassThroughDirectWithBuffer, Filler) == (PASS_THROUGH_64_BIT ? 56 : 44));
static_assert(offsetof(ScsiPassThroughDirectWithBuffer, ucSenseBuf) ==
              (PASS_THROUGH_64_BIT ? 60 : 48));
static_assert(sizeof(ScsiPassThroughDirectWithBuffer) == (PASS_THROUGH_64_BIT ? 96 : 80));

// The inquiry data buffer (SCSI_ADAPTER_BUS_INFO and its records), read and written
// byte by byte at these offsets; all numbers little-endian.
constexpr size_t INQUIRY_BUFFER_SIZE = 2048;
constexpr size_t BUS_INFO_NUMBER_OF_BUSES = 0; // u8
constexpr size_t BUS_INFO_BUS_DATA = 4;        // SCSI_BUS_DATA[NumberOfBuses]
constexpr size_t BUS_DATA_SIZE = 8;
constexpr size_t BUS_DATA_NUMBER_OF_LUNS = 0;      // u8
constexpr size_t BUS_DATA_INITIATOR_BUS_ID = 1;    // u8
constexpr size_t BUS_DATA_INQUIRY_DATA_OFFSET = 4; // u32, 0: the bus has no device
constexpr size_t INQUIRY_DATA_PATH_ID = 0;         // u8
constexpr size_t INQUIRY_DATA_TARGET_ID = 1;       // u8
constexpr size_t INQUIRY_DATA_LUN = 2;             // u8
constexpr size_t INQUIRY_DATA_DEVICE_CLAIMED = 3;  // u8, nonzero: a class driver owns it
constexpr size_t INQUIRY_DATA_LENGTH = 4;          // u32
constexpr size_t INQUIRY_DATA_NEXT_OFFSET = 8;     // u32, 0: the bus's last record
constexpr size_t INQUIRY_DATA_BYTES = 12;          // the standard INQUIRY data

// One record of the inquiry data: the 36 bytes of standard INQUIRY data, 4-byte aligned.
constexpr size_t INQUIRY_DATA_STANDARD_LENGTH = 36;
constexpr size_t INQUIRY_DATA_RECORD_SIZE =
    (INQUIRY_DATA_BYTES + INQUIRY_DATA_STANDARD_LENGTH + 3) & ~size_t(3);

// A device as the inquiry data lists it.
struct InquiryDevice {
    unsigned bus = 0, target = 0, lun = 0; // each at most 255
    bool claimed = false;
    const uint8_t* inquiry = nullptr; // INQUIRY_DATA_STANDARD_LENGTH bytes
};

// Lays the adapter's inquiry data into `out`: SCSI_ADAPTER_BUS_INFO with one SCSI_BUS_DATA
// per bus up to the highest one laid (at least one), then the devices' records in bus,
// target, LUN order, chained per bus. A host can have more devices than `out` holds (42 on
// one bus fill the 2048-byte buffer): the devices that fit are laid, from the first in that
// order, and the rest left out, as is a device on bus 255, which NumberOfBuses cannot count;
// their number goes to `left_out` (for the layer's inquiry_data_left_out). False with ENOBUFS,
// writing nothing, when `out` cannot hold even one bus; otherwise the bytes laid out in
// `returned`.
bool lay_adapter_inquiry_data(std::span<const InquiryDevice> devices, unsigned initiator_bus_id,
                              std::span<uint8_t> out, uint32_t* returned, unsigned* left_out,
                              int* error);

// SCSI_ADDRESS.
constexpr size_t SCSI_ADDRESS_SIZE = 8;
constexpr size_t ADDRESS_LENGTH = 0;      // u32
constexpr size_t ADDRESS_PORT_NUMBER = 4; // u8
constexpr size_t ADDRESS_PATH_ID = 5;     // u8
constexpr size_t ADDRESS_TARGET_ID = 6;   // u8
constexpr size_t ADDRESS_LUN = 7;         // u8

// IO_SCSI_CAPABILITIES.
constexpr size_t SCSI_CAPABILITIES_SIZE = 24;
constexpr size_t CAPS_LENGTH = 0;                  // u32
constexpr size_t CAPS_MAXIMUM_TRANSFER_LENGTH = 4; // u32
constexpr size_t CAPS_MAXIMUM_PHYSICAL_PAGES = 8;  // u32
constexpr size_t CAPS_SUPPORTED_ASYNC_EVENTS = 12; // u32
constexpr size_t CAPS_ALIGNMENT_MASK = 16;         // u32
constexpr size_t CAPS_TAGGED_QUEUING = 20;         // u8
constexpr size_t CAPS_ADAPTER_SCANS_DOWN = 21;     // u8
constexpr size_t CAPS_ADAPTER_USES_PIO = 22;       // u8
