// The Linux SCSI backend as qusk meets it, over a fake tree: opening paths, where a
// pass-through request goes and how it is sent, the check that a generic node is the device
// sysfs names, and the adapter queries through its handles. Device nodes are plain files
// here; the node calls are the test's own, and record which node each request reached.
#include "bytes.h"
#include "fake_sysfs.h"
#include "linux_scsi.h"
#include "pass_through_record.h"
#include "scsi_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Answer {
    bool ok = false;
    int error = 0;
    uint32_t returned = 0;
};

// TEST UNIT READY to bus `bus`, target `target`, LUN `lun`, 14 sense bytes at 60.
Record test_unit_ready(unsigned bus, unsigned target, unsigned lun) {
    return pass_through_record({.bus = bus, .target = target, .lun = lun, .timeout = 5});
}

// The path that descriptor `fd` has open.
std::string node_of(int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// A stream for the layer's messages, read back as text.
class MemoryStream {
  public:
    MemoryStream() : file_(std::tmpfile()) {}
    ~MemoryStream() { std::fclose(file_); }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    FILE* file() const { return file_; }
    std::string text() const {
        std::fflush(file_);
        std::string t;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) t += char(c);
        return t;
    }

  private:
    FILE* file_;
};

// What reached the nodes: each request's node and how it was sent, each identity asked.
struct NodeLog {
    struct Sent {
        std::string node;
        bool generic = false;
        friend bool operator==(const Sent&, const Sent&) = default;
    };
    std::vector<Sent> sent;
    std::vector<std::string> identified;
    std::map<std::string, ScsiAddress> answers; // what each generic node answers as
};

ScsiNodeCalls fake_calls(NodeLog* log) {
    ScsiNodeCalls calls;
    calls.identify = [log](int fd, ScsiAddress* address, int* error) {
        const std::string node = node_of(fd);
        log->identified.push_back(node);
        const auto answer = log->answers.find(node);
        if (answer == log->answers.end()) {
            *error = ENOTTY;
            return false;
        }
        *address = answer->second;
        return true;
    };
    // Every request completes GOOD with nothing moved.
    calls.execute = [log](int fd, bool generic, sg_io_hdr_t* header, int*) {
        log->sent.push_back({node_of(fd), generic});
        header->status = 0;
        header->resid = int(header->dxfer_len);
        return true;
    };
    return calls;
}

// Host 0 with a disk at 0:0:0:0 (sda, sg0) that has no inquiry attribute, and a tape at
// 0:0:4:0 (nst0) without a generic node.
class LinuxLayer : public ::testing::Test {
  protected:
    FakeSysfs fs;
    NodeLog log;
    MemoryStream notice;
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
        log.answers[node("sg0")] = {0, 0, 0, 0};
        layer = make_linux_scsi_layer(fs.root(), fake_calls(&log), notice.file());
    }

    std::string node(const std::string& name) const { return fs.tmp.file("dev/" + name); }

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

// Nodes open without blocking; a generic node then blocks, for the read that waits for each
// completion.
TEST_F(LinuxLayer, DeviceNodesOpenReadWriteAndCloseOnExec) {
    for (const auto& [path, blocking] :
         {std::pair{"\\\\.\\PHYSICALDRIVE0", true}, std::pair{"\\\\.\\Tape0", false}}) {
        SCOPED_TRACE(path);
        const int fd = int(open_ok(path));
        const int flags = fcntl(fd, F_GETFL);
        EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
        EXPECT_EQ(flags & O_NONBLOCK, blocking ? 0 : O_NONBLOCK);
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
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.returned, 56u);
    EXPECT_EQ(log.sent, (std::vector<NodeLog::Sent>{{node("sg0"), true}}));

    Record to_tape = test_unit_ready(0, 4, 0); // no generic node
    EXPECT_EQ(send(host, to_tape).error, ENODEV);
    Record to_nothing = test_unit_ready(0, 9, 0);
    EXPECT_EQ(send(host, to_nothing).error, ENODEV);

    Record wrong = test_unit_ready(0, 0, 0);
    wrong.le16(0, 44);
    EXPECT_EQ(send(host, wrong).error, EINVAL);
    EXPECT_EQ(log.sent.size(), 1u);
    EXPECT_EQ(notice.text(), "");
}

