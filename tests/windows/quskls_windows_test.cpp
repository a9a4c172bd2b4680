// quskls's listing on Windows, over the Windows device layer and a fake of the system's calls:
// the adapters \\.\SCSIn: walked from 0 to the first that does not exist, past one that fails
// otherwise; each adapter's devices from its inquiry data; their \\.\PHYSICALDRIVEn and
// drive-letter names found by opening those paths and asking each its address.
#include "device_layer.h"
#include "fake_windows.h"
#include "listing.h"
#include "record.h"
#include "walks.h"
#include "windows_layer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A device on an adapter's one bus: its target and LUN, whether a class driver claims it, and
// its peripheral device type and product.
struct BusDevice {
    unsigned target = 0, lun = 0;
    bool claimed = true;
    unsigned type = 0; // 0 disk, 5 cd/dvd
    std::string product;
};

// An adapter's inquiry data as the system lays it out: SCSI_ADAPTER_BUS_INFO with one bus
// (the bus table at 4, its first record's offset at 8), then one SCSI_INQUIRY_DATA of 48
// bytes for each device from 12 on (PathId, TargetId, Lun, DeviceClaimed, InquiryDataLength at
// 4, NextInquiryDataOffset at 8, the 36 bytes of INQUIRY data at 12).
std::vector<uint8_t> adapter_inquiry_data(const std::vector<BusDevice>& devices) {
    Record r(12 + 48 * devices.size());
    r.u8(0, 1).u8(4, uint8_t(devices.size())).u8(5, 7).le32(8, devices.empty() ? 0 : 12);
    for (size_t i = 0; i < devices.size(); ++i) {
        const size_t at = 12 + 48 * i;
        const BusDevice& d = devices[i];
        r.u8(at + 1, d.target).u8(at + 2, d.lun).u8(at + 3, d.claimed ? 1 : 0).le32(at + 4, 36);
        if (i + 1 < devices.size()) r.le32(at + 8, uint32_t(at + 48));
        r.u8(at + 12, d.type).u8(at + 12 + 2, 5).u8(at + 12 + 4, 31);
        r.text(at + 12 + 8, "KITVEND ").text(at + 12 + 16, d.product).text(at + 12 + 32, "1.00");
    }
    return r.bytes;
}

// An adapter that answers READ CAPACITY(10) for every disk: last LBA 1FFFFFh, 512-byte blocks,
// 2097152 x 512 = 1073741824 bytes, 1.07GB.
FakeDevice adapter(unsigned n, const std::vector<BusDevice>& devices) {
    FakeDevice a{.name = "\\\\.\\SCSI" + std::to_string(n) + ":"};
    a.inquiry_data = adapter_inquiry_data(devices);
    a.capacity = Record(8).be16(0, 0x001F).be16(2, 0xFFFF).be16(6, 512).bytes;
    return a;
}

// A name (\\.\PHYSICALDRIVEn, \\.\x:) whose device tells the address port, path, target, LUN.
FakeDevice named(const std::string& path, unsigned port, unsigned path_id, unsigned target,
                 unsigned lun) {
    FakeDevice d{.name = path};
    d.address = Record(8).le32(0, 8).u8(4, port).u8(5, path_id).u8(6, target).u8(7, lun).bytes;
    return d;
}

FakeDevice refused(const std::string& path) {
    return FakeDevice{.name = path, .open_error = WIN_ERROR_ACCESS_DENIED};
}

// One line of the listing: the address in 13 columns, the type in 8, vendor, product and
// revision in 8, 16 and 4 (a blank after each, two after the revision), the size right-aligned
// in 7, two blanks, the names.
std::string line(const std::string& address, const std::string& type, const std::string& product,
                 const std::string& size, const std::string& names) {
    auto left = [](std::string text, size_t width) {
        return text + std::string(width - text.size(), ' ');
    };
    return left(address, 13) + left(type, 8) + "KITVEND  " + left(product, 16) + " 1.00  " +
           std::string(7 - size.size(), ' ') + size + "  " + names + "\n";
}

// The system's text for an error number, as quskls's reports give it.
std::string text_of(uint32_t error) {
    char text[256];
    int failure = 0;
    EXPECT_TRUE(system_message(int(error), text, sizeof text, &failure));
    return text;
}

struct Listed {
    int status;
    std::string out, err;
};

// quskls's listing with the walks of Windows, over the Windows layer on `w`.
Listed list(FakeWindows& w, const Options& options = {}) {
    const std::unique_ptr<DeviceLayer> layer = make_windows_layer(w.calls());
    layer->set_notices({stderr, "quskls"});
    install_device_layer(layer.get());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = list_devices(options, windows_walks());
    Listed l{status, testing::internal::GetCapturedStdout(),
             testing::internal::GetCapturedStderr()};
    install_device_layer(nullptr);
    EXPECT_EQ(w.open_handles(), 0u);
    return l;
}

const BusDevice DISK_A{.target = 0, .product = "DISK A"};
const BusDevice DISK_B{.target = 1, .product = "DISK B"};

