// The adapter's inquiry data as every backend lays it: the devices that fit the caller's
// buffer, in address order, and the count of those left out; and a device's strings as the
// kit prints them.
#include "bytes.h"
#include "device_layer.h"
#include "device_text.h"
#include "scsi_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// 36 bytes of standard INQUIRY data whose byte 0 is `tag`, so each record shows whose it is.
struct Devices {
    std::vector<std::vector<uint8_t>> inquiry;
    std::vector<InquiryDevice> list;
    void add(unsigned bus, unsigned target, unsigned lun) {
        inquiry.emplace_back(INQUIRY_DATA_STANDARD_LENGTH, uint8_t(inquiry.size()));
        list.push_back(InquiryDevice{bus, target, lun, lun % 2 == 1, nullptr});
        for (size_t i = 0; i < list.size(); ++i) list[i].inquiry = inquiry[i].data();
    }
};

struct Laid {
    unsigned bus, target, lun, tag;
};

// Every record the buffer chains, bus by bus, as (bus index, target, LUN, tag).
std::vector<Laid> walk(Bytes b) {
    std::vector<Laid> laid;
    for (unsigned bus = 0; bus < get_u8(b, BUS_INFO_NUMBER_OF_BUSES); ++bus) {
        const size_t bus_data = BUS_INFO_BUS_DATA + BUS_DATA_SIZE * bus;
        unsigned units = 0;
        for (size_t at = get_le32(b, bus_data + BUS_DATA_INQUIRY_DATA_OFFSET); at != 0;
             at = get_le32(b, at + INQUIRY_DATA_NEXT_OFFSET)) {
            EXPECT_EQ(get_u8(b, at + INQUIRY_DATA_PATH_ID), bus);
            laid.push_back({bus, get_u8(b, at + INQUIRY_DATA_TARGET_ID),
                            get_u8(b, at + INQUIRY_DATA_LUN), get_u8(b, at + INQUIRY_DATA_BYTES)});
            ++units;
        }
        EXPECT_EQ(get_u8(b, bus_data + BUS_DATA_NUMBER_OF_LUNS), units);
    }
    return laid;
}

bool operator==(const Laid& a, const Laid& b) {
    return a.bus == b.bus && a.target == b.target && a.lun == b.lun && a.tag == b.tag;
}

TEST(InquiryLayout, DevicesThatDoNotFitAreLeftOutInAddressOrder) {
    // Given out of order: bus 2 first, then 40 devices of bus 0 from the highest address.
    Devices d;
    d.add(2, 0, 0);                                         // tag 0
    for (unsigned i = 40; i-- > 0;) d.add(0, i / 8, i % 8); // tags 1 to 40
    d.add(1, 3, 1);                                         // tag 41
    d.add(1, 3, 0);                                         // tag 42
    // Three buses: 4 + 3 x 8 = 28 bytes, then 48 a record: 42 records take 2044 bytes, so
    // the last in address order (bus 2) does not fit.
    std::vector<uint8_t> b(INQUIRY_BUFFER_SIZE, 0xAA);
    uint32_t returned = 0;
    int error = 0;
    unsigned left_out = 7;
    ASSERT_TRUE(lay_adapter_inquiry_data(d.list, 7, b, &returned, &left_out, &error));
    EXPECT_EQ(left_out, 1u);
    // Two buses remain: 4 + 2 x 8 + 42 x 48.
    EXPECT_EQ(returned, 4u + 16 + 42 * 48);
    EXPECT_EQ(get_u8(b, BUS_INFO_NUMBER_OF_BUSES), 2u);
    std::vector<Laid> expected;
    for (unsigned i = 0; i < 40; ++i) expected.push_back({0, i / 8, i % 8, 40 - i});
    expected.push_back({1, 3, 0, 42});
    expected.push_back({1, 3, 1, 41});
    EXPECT_EQ(walk(b), expected);
    EXPECT_EQ(get_u8(b, 4 + 8 + 8 + 3), 0u);      // DeviceClaimed of LUN 0 ...
    EXPECT_EQ(get_u8(b, 4 + 8 + 8 + 48 + 3), 1u); // ... and of LUN 1
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + returned, b.end()),
              std::vector<uint8_t>(INQUIRY_BUFFER_SIZE - returned, 0xAA));

    // With every device fitting nothing is left out.
    std::vector<uint8_t> big(4096);
    ASSERT_TRUE(lay_adapter_inquiry_data(d.list, 7, big, &returned, &left_out, &error));
    EXPECT_EQ(returned, 4u + 24 + 43 * 48);
    EXPECT_EQ(left_out, 0u);
}

