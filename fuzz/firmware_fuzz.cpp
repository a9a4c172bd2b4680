// The lab's devices and controller firmware through pass-through requests: each input is a
// few requests (a device, a CDB, a direction and data), sent to a lab of the process's own,
// as qusk sends them. The lab keeps what the requests change from one input to the next, as
// a real controller would.
#include "fuzz_harness.h"
#include "lab.h"
#include "qusk.h"
#include "scsi_records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char* PATHS[] = {"\\\\.\\e:",     "\\\\.\\f:",    "\\\\.\\SCSI0:",
                                 "\\\\.\\SCSI1:", "\\\\.\\Tape0", "\\\\.\\PHYSICALDRIVE0"};
constexpr uint32_t MAX_DATA = 65536;

DeviceLayer* lab_layer() {
    static DeviceLayer* layer = [] {
        std::string t = (std::filesystem::temp_directory_path() / "qusk-fuzz-lab-XXXXXX").string();
        if (mkdtemp(t.data()) == nullptr) std::abort();
        return lab_device_layer((t + "/lab").c_str());
    }();
    return layer;
}

DeviceHandle handle_of(unsigned which) {
    static DeviceHandle handles[std::size(PATHS)] = {};
    static bool opened[std::size(PATHS)] = {};
    const size_t i = which % std::size(PATHS);
    if (!opened[i]) {
        int error = 0;
        if (!lab_layer()->open(PATHS[i], &handles[i], &error)) std::abort();
        opened[i] = true;
    }
    return handles[i];
}

} // namespace

// A request: path, bus, target, LUN, CDB length (1 to 16) and its bytes, direction, data
// length (two bytes, little-endian), then the data of an out request.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    auto byte = [&]() -> unsigned { return at < size ? data[at++] : 0; };
    std::vector<uint8_t> buffer(MAX_DATA);
    for (int n = 0; n < 8 && at < size; ++n) {
        const DeviceHandle h = handle_of(byte());
        ScsiPassThroughDirectWithBuffer record{};
        ScsiPassThroughDirect& r = record.sptd;
        r.Length = sizeof r;
        r.PathId = uint8_t(byte());
        r.TargetId = uint8_t(byte());
        r.Lun = uint8_t(byte());
        r.CdbLength = uint8_t(1 + byte() % 16);
        for (unsigned i = 0; i < r.CdbLength; ++i) r.Cdb[i] = uint8_t(byte());
        r.DataIn = byte() % 2 == 0 ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
        r.DataTransferLength = byte();
        r.DataTransferLength |= byte() << 8;
        std::fill(buffer.begin(), buffer.end(), 0);
        if (r.DataIn == SCSI_IOCTL_DATA_OUT)
            for (uint32_t i = 0; i < r.DataTransferLength && at < size; ++i) buffer[i] = data[at++];
        r.DataBuffer = buffer.data();
        r.TimeOutValue = 10;
        r.SenseInfoLength = sizeof record.ucSenseBuf;
        r.SenseInfoOffset = offsetof(ScsiPassThroughDirectWithBuffer, ucSenseBuf);
        uint32_t returned = 0;
        int error = 0;
        (void)lab_layer()->control(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &record, sizeof record,
                                   &record, sizeof record, &returned, &error);
    }
    return 0;
}

// A request as the harness reads it.
std::string request(unsigned path, std::initializer_list<uint8_t> cdb, bool in, uint16_t length,
                    const std::string& out = "") {
    std::string s = seed_bytes({uint8_t(path), 0, 0, 0, uint8_t(cdb.size() - 1)});
    s.append(cdb.begin(), cdb.end());
    s += seed_bytes({uint8_t(in ? 0 : 1), uint8_t(length & 0xff), uint8_t(length >> 8)});
    return s + out;
}

// The commands an engineer sends: the disks' own; every vendor-unique command of qusk's
// catalogue (20h, its length in CDB bytes 7 and 8, a write's record zero-filled); a
// pass-through INQUIRY to a disk behind the controller (21h); a write and a read.
std::vector<std::string> fuzz_seeds() {
    std::vector<std::string> seeds = {
        request(0, {0x12, 0, 0, 0, 0x40, 0}, true, 64) +
            request(0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 8),
        request(2, {0x21, 0, 0, 0x01, 0x12, 0, 0, 0, 0x24, 0}, true, 36),
        request(0, {0x2a, 0, 0, 0, 0, 8, 0, 0, 1, 0}, false, 512, std::string(512, 'Q')) +
            request(0, {0x28, 0, 0, 0, 0, 8, 0, 0, 1, 0}, true, 512),
        request(5, {0x03, 0, 0, 0, 0x12, 0}, true, 18) + request(4, {0x00, 0, 0, 0, 0, 0}, true, 0),
    };
    for (const VuCommand& c : vu_commands()) {
        const uint16_t length = uint16_t(std::min<int32_t>(std::max<int32_t>(c.length, 0), 0xffff));
        const bool out = c.direction == DataDirection::out;
        seeds.push_back(request(
            0,
            {0x20, 0, uint8_t(c.opcode), uint8_t(c.flags & VU_SIX_CHANNEL ? 1 : 0), 0, 0, 0,
             uint8_t(length >> 8), uint8_t(length & 0xff), 0},
            c.direction != DataDirection::out, c.direction == DataDirection::none ? 0 : length,
            out ? std::string(length, '\0') : ""));
    }
    return seeds;
}
