// The Linux SCSI backend as qusk meets it, over a fake tree: opening paths, where a
// pass-through request goes, and the adapter queries through its handles. Device nodes are
// plain files here, so SG_IO itself fails on them with ENOTTY: that failure shows which
// node a request reached.
#include "bytes.h"
#include "fake_sysfs.h"
#include "linux_scsi.h"
#include "record.h"
#include "scsi_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Answer {
    bool ok = false;
    int error = 0;
    uint32_t returned = 0;
};

// TEST UNIT READY to bus `bus`, target `target`, LUN `lun`, 14 sense bytes at 60.
Record test_unit_ready(unsigned bus, unsigned target, unsigned lun) {
    Record r(96);
    r.le16(0, 56)      // Length
        .u8(3, bus)    // PathId
        .u8(4, target) // TargetId
        .u8(5, lun)    // Lun
        .u8(6, 6)      // CdbLength
        .u8(7, 14)     // SenseInfoLength
        .u8(8, 1)      // DataIn
        .le32(16, 5)   // TimeOutValue
        .le32(32, 60); // SenseInfoOffset
    return r;
}

// Host 0 with a disk at 0:0:0:0 (sda, sg0) that has no inquiry attribute, and a tape at
// 0:0:4:0 (nst0) without a generic node.
class LinuxLayer : public ::testing::Test {
  protected:
    FakeSysfs fs;
    std::unique_ptr<DeviceLayer> layer;

    void SetUp() override {
        fs.host(0);
        fs.device("0:0:0:0").disk("0:0:0:0", "sda").generic("0:0:0:0", "sg0");
        fs.attribute("0:0:0:0", "type", "0\n")
            .attribute("0:0:0:0", "vendor", "QEMU    \n")
            .attribute("0:0:0:0", "model", "QEMU HARDDISK   \n")
            .attribute("0:0:0:0", "rev", "2.5+\n");
        fs.queue("0:0:0:0", "sda", "max_sectors_kb", "256\n");
        fs.device("0:0:4:0").tape("0:0:4:0", 0);
        layer = make_linux_scsi_layer(fs.root());
    }

    DeviceHandle open_ok(const std::string& path) {
        DeviceHandle h = -1;
        int error = 0;
        EXPECT_TRUE(layer->open(path.c_str(), &h, &error)) << path << ": " << error;
        return h;
    }
    int open_error(const std::string& path) {
        DeviceHandle h = -1;
        int error = 0;
        EXPECT_FALSE(layer->open(path.c_str(), &h, &error)) << path;
        return error;
    }
    Answer send(DeviceHandle h, Record& r) {
        Answer a;
        a.ok = layer->control(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, r.bytes.data(), 96, r.bytes.data(),
                              96, &a.returned, &a.error);
        return a;
    }
    Answer query(DeviceHandle h, uint32_t code, std::vector<uint8_t>& out) {
        Answer a;
        a.ok = layer->control(h, code, nullptr, 0, out.data(), uint32_t(out.size()), &a.returned,
                              &a.error);
        return a;
    }
};

