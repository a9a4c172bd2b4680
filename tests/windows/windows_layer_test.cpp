// The Windows device layer over a fake of the system's calls: the open's arguments, each
// control code's answer, the pass-through record at the platform's offsets, and the system's
// error codes through the dispatch's last_error.
#include "device_layer.h"
#include "fake_windows.h"
#include "pass_through.h"
#include "record.h"
#include "windows_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives the device layer through the dispatch's open, control and close calls, with a fake
// answering in place of the system. A test fills a FakeWindows from lab(), and Installed then
// builds a layer over the fake's calls and hands it to the dispatch. The checks look at both ends:
// what the fake recorded of a call, and what reached the caller in results, buffers and
// last_error. The fake is declared before Installed and so outlives the layer built on it.
const char* const ADAPTER = "\\\\.\\SCSI0:";
const char* const DISK = "\\\\.\\PHYSICALDRIVE0";

// The standard INQUIRY data of a disk: the header, then vendor, product and revision.
std::vector<uint8_t> disk_inquiry() {
    // Byte 4 counts the bytes that follow it: 36 - 5 = 31. The text is 8 + 16 + 4 = 28 characters,
    // so from byte 8 it ends exactly at byte 36; losing one of its padding spaces would shift the
    // revision out of its field.
    return Record(36).u8(2, 5).u8(3, 2).u8(4, 31).text(8, "KITVEND KITDISK         1.00").bytes;
}

// Adapter 0 with the disk at port 0, bus 0, target 0Eh, LUN 0, and adapter 1 with nothing;
// the C: drive, which an unprivileged process may not open.
FakeWindows lab() {
    FakeWindows w;
    // The inquiry answer adds up to 60 bytes: 12 for the bus table, 12 for the device's own header
    // and 36 of INQUIRY data from byte 24. The text therefore starts at 24 + 8, the vendor field
    // of that data.
    FakeDevice adapter{.name = ADAPTER};
    // One bus with one claimed device at target 0Eh: the bus table, then its record at 12.
    adapter.inquiry_data = Record(60)
                               .u8(0, 1)    // NumberOfBuses
                               .u8(4, 1)    // BusData[0].NumberOfLogicalUnits
                               .u8(5, 7)    // InitiatorBusId
                               .le32(8, 12) // InquiryDataOffset
                               .u8(13, 0x0E)
                               .u8(15, 1)    // DeviceClaimed
                               .le32(16, 36) // InquiryDataLength
                               .text(24 + 8, "KITVEND KITDISK         1.00")
                               .bytes;
    // The first field holds the structure's own size, 24. A transfer of 0x20000 bytes is 32 pages
    // of 4 KB, and touches 33 when its buffer starts inside a page.
    adapter.capabilities =
        Record(24).le32(0, 24).le32(4, 0x20000).le32(8, 33).le32(16, 3).u8(20, 1).bytes;
    FakeDevice disk{.name = DISK, .rescan_error = WIN_ERROR_INVALID_FUNCTION};
    disk.inquiry = disk_inquiry();
    disk.address = Record(8).le32(0, 8).u8(4, 0).u8(5, 0).u8(6, 0x0E).u8(7, 0).bytes;
    // SCSI1 has no answers but must exist, or the adapter count would stop at 1. C: exists and
    // refuses, which keeps error 5 apart from the 2 of a name that is not there.
    w.devices = {adapter, disk, FakeDevice{.name = "\\\\.\\SCSI1:"},
                 FakeDevice{.name = "\\\\.\\C:", .open_error = WIN_ERROR_ACCESS_DENIED}};
    return w;
}

// The layer installed for the dispatch's calls while a test runs.
struct Installed {
    std::unique_ptr<DeviceLayer> layer;
    explicit Installed(FakeWindows& w) : layer(make_windows_layer(w.calls())) {
        install_device_layer(layer.get());
    }
    // The destructor's body runs before the member `layer` is destroyed, so the dispatch lets go
    // of its raw pointer while the layer still exists.
    ~Installed() { install_device_layer(nullptr); }
};

