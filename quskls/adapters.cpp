// quskls's walk of one adapter: the devices its inquiry data lists, and the size of each
// direct-access one from a READ CAPACITY sent through the adapter.
#include "adapters.h"

#include "bytes.h"
#include "device_layer.h"
#include "pass_through.h"
#include "report.h"
#include "scsi_codes.h"
#include "scsi_records.h"
#include "sense_data.h"

#include <algorithm>
#include <cstring>

namespace {

// Larger than qusk's 2048 bytes, so that a host with many devices fits.
constexpr uint32_t INQUIRY_DATA_SIZE = 65536;

constexpr uint32_t TIME_OUT_SECONDS = 10;

// Sends `cdb` through the adapter handle to the device at `a`, reading at most `size` bytes
// into `data`; true when it answered GOOD, with the count read in `moved`. One unit attention
// is taken and the command sent again.
bool read_command(DeviceHandle handle, const Address& a, const uint8_t* cdb, uint8_t cdb_length,
                  uint8_t* data, uint32_t size, uint32_t* moved) {
    for (int pass = 0; pass < 2; ++pass) {
        ScsiPassThroughDirectWithBuffer request{};
        ScsiPassThroughDirect& r = request.sptd;
        r = build_pass_through({.bus = uint8_t(a.bus),
                                .target = uint8_t(a.target),
                                .lun = uint8_t(a.lun),
                                .cdb = Bytes(cdb, cdb_length),
                                .cdb_length = cdb_length,
                                .direction = DataDirection::in,
                                .data = data,
                                .length = size,
                                .timeout_seconds = TIME_OUT_SECONDS,
                                .sense_length = sizeof request.ucSenseBuf});
        uint32_t returned = 0;
        if (!device_control(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request,
                            &request, sizeof request, &returned))
            return false;
        if (r.ScsiStatus == SCSI_GOOD) {
            *moved = r.DataTransferLength;
            return true;
        }
        const size_t sense_length = std::min<size_t>(r.SenseInfoLength, sizeof request.ucSenseBuf);
        if (r.ScsiStatus != SCSI_CHECK_CONDITION ||
            read_sense(Bytes(request.ucSenseBuf, sense_length)).key != SENSE_KEY_UNIT_ATTENTION)
            return false;
    }
    return false;
}

// The capacity of the direct-access device at `a`: READ CAPACITY(10), and READ CAPACITY(16)
// when the last LBA does not fit 32 bits. "-" when it does not answer.
std::string device_size(DeviceHandle handle, const Address& a) {
    uint8_t data[32] = {};
    uint32_t moved = 0;
    const uint8_t capacity10[10] = {OP_READ_CAPACITY_10};
    if (!read_command(handle, a, capacity10, sizeof capacity10, data, 8, &moved)) return "-";
    const std::string size = capacity10_size(Bytes(data, std::min<size_t>(moved, 8)));
    if (!size.empty()) return size;
    const uint8_t capacity16[16] = {
        OP_SERVICE_ACTION_IN_16, SA_READ_CAPACITY_16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32};
    if (!read_command(handle, a, capacity16, sizeof capacity16, data, 32, &moved)) return "-";
    return capacity16_size(Bytes(data, std::min<size_t>(moved, sizeof data)));
}

// Whether a device of this INQUIRY byte 0 is a connected direct-access one (a disk, a
// simplified direct-access device, a zoned one), which answers READ CAPACITY.
bool direct_access(uint8_t byte0) {
    const unsigned type = byte0 & PERIPHERAL_TYPE_MASK;
    return (byte0 >> PERIPHERAL_QUALIFIER_SHIFT) == 0 &&
           (type == PERIPHERAL_DISK || type == PERIPHERAL_SIMPLIFIED_DISK ||
            type == PERIPHERAL_ZONED_DISK);
}

} // namespace

std::string adapter_path(unsigned adapter) {
    return "\\\\.\\SCSI" + std::to_string(adapter) + ":";
}

AdapterOpen list_adapter(unsigned adapter, bool absent_ok, bool sizes, const Walks& walks,
                         std::vector<ListedDevice>* devices, bool* failed) {
    const std::string path = adapter_path(adapter);
    const std::string what = "adapter " + std::to_string(adapter) + " (" + path + ")";
    DeviceHandle handle = 0;
    if (!device_open(path.c_str(), &handle)) {
        if (last_error() == walks.absent_error && absent_ok) return AdapterOpen::absent;
        report(what, last_error());
        *failed = true;
        return AdapterOpen::failed;
    }
    std::vector<uint8_t> inquiry(INQUIRY_DATA_SIZE);
    uint32_t returned = 0;
    if (!device_control(handle, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, inquiry.data(),
                        INQUIRY_DATA_SIZE, &returned)) {
        report(what + ": cannot read its inquiry data", last_error());
        *failed = true;
    } else {
        inquiry.resize(std::min<size_t>(returned, inquiry.size()));
        for (ListedDevice& d : read_inquiry_data(adapter, inquiry)) {
            if (sizes && direct_access(d.inquiry[0])) d.size = device_size(handle, d.address);
            devices->push_back(d);
        }
    }
    device_close(handle);
    return AdapterOpen::listed;
}