TEST_F(LinuxLayer, DeviceNodesOpenReadWriteNonBlockingAndCloseOnExec) {
    for (const char* path : {"\\\\.\\PHYSICALDRIVE0", "\\\\.\\Tape0"}) {
        SCOPED_TRACE(path);
        const int fd = int(open_ok(path));
        const int flags = fcntl(fd, F_GETFL);
        EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
        EXPECT_NE(flags & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    const int host = int(open_ok("\\\\.\\SCSI0:"));
    EXPECT_NE(fcntl(host, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(LinuxLayer, OpenFailuresCarryTheErrorNumberOfTheOpen) {
    EXPECT_EQ(open_error("\\\\.\\SCSI1:"), ENOENT);
    EXPECT_EQ(open_error("\\\\.\\e:"), ENOENT);
    EXPECT_EQ(open_error("\\\\.\\Tape3"), ENOENT); // no /dev/nst3
    std::filesystem::remove(fs.tmp.file("dev/sg0"));
    fs.dir("dev/sg0");
    EXPECT_EQ(open_error("\\\\.\\PHYSICALDRIVE0"), EISDIR);
}

TEST_F(LinuxLayer, AHostHandleSendsToTheGenericNodeAtTheRecordsAddress) {
    const DeviceHandle host = open_ok("\\\\.\\SCSI0:");
    Record to_disk = test_unit_ready(0, 0, 0);
    Answer a = send(host, to_disk);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, ENOTTY); // SG_IO reached /dev/sg0

    Record to_tape = test_unit_ready(0, 4, 0); // no generic node
    a = send(host, to_tape);
    EXPECT_EQ(a.error, ENODEV);
    Record to_nothing = test_unit_ready(0, 9, 0);
    a = send(host, to_nothing);
    EXPECT_EQ(a.error, ENODEV);

    Record wrong = test_unit_ready(0, 0, 0);
    wrong.le16(0, 44);
    a = send(host, wrong);
    EXPECT_EQ(a.error, EINVAL);

    // The generic node stays open for the run.
    std::filesystem::remove(fs.tmp.file("dev/sg0"));
    a = send(host, to_disk);
    EXPECT_EQ(a.error, ENOTTY);
    EXPECT_EQ(a.returned, 0u);
}

TEST_F(LinuxLayer, ADeviceHandleSendsToItsOwnNodeWhateverTheRecordsAddress) {
    const DeviceHandle tape = open_ok("\\\\.\\Tape0");
    Record elsewhere = test_unit_ready(3, 9, 1);
    const Answer a = send(tape, elsewhere);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, ENOTTY); // SG_IO reached /dev/nst0
}

TEST_F(LinuxLayer, AdapterQueriesAnswerFromSysfsThroughEveryHandle) {
    const DeviceHandle host = open_ok("\\\\.\\SCSI0:");
    const DeviceHandle disk = open_ok("\\\\.\\PHYSICALDRIVE0");

    // The disk has no inquiry attribute and its INQUIRY fails: its attributes are laid.
    std::vector<uint8_t> inquiry(INQUIRY_BUFFER_SIZE), from_disk(INQUIRY_BUFFER_SIZE);
    Answer a = query(host, IOCTL_SCSI_GET_INQUIRY_DATA, inquiry);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.returned, 4u + 8u + 2u * 48u);
    EXPECT_EQ(get_u8(inquiry, 4 + 0), 2u); // bus 0 NumberOfLogicalUnits
    const size_t first = get_le32(inquiry, 4 + 4);
    EXPECT_EQ(first, 12u);
    EXPECT_EQ(get_u8(inquiry, first + 3), 1u); // DeviceClaimed
    const Record laid = Record(36)
                            .u8(4, 31) // additional length
                            .text(8, "QEMU    QEMU HARDDISK   2.5+");
    EXPECT_EQ(std::vector<uint8_t>(inquiry.begin() + 24, inquiry.begin() + 60), laid.bytes);
    EXPECT_EQ(get_le32(inquiry, first + 8), 60u);
    EXPECT_EQ(get_u8(inquiry, 60 + 1), 4u); // the tape's TargetId
    ASSERT_TRUE(query(disk, IOCTL_SCSI_GET_INQUIRY_DATA, from_disk).ok);
    EXPECT_EQ(from_disk, inquiry);

    std::vector<uint8_t> address(SCSI_ADDRESS_SIZE);
    ASSERT_TRUE(query(open_ok("\\\\.\\Tape0"), IOCTL_SCSI_GET_ADDRESS, address).ok);
    EXPECT_EQ(get_u8(address, 6), 4u); // TargetId

    std::vector<uint8_t> caps(SCSI_CAPABILITIES_SIZE);
    a = query(disk, IOCTL_SCSI_GET_CAPABILITIES, caps);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.returned, 24u);
    EXPECT_EQ(get_le32(caps, 4), 256u * 1024u); // MaximumTransferLength
    EXPECT_EQ(get_le32(caps, 16), 511u);        // AlignmentMask

    a = query(disk, IOCTL_SCSI_RESCAN_BUS, inquiry);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.returned, 0u);
    EXPECT_EQ(fs.tmp.read("sys/class/scsi_host/host0/scan"), "- - -");
}

TEST_F(LinuxLayer, UnknownHandlesAndCodesAreRefused) {
    std::vector<uint8_t> out(INQUIRY_BUFFER_SIZE);
    EXPECT_EQ(query(12345, IOCTL_SCSI_GET_INQUIRY_DATA, out).error, EBADF);
    EXPECT_EQ(query(open_ok("\\\\.\\SCSI0:"), 0x41020, out).error, EINVAL);
}

} // namespace
