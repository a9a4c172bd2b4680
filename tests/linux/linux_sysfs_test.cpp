// The Linux SCSI backend's names, sysfs walk and adapter records, against fake sysfs trees.
#include "device_layer.h"
#include "fake_sysfs.h"
#include "linux_sysfs.h"
#include "record.h"
#include "scsi_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

// Builds small fake sysfs and dev trees, runs the backend's lookups against them and checks the
// resulting binary records byte by byte. A path is first mapped to a DeviceName under the fake
// root; the inquiry, address, capability and rescan queries then take that name, so a mapping
// error also shows up in their tests. Output buffers are often prefilled with 0xAA to reveal stray
// or missing writes. PrintTo stays outside the unnamed namespace because GoogleTest finds it by
// argument-dependent lookup in the namespace of ScsiAddress, and failures then print an address as
// 0:0:2:0.
void PrintTo(const ScsiAddress& a, std::ostream* os) {
    *os << a.host << ":" << a.channel << ":" << a.target << ":" << a.lun;
}

namespace {

// A device's standard INQUIRY data, as a device would send it.
Record standard_inquiry(unsigned type, const std::string& vendor, const std::string& product,
                        const std::string& revision) {
    // The additional length counts the bytes after byte 4, so the 36-byte reply carries 36 - 5 =
    // 31. Bytes not set here matter too, since the tests compare all 36.
    Record r(LINUX_INQUIRY_LENGTH);
    r.u8(0, type)            // peripheral device type
        .u8(2, 6)            // version
        .u8(3, 2)            // response data format
        .u8(4, 31)           // additional length
        .text(8, vendor)     // vendor, 8
        .text(16, product)   // product, 16
        .text(32, revision); // revision, 4
    return r;
}

// The offsets are cast because iterator arithmetic is signed. The caller must keep off + len
// within the buffer, as nothing here checks it.
std::vector<uint8_t> bytes_at(const std::vector<uint8_t>& b, size_t off, size_t len) {
    return std::vector<uint8_t>(b.begin() + long(off), b.begin() + long(off + len));
}

// Uses EXPECT_TRUE because an ASSERT macro returns void and cannot be used in a function with a
// result. After a failed mapping the test goes on with the name as it stands, and the failure
// message carries the path.
DeviceName name_of(const FakeSysfs& fs, const std::string& path) {
    DeviceName name;
    int error = 0;
    EXPECT_TRUE(map_device_name(fs.root(), path.c_str(), &name, &error)) << path;
    return name;
}

// --- names --------------------------------------------------------------------------------

TEST(LinuxNames, PathsMapToHostsDisksInAddressOrderAndTapes) {
    // The devices are created out of order, and the sd letters do not follow creation, so drive
    // numbers can only come from sorting addresses: 0:0:2:0, 0:0:10:0, 0:1:0:0, 2:0:0:0 become
    // drives 0 to 3. Targets 2 and 10 also require a numeric sort, since as text "10" comes before
    // "2".
    FakeSysfs fs;
    fs.host(0).host(2);
    fs.device("2:0:0:0").disk("2:0:0:0", "sdd").generic("2:0:0:0", "sg4");
    fs.device("0:0:10:0").disk("0:0:10:0", "sdb").generic("0:0:10:0", "sg1");
    fs.device("0:0:2:0").disk("0:0:2:0", "sda").generic("0:0:2:0", "sg0");
    fs.device("0:1:0:0").disk("0:1:0:0", "sdc"); // no generic node: its block node
    fs.device("0:0:5:0").tape("0:0:5:0", 0).generic("0:0:5:0", "sg2");
    fs.file("dev/nst1"); // a tape node that sysfs does not list
    // Host and target entries share the directory with the devices. Their names are not
    // four-number addresses, so the walk has to pass over them.
    fs.dir("sys/bus/scsi/devices/host0");
    fs.dir("sys/bus/scsi/devices/target0:0:2");

    struct Case {
        std::string path;
        bool host;
        ScsiAddress address;
        std::string node;
        // False when the node exists but sysfs gives no address for it. The address then reads
        // 0:0:0:0, which is also a valid address, so callers need this flag to tell the two apart.
        bool known;
    };
    const std::string r = fs.root();
    const Case cases[] = {
        {"\\\\.\\SCSI0:", true, {0, 0, 0, 0}, "", true},
        {"\\\\.\\scsi2:", true, {2, 0, 0, 0}, "", true},
        {"\\\\.\\PHYSICALDRIVE0", false, {0, 0, 2, 0}, r + "/dev/sg0", true},
        {"\\\\.\\physicaldrive1", false, {0, 0, 10, 0}, r + "/dev/sg1", true},
        {"\\\\.\\PhysicalDrive2", false, {0, 1, 0, 0}, r + "/dev/sdc", true},
        {"\\\\.\\PHYSICALDRIVE3", false, {2, 0, 0, 0}, r + "/dev/sg4", true},
        {"\\\\.\\Tape0", false, {0, 0, 5, 0}, r + "/dev/nst0", true},
        {"\\\\.\\TAPE1", false, {0, 0, 0, 0}, r + "/dev/nst1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        DeviceName name;
        int error = 0;
        // A failed mapping ends the test here, because the checks below would only compare a name
        // that was never filled in.
        ASSERT_TRUE(map_device_name(fs.root(), c.path.c_str(), &name, &error));
        EXPECT_EQ(name.host, c.host);
        EXPECT_EQ(name.address, c.address);
        EXPECT_EQ(name.node, c.node);
        EXPECT_EQ(name.address_known, c.known);
    }
}

TEST(LinuxNames, PathsThatNameNothingFailWithEnoent) {
    FakeSysfs fs;
    // Host 0 and drive 0 do exist, so each path below fails through its own spelling or number and
    // not because the tree is empty.
    fs.host(0).device("0:0:0:0").disk("0:0:0:0", "sda").generic("0:0:0:0", "sg0");
    const char* paths[] = {
        "\\\\.\\SCSI5:",          // no such host
        "\\\\.\\SCSI0",           // no colon
        "\\\\.\\SCSI00:",         // a leading zero
        "\\\\.\\SCSI-1:",         //
        "\\\\.\\SCSI:",           //
        "\\\\.\\PHYSICALDRIVE1",  // one disk only
        "\\\\.\\PHYSICALDRIVE01", //
        "\\\\.\\PHYSICALDRIVE",   //
        "\\\\.\\e:",              // drive letters
        "\\\\.\\C:",              //
        "PHYSICALDRIVE0",         // no device prefix
        "\\\\.\\sg0",             //
        "",                       //
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        DeviceName name;
        // Starts at 0 so that the ENOENT check proves the call set the error.
        int error = 0;
        EXPECT_FALSE(map_device_name(fs.root(), path, &name, &error));
        EXPECT_EQ(error, ENOENT);
    }
}

TEST(LinuxNames, ADiskWithNeitherGenericNorBlockNodeNamesNothing) {
    FakeSysfs fs;
    // The class entry is linked by hand instead of through disk(), which takes a block node name.
    // The disk is therefore listed and would be drive 0, yet there is no node to open.
    fs.link("sys/class/scsi_disk/0:0:0:0/device", "../../../bus/scsi/devices/0:0:0:0");
    fs.device("0:0:0:0");
    DeviceName name;
    int error = 0;
    EXPECT_FALSE(map_device_name(fs.root(), "\\\\.\\PHYSICALDRIVE0", &name, &error));
    EXPECT_EQ(error, ENOENT);
}

TEST(LinuxNames, GenericNodeIsFoundInTheDevicesOwnDirectory) {
    FakeSysfs fs;
    // Both devices have the same channel, target and LUN and differ only in host, so a lookup that
    // ignored the host could return the wrong sg node.
    fs.device("0:0:1:0").generic("0:0:1:0", "sg3");
    fs.device("1:0:1:0").generic("1:0:1:0", "sg7");
    EXPECT_EQ(generic_node(fs.root(), {1, 0, 1, 0}), fs.root() + "/dev/sg7");
    EXPECT_EQ(generic_node(fs.root(), {0, 0, 1, 0}), fs.root() + "/dev/sg3");
    // LUN 1 has no device. The result is an empty string and not a bare dev path, so callers can
    // test for "no generic node".
    EXPECT_EQ(generic_node(fs.root(), {0, 0, 1, 1}), "");
}

TEST(LinuxNames, ScsiAddressTextIsFourDecimalNumbers) {
    ScsiAddress a;
    ASSERT_TRUE(parse_scsi_address("3:0:12:16384", &a));
    // LUN 16384 is kept whole here although the Lun field of the records is one byte; the range
    // check belongs to the code that fills a record.
    EXPECT_EQ(a, (ScsiAddress{3, 0, 12, 16384}));
    // The rejected texts cover a word in front, too few and too many numbers, a non-digit, an
    // empty number, a trailing blank and a number too large for an integer. The whole text must
    // match, not just its start.
    for (const char* text : {"host0", "target0:0:0", "0:0:0", "0:0:0:0:0", "0:0:0:x", "0:0::0",
                             "0:0:0:0 ", "0:0:0:99999999999999999999"})
        EXPECT_FALSE(parse_scsi_address(text, &a)) << text;
}

// --- inquiry data ---------------------------------------------------------------------------

// Host 0 with devices on channels 0 and 2: a claimed disk with an inquiry attribute, an
// unclaimed device with only its text attributes, a claimed tape that answers INQUIRY
// through its generic node; beside them a device of another host and one whose target
// the records cannot hold.
class LinuxInquiryData : public ::testing::Test {
  protected:
    FakeSysfs fs;
    Record disk = standard_inquiry(0, "QEMU    ", "QEMU HARDDISK   ", "2.5+");
    Record tape = standard_inquiry(1, "QTAPE   ", "STREAMER        ", "0042");
    // Filled by the sender in call order, so a test can check both which devices were asked and in
    // what sequence.
    std::vector<std::string> asked; // the nodes an INQUIRY was sent to

    void SetUp() override {
        fs.host(0).host(1);
        // A negative this_id means the host has no id of its own; the records then show 7.
        fs.host_attribute(0, "this_id", "-1\n");
        // Bytes 36 to 95 are 0x5A, a value absent from the expected data, so copying more than the
        // first 36 bytes of the attribute would show in the comparison.
        Record long_inquiry(96); // the attribute holds all the device sent
        std::memcpy(long_inquiry.bytes.data(), disk.bytes.data(), disk.size());
        long_inquiry.fill(36, 60, 0x5A);
        fs.device("0:0:0:0").disk("0:0:0:0", "sda").generic("0:0:0:0", "sg0");
        fs.attribute("0:0:0:0", "inquiry", long_inquiry.str());
        fs.device("0:0:3:0").generic("0:0:3:0", "sg1");
        // The type is decimal text, so 13 becomes byte 0Dh. The values end in a newline that must
        // not reach the record, and ENCLOSURE is shorter than its 16-byte field, so it has to be
        // padded with blanks.
        fs.attribute("0:0:3:0", "type", "13\n")
            .attribute("0:0:3:0", "vendor", "QSIM    \n")
            .attribute("0:0:3:0", "model", "ENCLOSURE\n")
            .attribute("0:0:3:0", "rev", "0001\n");
        fs.device("0:2:1:0").tape("0:2:1:0", 0).generic("0:2:1:0", "sg2");
        // TargetId is one byte and holds at most 255, so target 300 must be skipped. Bus 0 is
        // therefore expected to count 2 devices, not 3.
        fs.device("0:0:300:0");
        fs.device("1:0:0:0").disk("1:0:0:0", "sdb").generic("1:0:0:0", "sg3");
        fs.dir("sys/bus/scsi/devices/host0");
        fs.dir("sys/bus/scsi/devices/target0:0:0");
    }

    // The callback captures the fixture by pointer, so it must not outlive the test. It notes the
    // node before deciding, which records refused requests as well. Only sg2 answers; refusing sg1
    // forces the fallback to the text attributes. The buffer passed in must have room for the 36
    // bytes copied.
    InquirySender sender() {
        return [this](const ScsiAddress& address, MutableBytes data) {
            const std::string node = generic_node(fs.root(), address);
            asked.push_back(node);
            if (node != fs.root() + "/dev/sg2") return false;
            std::memcpy(data.data(), tape.bytes.data(), tape.size());
            return true;
        };
    }
};

TEST_F(LinuxInquiryData, RecordsPerChannelReadBackFieldByField) {
    // The 0xAA fill makes a byte that was never written differ from a written zero, which the zero
    // offsets and counts below depend on.
    std::vector<uint8_t> b(INQUIRY_BUFFER_SIZE, 0xAA);
    uint32_t returned = 0;
    int error = 0;
    unsigned left_out = 0;
    ASSERT_TRUE(query_inquiry_data(fs.root(), name_of(fs, "\\\\.\\SCSI0:"), sender(), b, &returned,
                                   &left_out, &error))
        << error;

    // A device record takes 48 bytes: a 12-byte header and 36 bytes of inquiry data. The three
    // records start at 4 + 24 = 28, 76 and 124, and the returned length is 172.
    const size_t first = 4 + 3 * 8; // after SCSI_ADAPTER_BUS_INFO's three SCSI_BUS_DATA
    const size_t second = first + 48, third = second + 48;
    EXPECT_EQ(returned, third + 48);
    EXPECT_EQ(b[returned], 0xAA); // nothing past the records
    EXPECT_EQ(get_u8(b, 0), 3u);  // NumberOfBuses: channels 0 to 2

    EXPECT_EQ(get_u8(b, 4 + 0), 2u);       // bus 0 NumberOfLogicalUnits
    EXPECT_EQ(get_u8(b, 4 + 1), 7u);       // InitiatorBusId: the host has none of its own
    EXPECT_EQ(get_le32(b, 4 + 4), first);  // InquiryDataOffset
    // Channel 1 has no devices but still gets an entry, because the entries are indexed by channel
    // up to the highest one in use. Its offset of 0 means there is no record to follow.
    EXPECT_EQ(get_u8(b, 12 + 0), 0u);      // bus 1: no device
    EXPECT_EQ(get_u8(b, 12 + 1), 7u);      //
    EXPECT_EQ(get_le32(b, 12 + 4), 0u);    //
    EXPECT_EQ(get_u8(b, 20 + 0), 1u);      // bus 2
    EXPECT_EQ(get_u8(b, 20 + 1), 7u);      //
    EXPECT_EQ(get_le32(b, 20 + 4), third); //

    EXPECT_EQ(get_u8(b, first + 0), 0u);       // PathId
    EXPECT_EQ(get_u8(b, first + 1), 0u);       // TargetId
    EXPECT_EQ(get_u8(b, first + 2), 0u);       // Lun
    EXPECT_EQ(get_u8(b, first + 3), 1u);       // DeviceClaimed: sd
    EXPECT_EQ(get_le32(b, first + 4), 36u);    // InquiryDataLength
    EXPECT_EQ(get_le32(b, first + 8), second); // NextInquiryDataOffset
    EXPECT_EQ(bytes_at(b, first + 12, 36), disk.bytes);

    EXPECT_EQ(get_u8(b, second + 0), 0u);
    EXPECT_EQ(get_u8(b, second + 1), 3u);
    EXPECT_EQ(get_u8(b, second + 2), 0u);
    EXPECT_EQ(get_u8(b, second + 3), 0u); // no upper-level driver
    EXPECT_EQ(get_le32(b, second + 4), 36u);
    EXPECT_EQ(get_le32(b, second + 8), 0u); // the bus's last
    // Data rebuilt from text attributes sets just the type, the additional length and the three
    // texts. Version and response format stay 0, unlike in a reply from a device.
    const Record laid = Record(36)
                            .u8(0, 13) // type
                            .u8(4, 31) // additional length
                            .text(8, "QSIM    ")
                            .text(16, "ENCLOSURE       ")
                            .text(32, "0001");
    EXPECT_EQ(bytes_at(b, second + 12, 36), laid.bytes);

    EXPECT_EQ(get_u8(b, third + 0), 2u);
    EXPECT_EQ(get_u8(b, third + 1), 1u);
    EXPECT_EQ(get_u8(b, third + 2), 0u);
    EXPECT_EQ(get_u8(b, third + 3), 1u); // st
    EXPECT_EQ(get_le32(b, third + 4), 36u);
    EXPECT_EQ(get_le32(b, third + 8), 0u);
    EXPECT_EQ(bytes_at(b, third + 12, 36), tape.bytes);

    // INQUIRY went only to the devices without an inquiry attribute.
    EXPECT_EQ(asked, (std::vector<std::string>{fs.root() + "/dev/sg1", fs.root() + "/dev/sg2"}));
}

TEST_F(LinuxInquiryData, ADeviceHandleAnswersWithItsHostsDevices) {
    // Both buffers start zeroed, so they can be compared whole, including the part after the
    // records.
    std::vector<uint8_t> host(INQUIRY_BUFFER_SIZE), device(INQUIRY_BUFFER_SIZE);
    uint32_t host_returned = 0, device_returned = 0;
    int error = 0;
    unsigned left_out = 0;
    ASSERT_TRUE(query_inquiry_data(fs.root(), name_of(fs, "\\\\.\\SCSI0:"), sender(), host,
                                   &host_returned, &left_out, &error));
    // Tape0 is 0:2:1:0. Only its host number may count here: narrowing the answer to its own
    // channel or device would make the two buffers differ.
    ASSERT_TRUE(query_inquiry_data(fs.root(), name_of(fs, "\\\\.\\Tape0"), sender(), device,
                                   &device_returned, &left_out, &error));
    EXPECT_EQ(device_returned, host_returned);
    EXPECT_EQ(device, host);
}

TEST_F(LinuxInquiryData, InitiatorBusIdIsTheHostsOwnIdWhenItHasOne) {
    // Replaces the missing id before the query reads it; host 0 keeps -1, so a value taken from
    // the wrong host would show as 7.
    fs.host_attribute(1, "this_id", "5\n");
    std::vector<uint8_t> b(INQUIRY_BUFFER_SIZE);
    uint32_t returned = 0;
    int error = 0;
    unsigned left_out = 0;
    ASSERT_TRUE(query_inquiry_data(fs.root(), name_of(fs, "\\\\.\\SCSI1:"), sender(), b, &returned,
                                   &left_out, &error));
    EXPECT_EQ(get_u8(b, 0), 1u);
    EXPECT_EQ(get_u8(b, 4 + 0), 1u); // 1:0:0:0
    EXPECT_EQ(get_u8(b, 4 + 1), 5u);
    // The sender refuses sg3, and the device still gets a full 48-byte record: 4 + 8 + 48 = 60.
    EXPECT_EQ(returned, 4u + 8u + 48u);
}

TEST_F(LinuxInquiryData, ATapeSysfsDoesNotListHasNoHost) {
    fs.file("dev/nst4");
    std::vector<uint8_t> b(INQUIRY_BUFFER_SIZE);
    uint32_t returned = 0;
    int error = 0;
    unsigned left_out = 0;
    // Mapping Tape4 succeeds because its node exists, so the failure has to come from the query,
    // which has no address to take a host from.
    EXPECT_FALSE(query_inquiry_data(fs.root(), name_of(fs, "\\\\.\\Tape4"), sender(), b, &returned,
                                    &left_out, &error));
    EXPECT_EQ(error, ENODEV);
}

TEST(LinuxInquiryLayout, AHostWithoutDevicesHasOneEmptyBus) {
    std::vector<uint8_t> b(INQUIRY_BUFFER_SIZE, 0xAA);
    uint32_t returned = 0;
    int error = 0;
    unsigned left_out = 0;
    // With no devices there is no highest channel, yet one bus is still reported: 4 bytes of
    // header and one 8-byte entry make 12. The id 7 is passed in directly, as no host is read
    // here.
    ASSERT_TRUE(lay_inquiry_data({}, 7, b, &returned, &left_out, &error));
    EXPECT_EQ(returned, 12u);
    EXPECT_EQ(get_u8(b, 0), 1u);
    EXPECT_EQ(get_u8(b, 4 + 0), 0u);
    EXPECT_EQ(get_u8(b, 4 + 1), 7u);
    EXPECT_EQ(get_le32(b, 4 + 4), 0u);
}

TEST(LinuxInquiryLayout, AHostWithMoreDevicesThanTheBufferHoldsListsThoseThatFit) {
    // One bus: 4 + 8 bytes, then 48 per device. 42 devices take 2028 bytes, 43 would take
    // 2076: the first 42 in target order are laid and the rest counted as left out.
    auto devices = [](unsigned count) {
        // Targets run from 0 to count - 1. With 256 devices the last is 255, the largest a
        // one-byte TargetId can hold, so devices are left out for space alone.
        std::vector<ScsiDevice> list(count);
        for (unsigned i = 0; i < count; ++i) list[i].address = ScsiAddress{0, 0, i, 0};
        return list;
    };
    struct Case {
        unsigned count;
        size_t size;
        unsigned listed;
    };
    // The last two cases sit on the boundary: 108 bytes hold exactly two records, and 107 bytes
    // hold one, so a record that lacks a single byte of room is dropped whole.
    const Case cases[] = {
        {42, INQUIRY_BUFFER_SIZE, 42},  {43, INQUIRY_BUFFER_SIZE, 42},
        {256, INQUIRY_BUFFER_SIZE, 42}, {2, 4 + 8 + 2 * 48, 2},
        {2, 4 + 8 + 2 * 48 - 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " in " + std::to_string(c.size));
        std::vector<uint8_t> b(c.size, 0xAA);
        uint32_t returned = 0;
        int error = 0;
        unsigned left_out = 0;
        ASSERT_TRUE(lay_inquiry_data(devices(c.count), 7, b, &returned, &left_out, &error));
        EXPECT_EQ(returned, 4 + 8 + 48 * c.listed);
        EXPECT_EQ(left_out, c.count - c.listed);
        EXPECT_EQ(get_u8(b, 4 + 0), c.listed);
        // Start of the last record: 12 for one device, 12 + 48 * 41 = 1980 for 42. Each case must
        // list at least one device, or the unsigned subtraction would wrap.
        const size_t last = 12 + 48 * (c.listed - 1);
        EXPECT_EQ(get_u8(b, last + 1), c.listed - 1); // the target of the last one laid
        // The chain must end at the last record that fits; an offset to a dropped record would
        // send a reader past the returned data.
        EXPECT_EQ(get_le32(b, last + 8), 0u);
        // A single record has no predecessor, and last - 48 would then lie before the start of the
        // buffer.
        if (c.listed > 1) {
            EXPECT_EQ(get_le32(b, last - 48 + 8), last);
        }
        // The rest must be untouched. In the 107-byte case the 47 bytes after the first record
        // keep their fill, so no partial second record was started.
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + returned, b.end()),
                  std::vector<uint8_t>(c.size - returned, 0xAA));
    }
}