// Each address is looked up, opened and checked once per run; so is an address where
// nothing was found.
TEST_F(LinuxLayer, AHostHandleKeepsWhatItFoundForTheRun) {
    const DeviceHandle host = open_ok("\\\\.\\SCSI0:");
    Record to_disk = test_unit_ready(0, 0, 0), to_nothing = test_unit_ready(0, 9, 0);
    ASSERT_TRUE(send(host, to_disk).ok);
    EXPECT_EQ(send(host, to_nothing).error, ENODEV);

    // sysfs changes under the run: the kept node (opened and checked once) and the kept miss
    // stay.
    std::filesystem::remove_all(fs.tmp.file(FakeSysfs::device_dir("0:0:0:0") + "/scsi_generic"));
    fs.device("0:0:9:0").generic("0:0:9:0", "sg9");
    log.answers[node("sg9")] = {0, 0, 9, 0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(send(host, to_disk).ok);
        EXPECT_EQ(send(host, to_nothing).error, ENODEV);
    }
    EXPECT_EQ(log.sent, std::vector<NodeLog::Sent>(4, {node("sg0"), true}));
    EXPECT_EQ(log.identified, (std::vector<std::string>{node("sg0")}));
}

// A generic node that is not the device at the address sysfs named (replaced since the
// walk, a stale /dev entry, no generic node at all) is never sent to.
TEST_F(LinuxLayer, AGenericNodeThatIsNotTheDeviceSysfsNamesIsRefused) {
    const std::string sg0 = node("sg0");
    struct Case {
        const char* what;
        bool answers;
        ScsiAddress as;
        std::string says;
    };
    const Case cases[] = {
        {"another device",
         true,
         {0, 0, 2, 0},
         "qusk: " + sg0 + " is not the SCSI generic node of 0:0:0:0: it answers as 0:0:2:0\n"},
        {"another host",
         true,
         {1, 0, 0, 0},
         "qusk: " + sg0 + " is not the SCSI generic node of 0:0:0:0: it answers as 1:0:0:0\n"},
        {"no generic node",
         false,
         {},
         "qusk: " + sg0 + " is not the SCSI generic node of 0:0:0:0: " + std::strerror(ENOTTY) +
             "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.answers)
            log.answers[sg0] = c.as;
        else
            log.answers.erase(sg0);
        for (const bool through_host : {true, false}) {
            NodeLog fresh;
            fresh.answers = log.answers;
            MemoryStream said;
            layer = make_linux_scsi_layer(fs.root(), fake_calls(&fresh), said.file());
            if (through_host) {
                Record to_disk = test_unit_ready(0, 0, 0);
                EXPECT_EQ(send(open_ok("\\\\.\\SCSI0:"), to_disk).error, ENODEV);
            } else {
                EXPECT_EQ(open_error("\\\\.\\PHYSICALDRIVE0"), ENODEV);
            }
            EXPECT_TRUE(fresh.sent.empty());
            EXPECT_EQ(said.text(), c.says);
        }
    }
}

// The layer says its notices under the name of the program that gave it its sink.
TEST_F(LinuxLayer, ItsNoticesNameTheProgramThatInstalledIt) {
    log.answers.erase(node("sg0"));
    layer->set_notices({notice.file(), "quskls"});
    Record to_disk = test_unit_ready(0, 0, 0);
    EXPECT_EQ(send(open_ok("\\\\.\\SCSI0:"), to_disk).error, ENODEV);
    EXPECT_EQ(notice.text(),
              "quskls: " + node("sg0") +
                  " is not the SCSI generic node of 0:0:0:0: " + std::strerror(ENOTTY) + "\n");
}

// A host status instead of a SCSI status fails the request with its error number; the layer
// keeps its error and the statuses' names, said nowhere, until its next call.
TEST_F(LinuxLayer, AHostStatusFailsTheRequestAndTheLayerKeepsItsNames) {
    unsigned host_status = 0x02; // DID_BUS_BUSY
    ScsiNodeCalls calls = fake_calls(&log);
    calls.execute = [&host_status](int, bool, sg_io_hdr_t* header, int*) {
        header->status = 0;
        header->host_status = uint16_t(host_status);
        header->driver_status = 0;
        header->resid = 0;
        return true;
    };
    layer = make_linux_scsi_layer(fs.root(), calls, notice.file());
    install_device_layer(layer.get());
    DeviceHandle h = 0;
    ASSERT_TRUE(device_open("\\\\.\\PHYSICALDRIVE0", &h));
    Record r = test_unit_ready(0, 0, 0);
    uint32_t returned = 0;
    EXPECT_FALSE(device_control(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, r.bytes.data(), 96,
                                r.bytes.data(), 96, &returned));
    EXPECT_EQ(last_error(), EIO);
    EXPECT_EQ(last_detail(), "SG_IO: no SCSI status: the host reported DID_BUS_BUSY (02h); "
                             "driver status DRIVER_OK (00h)");
    host_status = 0;
    EXPECT_TRUE(device_control(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, r.bytes.data(), 96,
                               r.bytes.data(), 96, &returned));
    EXPECT_EQ(last_detail(), "");
    EXPECT_EQ(last_error(), EIO); // the last failure's
    EXPECT_EQ(notice.text(), "");
    install_device_layer(nullptr);
}

// Generic nodes take requests through the driver's write and read; block and tape nodes,
// whose SG_IO never repeats a request, through SG_IO. A device handle sends to its own node
// whatever the record's address.
TEST_F(LinuxLayer, EachNodeKindIsSentToItsOwnWay) {
    fs.device("0:0:5:0").disk("0:0:5:0", "sdb"); // a disk without a generic node
    Record elsewhere = test_unit_ready(3, 9, 1);
    for (const char* path : {"\\\\.\\PHYSICALDRIVE0", "\\\\.\\PHYSICALDRIVE1", "\\\\.\\Tape0"})
        ASSERT_TRUE(send(open_ok(path), elsewhere).ok) << path;
    EXPECT_EQ(log.sent, (std::vector<NodeLog::Sent>{
                            {node("sg0"), true}, {node("sdb"), false}, {node("nst0"), false}}));
}

TEST_F(LinuxLayer, AdapterQueriesAnswerFromSysfsThroughEveryHandle) {
    const DeviceHandle host = open_ok("\\\\.\\SCSI0:");
    const DeviceHandle disk = open_ok("\\\\.\\PHYSICALDRIVE0");

    // The disk has no inquiry attribute and its INQUIRY returns nothing: its attributes are
    // laid.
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

TEST_F(LinuxLayer, AClosedHandleIsGone) {
    const DeviceHandle tape = open_ok("\\\\.\\Tape0");
    int error = 0;
    ASSERT_TRUE(layer->close(tape, &error));
    EXPECT_EQ(fcntl(int(tape), F_GETFD), -1); // its descriptor is closed
    Record r = test_unit_ready(0, 0, 0);
    EXPECT_EQ(send(tape, r).error, EBADF);
    EXPECT_FALSE(layer->close(tape, &error));
    EXPECT_EQ(error, EBADF);
}

TEST_F(LinuxLayer, UnknownHandlesAndCodesAreRefused) {
    std::vector<uint8_t> out(INQUIRY_BUFFER_SIZE);
    EXPECT_EQ(query(12345, IOCTL_SCSI_GET_INQUIRY_DATA, out).error, EBADF);
    EXPECT_EQ(query(open_ok("\\\\.\\SCSI0:"), 0x41020, out).error, EINVAL);
}

} // namespace