TEST(InquiryLayout, ABusNumberOfBusesCannotCountIsLeftOut) {
    Devices d;
    d.add(0, 1, 0);
    d.add(255, 0, 0); // NumberOfBuses holds at most 255
    std::vector<uint8_t> b(INQUIRY_BUFFER_SIZE);
    uint32_t returned = 0;
    unsigned left_out = 0;
    int error = 0;
    ASSERT_TRUE(lay_adapter_inquiry_data(d.list, 7, b, &returned, &left_out, &error));
    EXPECT_EQ(returned, 4u + 8 + 48);
    EXPECT_EQ(walk(b), (std::vector<Laid>{{0, 1, 0, 0}}));
    EXPECT_EQ(left_out, 1u);
}

TEST(InquiryLayout, ABufferWithoutRoomForOneBusGetsNothing) {
    Devices d;
    d.add(0, 0, 0);
    std::vector<uint8_t> b(BUS_INFO_BUS_DATA + BUS_DATA_SIZE - 1, 0xAA);
    uint32_t returned = 5;
    unsigned left_out = 9;
    int error = 0;
    EXPECT_FALSE(lay_adapter_inquiry_data(d.list, 7, b, &returned, &left_out, &error));
    EXPECT_EQ(error, ENOBUFS);
    EXPECT_EQ(returned, 5u);
    EXPECT_EQ(left_out, 9u);
    EXPECT_EQ(b, std::vector<uint8_t>(b.size(), 0xAA));
}

// A backend whose inquiry data leaves `count` out, and fails when `fails`.
class LeavingOut : public DeviceLayer {
  public:
    unsigned count = 0;
    bool fails = false;
    bool open(const char*, DeviceHandle*, int*) override { return true; }
    bool control(DeviceHandle, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*,
                 int* error) override {
        if (fails) {
            *error = EIO;
            return false;
        }
        if (count != 0) set_inquiry_data_left_out(count);
        return true;
    }
    bool close(DeviceHandle, int*) override { return true; }
};

TEST(InquiryLayout, EachInquiryDataRequestStartsTheCountAfresh) {
    LeavingOut layer;
    install_device_layer(&layer);
    uint8_t out[16];
    uint32_t returned = 0;
    layer.count = 3;
    ASSERT_TRUE(device_control(1, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, out, 16, &returned));
    EXPECT_EQ(layer.inquiry_data_left_out(), 3u);
    layer.count = 0;
    ASSERT_TRUE(device_control(1, IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, out, 16, &returned));
    EXPECT_EQ(layer.inquiry_data_left_out(), 3u); // other requests leave it
    ASSERT_TRUE(device_control(1, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, out, 16, &returned));
    EXPECT_EQ(layer.inquiry_data_left_out(), 0u);
    layer.count = 3;
    ASSERT_TRUE(device_control(1, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, out, 16, &returned));
    layer.fails = true;
    EXPECT_FALSE(device_control(1, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, out, 16, &returned));
    EXPECT_EQ(layer.inquiry_data_left_out(), 0u);
    install_device_layer(nullptr);
}

// A failure is kept by the layer it went to: installing another leaves it there.
TEST(DeviceLayerErrors, EachLayerKeepsItsOwnLastFailure) {
    LeavingOut failing, working;
    failing.fails = true;
    failing.count = 0;
    uint8_t out[16];
    uint32_t returned = 0;
    install_device_layer(&failing);
    EXPECT_FALSE(device_control(1, IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, out, 16, &returned));
    EXPECT_EQ(last_error(), EIO);
    install_device_layer(&working);
    EXPECT_TRUE(device_control(1, IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, out, 16, &returned));
    EXPECT_EQ(last_error(), 0);
    EXPECT_EQ(failing.last_error(), EIO);
    install_device_layer(nullptr);
    DeviceHandle h = 0;
    EXPECT_FALSE(device_open("\\\\.\\SCSI0:", &h));
    EXPECT_EQ(last_error(), ENODEV);
}

TEST(DeviceText, EveryByteOutsidePrintableAsciiIsAQuestionMarkAndZeroEndsIt) {
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"QLAB    VIRTUAL DISK    1.00", "QLAB    VIRTUAL DISK    1.00"},
        {" ~", " ~"},
        {"\x1b]0;owned\x07", "?]0;owned?"},
        {"\x1b[2J\x1f\x7f\x80\xff\n\r\t", "?[2J???????"},
        {std::string("AB\0\x1b", 4), "AB"},
        {std::string("\0AB", 3), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(device_text(c.bytes), c.text);
        EXPECT_EQ(
            device_text(Bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size())),
            c.text);
    }
}

} // namespace