TEST(WindowsLayer, OpensForReadingAndWritingSharedAndExisting) {
    FakeWindows w = lab();
    Installed i(w);
    DeviceHandle h = 0;
    ASSERT_TRUE(device_open(DISK, &h));
    EXPECT_EQ(w.created.name, DISK);
    // GENERIC_READ (0x80000000) and GENERIC_WRITE (0x40000000) together. Below, share 3 is read
    // and write sharing, and disposition 3 is OPEN_EXISTING, which creates nothing.
    EXPECT_EQ(w.created.access, 0xC0000000u);
    EXPECT_EQ(w.created.share, 3u);
    EXPECT_EQ(w.created.disposition, 3u);
    EXPECT_EQ(w.created.flags, 0u);
    EXPECT_TRUE(device_close(h));
}

TEST(WindowsLayer, FailuresGiveTheSystemsErrorCodes) {
    FakeWindows w = lab();
    Installed i(w);
    DeviceHandle h = 0;
    EXPECT_FALSE(device_open("\\\\.\\SCSI7:", &h));
    EXPECT_EQ(last_error(), 2); // ERROR_FILE_NOT_FOUND
    EXPECT_FALSE(device_open("\\\\.\\C:", &h));
    EXPECT_EQ(last_error(), 5); // ERROR_ACCESS_DENIED
    ASSERT_TRUE(device_open(DISK, &h));
    // Starts at 99 so that the 0 expected after the failed call proves the count was written, not
    // just left alone.
    uint32_t returned = 99;
    EXPECT_FALSE(device_control(h, 0x2D1400, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(last_error(), 1); // ERROR_INVALID_FUNCTION
    EXPECT_EQ(returned, 0u);
    ASSERT_TRUE(device_close(h));
    // The handle is closed already, so a second close and then a control call on it must both give
    // error 6.
    EXPECT_FALSE(device_close(h));
    EXPECT_EQ(last_error(), 6); // ERROR_INVALID_HANDLE
    uint8_t address[8];
    EXPECT_FALSE(device_control(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, address, 8, &returned));
    EXPECT_EQ(last_error(), 6);
    EXPECT_EQ(last_detail(), "");
}

TEST(WindowsLayer, AdaptersAreCountedUntilFileNotFound) {
    FakeWindows w = lab();
    Installed i(w);
    unsigned adapters = 0;
    for (;; ++adapters) {
        DeviceHandle h = 0;
        const std::string path = "\\\\.\\SCSI" + std::to_string(adapters) + ":";
        // The count goes up only after an open and close succeed: SCSI0 and SCSI1 pass, SCSI2
        // fails, and `adapters` stays at 2. Any failed open ends the loop, so the error is checked
        // afterwards to be 2 and not some other refusal.
        if (!device_open(path.c_str(), &h)) break;
        ASSERT_TRUE(device_close(h));
    }
    EXPECT_EQ(adapters, 2u);
    EXPECT_EQ(last_error(), 2);
}

TEST(WindowsLayer, EachAdapterQueryGivesTheSystemsAnswer) {
    FakeWindows w = lab();
    const FakeDevice adapter = w.device(ADAPTER);
    const FakeDevice disk = w.device(DISK);
    struct Case {
        const char* what;
        const char* path;
        uint32_t code;
        uint32_t out_size;
        std::vector<uint8_t> answer; // empty: no bytes returned
        int error;                   // 0: the call succeeds
    };
    // The short buffers are one byte under the answers, 59 for 60 and 23 for 24, and must give
    // error 122 (ERROR_INSUFFICIENT_BUFFER) with no bytes returned. A rescan returns no bytes even
    // when it succeeds, so only `error` tells its two cases apart.
    const Case cases[] = {
        {"inquiry data", ADAPTER, IOCTL_SCSI_GET_INQUIRY_DATA, 2048, adapter.inquiry_data, 0},
        {"inquiry data, short buffer", ADAPTER, IOCTL_SCSI_GET_INQUIRY_DATA, 59, {}, 122},
        {"capabilities", ADAPTER, IOCTL_SCSI_GET_CAPABILITIES, 24, adapter.capabilities, 0},
        {"capabilities, short buffer", ADAPTER, IOCTL_SCSI_GET_CAPABILITIES, 23, {}, 122},
        {"address", DISK, IOCTL_SCSI_GET_ADDRESS, 8, disk.address, 0},
        {"rescan", ADAPTER, IOCTL_SCSI_RESCAN_BUS, 2048, {}, 0},
        {"rescan on a disk", DISK, IOCTL_SCSI_RESCAN_BUS, 2048, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installed i(w);
        DeviceHandle h = 0;
        ASSERT_TRUE(device_open(c.path, &h));
        // The buffer is 2048 bytes in each case, whatever size the call is told, so the comparison
        // below stays inside it.
        std::vector<uint8_t> out(2048, 0xEE);
        uint32_t returned = 99;
        const bool ok = device_control(h, c.code, nullptr, 0, out.data(), c.out_size, &returned);
        EXPECT_EQ(ok, c.error == 0);
        if (!ok) {
            EXPECT_EQ(last_error(), c.error);
        }
        EXPECT_EQ(returned, c.answer.size());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(c.answer.size())), c.answer);
        EXPECT_TRUE(device_close(h));
    }
}

// The request record as qusk builds it, on the stack like qusk's.
struct Sent {
    // Zeroed at the start, so sense bytes the system does not fill read as 0. The record holds the
    // caller's data pointer, so that buffer must outlive the call.
    ScsiPassThroughDirectWithBuffer record{};
    bool ok = false;
    uint32_t returned = 0;
};

// Uses one record as both input and output, so the lengths, status and sense that come back
// overwrite what was sent. A failed open and a refused request both leave `ok` false. A layer must
// be installed before the call.
Sent send(const char* path, const PassThroughRequest& fields, uint32_t in_size) {
    Sent s;
    s.record.sptd = build_pass_through(fields);
    DeviceHandle h = 0;
    if (!device_open(path, &h)) return s;
    s.ok = device_control(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &s.record, in_size, &s.record,
                          sizeof s.record, &s.returned);
    device_close(h);
    return s;
}

TEST(WindowsPassThrough, FieldsLieWhereThePlatformReadsThem) {
    FakeWindows w = lab();
    Installed i(w);
    uint8_t data[512] = {};
    // READ(10) of one block from block 7, which matches the 512-byte length. Bus, target and LUN
    // all differ, so swapped fields would show.
    const uint8_t cdb[] = {0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0};
    const Sent s = send(DISK,
                        {.bus = 1,
                         .target = 0x3E,
                         .lun = 5,
                         .cdb = cdb,
                         .cdb_length = 10,
                         .direction = DataDirection::in,
                         .data = data,
                         .length = 512,
                         .timeout_seconds = 60,
                         .sense_length = 14},
                        sizeof(ScsiPassThroughDirectWithBuffer));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(w.request.bus, 1u);
    EXPECT_EQ(w.request.target, 0x3Eu);
    EXPECT_EQ(w.request.lun, 5u);
    EXPECT_EQ(w.request.data_in, 1u);
    EXPECT_EQ(w.request.length, 512u);
    EXPECT_EQ(w.request.timeout, 60u);
    EXPECT_EQ(w.request.buffer, data);
    EXPECT_EQ(w.request.cdb, std::vector<uint8_t>(cdb, cdb + 10));
    EXPECT_EQ(w.request.sense_length, 14u);
    // The sense buffer after the record and its filler: 48 in the 32-bit layout, 60 in the
    // 64-bit one.
    EXPECT_EQ(w.request.sense_offset, PASS_THROUGH_HERE.size + 4);
}

TEST(WindowsPassThrough, DataComesInAndTheLengthIsLowered) {
    FakeWindows w = lab();
    Installed i(w);
    uint8_t data[96];
    std::memset(data, 0xEE, sizeof data);
    const uint8_t cdb[] = {OP_INQUIRY, 0, 0, 0, 96, 0};
    const Sent s = send(DISK,
                        {.cdb = cdb,
                         .cdb_length = 6,
                         .direction = DataDirection::in,
                         .data = data,
                         .length = 96,
                         .sense_length = 14},
                        sizeof(ScsiPassThroughDirectWithBuffer));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.record.sptd.ScsiStatus, 0);
    // The request allowed 96 bytes and the disk has 36, so the length comes back as the number
    // really moved; bytes from 36 on keep their 0xEE.
    EXPECT_EQ(s.record.sptd.DataTransferLength, 36u);
    EXPECT_EQ(s.record.sptd.SenseInfoLength, 0);
    // Only the record is counted, as there is no sense and the data went straight to its own
    // buffer.
    EXPECT_EQ(s.returned, sizeof(ScsiPassThroughDirect));
    EXPECT_EQ(std::vector<uint8_t>(data, data + 36), disk_inquiry());
    EXPECT_EQ(data[36], 0xEE);
}

