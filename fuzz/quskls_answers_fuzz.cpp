// quskls's readers of device answers on any bytes: the leading byte chooses the reader. 0:
// an adapter's inquiry data (the next byte its adapter number); 1: READ CAPACITY(10) data of
// the next byte's length, then READ CAPACITY(16) data, read as quskls reads a disk's size;
// 2: sense data, read by the kit's sense reader as quskls reads it for its sense key.
#include "device_answers.h"
#include "device_layer.h"
#include "fuzz_harness.h"
#include "lab.h"
#include "pass_through.h"
#include "sense_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Bytes rest(data + 2, size - 2);
    switch (data[0] % 3) {
    case 0:
        (void)read_inquiry_data(data[1], rest);
        break;
    case 1: {
        const size_t split = std::min<size_t>(data[1], rest.size());
        if (capacity10_size(rest.first(split)).empty()) (void)capacity16_size(rest.subspan(split));
        break;
    }
    default:
        (void)read_sense(rest);
        break;
    }
    return 0;
}

namespace {

// A command to a device of the lab through its adapter, as quskls sends it: what it moved
// (the sense bytes when it answered CHECK CONDITION).
std::vector<uint8_t> ask(DeviceLayer* layer, DeviceHandle adapter,
                         std::initializer_list<uint8_t> cdb, uint32_t length) {
    std::vector<uint8_t> data(length);
    ScsiPassThroughDirectWithBuffer request{};
    ScsiPassThroughDirect& r = request.sptd;
    r = build_pass_through({.cdb = Bytes(cdb.begin(), cdb.size()),
                            .cdb_length = uint8_t(cdb.size()),
                            .direction = DataDirection::in,
                            .data = data.data(),
                            .length = length,
                            .timeout_seconds = 10,
                            .sense_length = sizeof request.ucSenseBuf});
    uint32_t returned = 0;
    int error = 0;
    if (!layer->control(adapter, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request, &request,
                        sizeof request, &returned, &error))
        std::abort();
    if (r.ScsiStatus != 0)
        return std::vector<uint8_t>(request.ucSenseBuf, request.ucSenseBuf + r.SenseInfoLength);
    data.resize(std::min<size_t>(r.DataTransferLength, length));
    return data;
}

} // namespace

// What a default lab of the process's own answers: both adapters' inquiry data, READ
// CAPACITY of each adapter's first device, and the sense of a READ past the end.
std::vector<std::string> fuzz_seeds() {
    std::string dir = (std::filesystem::temp_directory_path() / "qusk-fuzz-quskls-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    DeviceLayer* layer = lab_device_layer((dir + "/lab").c_str());
    std::vector<std::string> seeds;
    for (const unsigned adapter : {0u, 1u}) {
        DeviceHandle h = 0;
        int error = 0;
        if (!layer->open(("\\\\.\\SCSI" + std::to_string(adapter) + ":").c_str(), &h, &error))
            std::abort();
        std::vector<uint8_t> inquiry(INQUIRY_BUFFER_SIZE);
        uint32_t returned = 0;
        if (!layer->control(h, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, inquiry.data(),
                            uint32_t(inquiry.size()), &returned, &error))
            std::abort();
        inquiry.resize(returned);
        seeds.push_back(seed_after(0, {uint8_t(adapter)}) +
                        std::string(inquiry.begin(), inquiry.end()));
        const std::vector<uint8_t> c10 = ask(layer, h, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
        // (The lab answers no READ CAPACITY(16): its data is laid out from the (10) answer's
        // last LBA and block length, as a disk that has it answers.)
        std::vector<uint8_t> c16(32);
        put_be32(c16, 4, get_be32(c10, 0));
        put_be32(c16, 8, get_be32(c10, 4));
        seeds.push_back(seed_after(1, {uint8_t(c10.size())}) + std::string(c10.begin(), c10.end()) +
                        std::string(c16.begin(), c16.end()));
        // (READ CAPACITY(10) of a drive too large for it, as a disk of 2 TiB or more answers.)
        std::vector<uint8_t> large(8, 0xff);
        seeds.push_back(seed_after(1, {8}) + std::string(large.begin(), large.end()) +
                        std::string(c16.begin(), c16.end()));
        const std::vector<uint8_t> sense =
            ask(layer, h, {0x28, 0, 0xff, 0xff, 0xff, 0xf0, 0, 0, 1, 0}, 512);
        seeds.push_back(seed_after(2, {0}) + std::string(sense.begin(), sense.end()));
        (void)layer->close(h, &error);
    }
    return seeds;
}