// --- address --------------------------------------------------------------------------------

TEST(LinuxAddress, ADeviceGivesItsOwnAddressAndAHostItsFirstDevice) {
    FakeSysfs fs;
    fs.host(1).host(3).host(4);
    // The device on channel 1 is created before the one on channel 0, so host 1 gives 1:0:4:2 only
    // if its devices are compared by address and not by creation.
    fs.device("1:1:0:0").disk("1:1:0:0", "sdb");
    fs.device("1:0:4:2").disk("1:0:4:2", "sda");
    // Its name maps without trouble, since the address itself can hold LUN 300. The error comes
    // when the one-byte Lun field is filled, where truncation would silently give 44.
    fs.device("4:0:0:300").disk("4:0:0:300", "sdc");
    struct Case {
        std::string path;
        bool ok;
        int error;
        unsigned port, path_id, target, lun;
    };
    const Case cases[] = {
        {"\\\\.\\PHYSICALDRIVE1", true, 0, 1, 1, 0, 0},
        {"\\\\.\\PHYSICALDRIVE0", true, 0, 1, 0, 4, 2},
        {"\\\\.\\SCSI1:", true, 0, 1, 0, 4, 2},                  // in channel, target, LUN order
        {"\\\\.\\SCSI3:", false, ENODEV, 0, 0, 0, 0},            // no device on the host
        {"\\\\.\\PHYSICALDRIVE2", false, EOVERFLOW, 0, 0, 0, 0}, // LUN 300 does not fit the record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> b(SCSI_ADDRESS_SIZE, 0xAA);
        uint32_t returned = 0;
        int error = 0;
        ASSERT_EQ(query_address(fs.root(), name_of(fs, c.path), b, &returned, &error), c.ok);
        // After a failure only the error code is checked; the record and the returned length are
        // not.
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        EXPECT_EQ(returned, 8u);
        EXPECT_EQ(get_le32(b, 0), 8u);      // Length
        EXPECT_EQ(get_u8(b, 4), c.port);    // PortNumber
        EXPECT_EQ(get_u8(b, 5), c.path_id); // PathId
        EXPECT_EQ(get_u8(b, 6), c.target);  // TargetId
        EXPECT_EQ(get_u8(b, 7), c.lun);     // Lun
    }

    // One byte short of the record, on a drive that succeeded above, so the size is the sole cause
    // of the failure.
    std::vector<uint8_t> small(SCSI_ADDRESS_SIZE - 1);
    uint32_t returned = 0;
    int error = 0;
    EXPECT_FALSE(
        query_address(fs.root(), name_of(fs, "\\\\.\\PHYSICALDRIVE0"), small, &returned, &error));
    EXPECT_EQ(error, ENOBUFS);
}