TEST(WindowsPassThrough, DataGoesOutToTheDevice) {
    FakeWindows w = lab();
    Installed i(w);
    uint8_t data[512];
    // The cast keeps the low eight bits: n = 37 gives 259, stored as 3. As 7 is odd, the pattern
    // repeats only after 256 bytes.
    for (size_t n = 0; n < sizeof data; ++n) data[n] = uint8_t(n * 7);
    const uint8_t cdb[] = {OP_WRITE_10, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    const Sent s = send(DISK,
                        {.cdb = cdb,
                         .cdb_length = 10,
                         .direction = DataDirection::out,
                         .data = data,
                         .length = 512,
                         .sense_length = 14},
                        sizeof(ScsiPassThroughDirectWithBuffer));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.record.sptd.DataTransferLength, 512u);
    EXPECT_EQ(w.device(DISK).written, std::vector<uint8_t>(data, data + 512));
}

TEST(WindowsPassThrough, SenseComesBackAfterTheRecord) {
    FakeWindows w = lab();
    // Fixed-format sense, NOT READY, MEDIUM NOT PRESENT: 18 bytes, more than the 14 asked.
    w.device(DISK).sense = Record(18).u8(0, 0x70).u8(2, 2).u8(7, 10).u8(12, 0x3A).bytes;
    Installed i(w);
    const uint8_t cdb[] = {OP_TEST_UNIT_READY, 0, 0, 0, 0, 0};
    const Sent s = send(DISK, {.cdb = cdb, .cdb_length = 6, .sense_length = 14},
                        sizeof(ScsiPassThroughDirectWithBuffer));
    // A command the device rejects is still a successful call: the failure shows only in
    // ScsiStatus, where 2 is CHECK CONDITION, and in the sense data.
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.record.sptd.ScsiStatus, 2);
    EXPECT_EQ(s.record.sptd.SenseInfoLength, 14);
    EXPECT_EQ(
        std::vector<uint8_t>(s.record.ucSenseBuf, s.record.ucSenseBuf + 14),
        std::vector<uint8_t>(w.device(DISK).sense.begin(), w.device(DISK).sense.begin() + 14));
    EXPECT_EQ(s.record.ucSenseBuf[14], 0);
    // The count runs to the end of the sense that was copied: 44 + 4 + 14 = 62 in the 32-bit
    // layout, 56 + 4 + 14 = 74 in the 64-bit one.
    EXPECT_EQ(s.returned, PASS_THROUGH_HERE.size + 4 + 14);
}