TEST(QusklsOnWindows, AdaptersAreWalkedToTheFirstThatDoesNotExist) {
    const std::string ADAPTER_1 = "quskls: adapter 1 (\\\\.\\SCSI1:): ";
    struct Case {
        const char* what;
        std::vector<FakeDevice> devices;
        std::string out, err;
        int status;
    };
    const Case cases[] = {
        {"no adapter: \\\\.\\SCSI0: does not exist",
         {},
         "",
         "quskls: no SCSI adapter (\\\\.\\SCSI0:): " + text_of(WIN_ERROR_FILE_NOT_FOUND) + "\n",
         1},
        {"one adapter",
         {adapter(0, {DISK_A})},
         line("[0:0:0:0]", "disk", "DISK A", "1.07GB", "0000"),
         "",
         0},
        {"an adapter without devices", {adapter(0, {})}, "", "", 0},
        {"three adapters, one with two devices",
         {adapter(0, {DISK_A}), adapter(1, {DISK_A, DISK_B}), adapter(2, {DISK_B})},
         line("[0:0:0:0]", "disk", "DISK A", "1.07GB", "0000") +
             line("[1:0:0:0]", "disk", "DISK A", "1.07GB", "1000") +
             line("[1:0:1:0]", "disk", "DISK B", "1.07GB", "1010") +
             line("[2:0:1:0]", "disk", "DISK B", "1.07GB", "2010"),
         "",
         0},
        {"a gap: \\\\.\\SCSI1: does not exist, so \\\\.\\SCSI2: is not reached",
         {adapter(0, {DISK_A}), adapter(2, {DISK_B})},
         line("[0:0:0:0]", "disk", "DISK A", "1.07GB", "0000"),
         "",
         0},
        {"an adapter refused is reported and the walk goes on",
         {adapter(0, {DISK_A}), refused("\\\\.\\SCSI1:"), adapter(2, {DISK_B})},
         line("[0:0:0:0]", "disk", "DISK A", "1.07GB", "0000") +
             line("[2:0:1:0]", "disk", "DISK B", "1.07GB", "2010"),
         ADAPTER_1 + text_of(WIN_ERROR_ACCESS_DENIED) + "\n",
         1},
        {"every adapter refused: each reported, to the first that does not exist",
         {refused("\\\\.\\SCSI0:"), refused("\\\\.\\SCSI1:")},
         "",
         "quskls: adapter 0 (\\\\.\\SCSI0:): " + text_of(WIN_ERROR_ACCESS_DENIED) + "\n" +
             ADAPTER_1 + text_of(WIN_ERROR_ACCESS_DENIED) + "\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindows w;
        w.devices = c.devices;
        const Listed l = list(w);
        EXPECT_EQ(l.out, c.out);
        EXPECT_EQ(l.err, c.err);
        EXPECT_EQ(l.status, c.status);
    }
}

TEST(QusklsOnWindows, OneAdapterThatDoesNotExistIsAFailure) {
    FakeWindows w;
    w.devices = {adapter(0, {DISK_A})};
    const Listed l = list(w, {.one_adapter = true, .adapter = 3});
    EXPECT_EQ(l.out, "");
    EXPECT_EQ(l.err,
              "quskls: adapter 3 (\\\\.\\SCSI3:): " + text_of(WIN_ERROR_FILE_NOT_FOUND) + "\n");
    EXPECT_EQ(l.status, 1);
}

// Physical drives walked from 0 to the first that does not exist, past one this user may not
// open; the drive letters a: to z: each tried; a name whose address is another device's names
// that one; a device no name opens has its port name alone.
TEST(QusklsOnWindows, DevicesHaveTheirPhysicalDriveAndDriveLetterNames) {
    FakeWindows w;
    const BusDevice cd{.target = 2, .type = 5, .product = "CD"};
    const BusDevice unnamed{.target = 3, .claimed = false, .product = "DISK C"};
    w.devices = {adapter(0, {DISK_A, DISK_B}),
                 adapter(1, {cd, unnamed}),
                 refused("\\\\.\\PHYSICALDRIVE0"),
                 named("\\\\.\\PHYSICALDRIVE1", 0, 0, 1, 0),
                 named("\\\\.\\PHYSICALDRIVE2", 0, 0, 0, 0),
                 named("\\\\.\\PHYSICALDRIVE4", 1, 0, 3, 0), // after the gap: not reached
                 named("\\\\.\\a:", 0, 0, 0, 0),
                 named("\\\\.\\c:", 0, 0, 1, 0),
                 named("\\\\.\\d:", 0, 0, 1, 0),
                 refused("\\\\.\\e:"),
                 named("\\\\.\\z:", 1, 0, 2, 0)};
    const Listed l = list(w);
    EXPECT_EQ(l.out, line("[0:0:0:0]", "disk", "DISK A", "1.07GB", "0000 phy2 a:") +
                         line("[0:0:1:0]", "disk", "DISK B", "1.07GB", "0010 phy1 c: d:") +
                         line("[1:0:2:0]", "cd/dvd", "CD", "-", "1020 z:") +
                         line("[1:0:3:0]", "disk", "DISK C", "1.07GB", "1030"));
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.status, 0);
}

// A name that opens but is on no SCSI port (GET_ADDRESS fails: ERROR_INVALID_FUNCTION) names
// nothing, and the walk of physical drives goes on after it.
TEST(QusklsOnWindows, ANameWithoutAnAddressNamesNothing) {
    FakeWindows w;
    w.devices = {adapter(0, {DISK_A}), FakeDevice{.name = "\\\\.\\PHYSICALDRIVE0"},
                 named("\\\\.\\PHYSICALDRIVE1", 0, 0, 0, 0)};
    const Listed l = list(w);
    EXPECT_EQ(l.out, line("[0:0:0:0]", "disk", "DISK A", "1.07GB", "0000 phy1"));
    EXPECT_EQ(l.status, 0);
}

} // namespace