// --- capabilities ---------------------------------------------------------------------------

TEST(LinuxCapabilities, FromTheQueueAttributesOrTheHostOrTheDefaults) {
    FakeSysfs fs;
    fs.host(0).host(1).host(2);
    // This is host 0's first device by address. With no queue to read, a query on the host has to
    // go on to 0:0:1:0.
    fs.device("0:0:0:0").tape("0:0:0:0", 0); // no block queue
    fs.device("0:0:1:0").disk("0:0:1:0", "sda");
    fs.queue("0:0:1:0", "sda", "max_sectors_kb", "512\n")
        .queue("0:0:1:0", "sda", "dma_alignment", "3\n")
        .queue("0:0:1:0", "sda", "max_segments", "168\n");
    fs.device("0:0:2:0").disk("0:0:2:0", "sdb");
    // Only the transfer size is given. Each missing attribute falls back on its own: pages to 0
    // and alignment to 511, while the 1280 KB limit is still used.
    fs.queue("0:0:2:0", "sdb", "max_sectors_kb", "1280\n"); // an older kernel's queue
    fs.device("1:0:0:0").tape("1:0:0:0", 1);
    // This limit counts 512-byte sectors, unlike max_sectors_kb: 2048 * 512 = 1048576 bytes.
    fs.host_attribute(1, "max_sectors", "2048\n");
    fs.device("2:0:0:0").tape("2:0:0:0", 2);

    struct Case {
        std::string path;
        uint32_t transfer, pages, alignment;
    };
    // A device's own queue comes first, then its host's max_sectors, then 65536. Tape0 gets the
    // default although a disk on the same host has a queue: a device handle does not borrow from
    // its neighbours, a host handle does.
    const Case cases[] = {
        {"\\\\.\\PHYSICALDRIVE0", 512 * 1024, 168, 3},
        {"\\\\.\\PHYSICALDRIVE1", 1280 * 1024, 0, 511},
        {"\\\\.\\SCSI0:", 512 * 1024, 168, 3}, // its first device with a block queue
        {"\\\\.\\Tape0", 65536, 0, 511},
        {"\\\\.\\Tape1", 2048 * 512, 0, 511}, // the host's max_sectors
        {"\\\\.\\SCSI2:", 65536, 0, 511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> b(SCSI_CAPABILITIES_SIZE, 0xAA);
        uint32_t returned = 0;
        int error = 0;
        ASSERT_TRUE(query_capabilities(fs.root(), name_of(fs, c.path), b, &returned, &error));
        EXPECT_EQ(returned, 24u);
        EXPECT_EQ(get_le32(b, 0), 24u);          // Length
        EXPECT_EQ(get_le32(b, 4), c.transfer);   // MaximumTransferLength
        EXPECT_EQ(get_le32(b, 8), c.pages);      // MaximumPhysicalPages
        EXPECT_EQ(get_le32(b, 12), 0u);          // SupportedAsynchronousEvents
        EXPECT_EQ(get_le32(b, 16), c.alignment); // AlignmentMask
        EXPECT_EQ(get_le32(b, 20), 0u);          // TaggedQueuing, AdapterScansDown, AdapterUsesPio
    }

    // Again one byte too small for a drive that worked above; the call must refuse and not return
    // a shortened record.
    std::vector<uint8_t> small(SCSI_CAPABILITIES_SIZE - 1);
    uint32_t returned = 0;
    int error = 0;
    EXPECT_FALSE(query_capabilities(fs.root(), name_of(fs, "\\\\.\\PHYSICALDRIVE0"), small,
                                    &returned, &error));
    EXPECT_EQ(error, ENOBUFS);
}

// --- rescan ---------------------------------------------------------------------------------

TEST(LinuxRescan, WritesEveryChannelTargetAndLunToTheHandlesHostsScan) {
    FakeSysfs fs;
    fs.host(0).host(1);
    fs.device("1:0:3:0").tape("1:0:3:0", 0);
    // The directory is enough for SCSI2: to map to a host, so the ENOENT expected below comes from
    // the scan attribute and not from the name.
    fs.dir("sys/class/scsi_host/host2"); // a host without a scan attribute
    fs.file("dev/nst5");
    int error = 0;
    ASSERT_TRUE(rescan_host(fs.root(), name_of(fs, "\\\\.\\SCSI0:"), &error));
    // The fake attribute is an ordinary file, so the text written can be read back. Each dash is a
    // wildcard, for channel, target and LUN.
    EXPECT_EQ(fs.tmp.read("sys/class/scsi_host/host0/scan"), "- - -");
    // Must be checked before the tape's rescan below, which writes to this same file.
    EXPECT_EQ(fs.tmp.read("sys/class/scsi_host/host1/scan"), "");
    // Tape0 is on host 1, so a device handle rescans the host it belongs to.
    ASSERT_TRUE(rescan_host(fs.root(), name_of(fs, "\\\\.\\Tape0"), &error));
    EXPECT_EQ(fs.tmp.read("sys/class/scsi_host/host1/scan"), "- - -");

    EXPECT_FALSE(rescan_host(fs.root(), name_of(fs, "\\\\.\\SCSI2:"), &error));
    EXPECT_EQ(error, ENOENT);
    // Tape5 has a node but no sysfs entry, so its zero address must not be taken for host 0, whose
    // scan file exists and would accept the write.
    EXPECT_FALSE(rescan_host(fs.root(), name_of(fs, "\\\\.\\Tape5"), &error));
    EXPECT_EQ(error, ENODEV);
}

} // namespace