TEST(WindowsPassThrough, RecordsTheSystemRefusesGiveItsErrorCode) {
    struct Case {
        const char* what;
        uint32_t in_size;
        uint16_t length; // the record's Length
        int error;
    };
    // The first case has the right Length but passes one byte too few, giving 87
    // (ERROR_INVALID_PARAMETER). The second passes enough bytes but carries the other pointer
    // width's size, 44 in a 64-bit build, giving 1306 (ERROR_REVISION_MISMATCH).
    const Case cases[] = {
        {"input shorter than the record", uint32_t(sizeof(ScsiPassThroughDirect) - 1),
         uint16_t(sizeof(ScsiPassThroughDirect)), 87},
        {"Length of another layout", uint32_t(sizeof(ScsiPassThroughDirectWithBuffer)),
         uint16_t(sizeof(void*) == 8 ? 44 : 56), 1306},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindows w = lab();
        Installed i(w);
        ScsiPassThroughDirectWithBuffer r{};
        const uint8_t cdb[] = {OP_TEST_UNIT_READY, 0, 0, 0, 0, 0};
        r.sptd = build_pass_through({.cdb = cdb, .cdb_length = 6});
        // Must follow the assignment above, which replaces the whole record, Length included.
        r.sptd.Length = c.length;
        DeviceHandle h = 0;
        ASSERT_TRUE(device_open(DISK, &h));
        uint32_t returned = 99;
        EXPECT_FALSE(device_control(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, c.in_size, &r, sizeof r,
                                    &returned));
        EXPECT_EQ(last_error(), c.error);
        EXPECT_EQ(returned, 0u);
    }
}

} // namespace
