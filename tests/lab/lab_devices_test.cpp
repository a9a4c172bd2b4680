// The lab's devices: their answers to the pass-through request, the length rules, sense,
// the backing files and buffers, the device faults and the trace.
#include "lab_faults.h"
#include "lab_request.h"
#include "lab_session.h"
#include "lab_trace.h"
#include "process.h"
#include "scsi_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Paths of the default lab.
const char* const SD0 = "\\\\.\\e:";     // system drive 0, adapter 0 bus 0 target 0
const char* const TAPE = "\\\\.\\Tape0"; // adapter 1 bus 0 target 5
const char* const HBA1 = "\\\\.\\SCSI1:";
constexpr uint64_t DISK_BLOCKS = 2097152; // the disk at 1:0:0:0 (port 1000)

ByteList bytes_of(const std::string& s) {
    return ByteList(s.begin(), s.end());
}

// `n` bytes of a (large, sparse) file from `offset` on; and its size.
ByteList file_bytes(const std::string& path, uint64_t offset, size_t n) {
    ByteList b(n, 0);
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return {};
    EXPECT_EQ(pread(fd, b.data(), n, off_t(offset)), ssize_t(n));
    close(fd);
    return b;
}
uint64_t file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// A session on a lab in its own directory, and the request record qusk sends.
class LabDevicesTest : public ::testing::Test, public LabRequest {
  public:
    TempDir tmp;
    LabSession session{tmp.path()};

    // The trace file, after the lines the session still holds in memory are written.
    std::string trace_file() {
        session.flush_trace();
        return tmp.read("trace");
    }

    DeviceHandle open_ok(const std::string& path) { return ::open_ok(session, path); }

    // Sends the record as qusk does: `length` bytes of data buffer, filled with FILL unless
    // `out_data` gives the bytes to send.
    Sent send(DeviceHandle h, const ByteList& cdb, uint8_t direction, uint32_t length,
              const ByteList& out_data = {}, uint8_t sense_length = 14, uint8_t path = 0,
              uint8_t target = 0, uint8_t lun = 0) {
        return send_to(session, h, cdb, direction, length, out_data, sense_length, path, target,
                       lun);
    }
    Sent call(DeviceHandle h, uint32_t in_size, uint32_t out_size) {
        return call_to(session, h, in_size, out_size);
    }

    // The first n bytes of the data buffer.
    ByteList first(size_t n) const { return ByteList(data.begin(), data.begin() + long(n)); }
    // Whether the data buffer holds FILL from `from` on.
    bool untouched_from(size_t from) const {
        for (size_t i = from; i < data.size(); ++i)
            if (data[i] != FILL) return false;
        return true;
    }
};

void expect_good(const Sent& s, uint32_t moved) {
    EXPECT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.status, 0u);
    EXPECT_EQ(s.sense_length, 0u);
    EXPECT_EQ(s.moved, moved);
    EXPECT_EQ(s.returned, 56u); // the record; no sense
}

void expect_check(const Sent& s, const ByteList& sense) {
    EXPECT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.status, 2u);
    EXPECT_EQ(s.sense, sense);
    EXPECT_EQ(s.returned, 60u + sense.size());
}

// READ(10) and WRITE(10) of `count` blocks at `lba`.
ByteList read10(uint32_t lba, unsigned count) {
    return rw10(0x28, lba, count);
}
ByteList write10(uint32_t lba, unsigned count) {
    return rw10(0x2A, lba, count);
}

const ByteList TUR = {0x00, 0, 0, 0, 0, 0};
const ByteList INQUIRY_64 = {0x12, 0, 0, 0, 0x40, 0};
const std::string SD0_INQUIRY_TEXT = "QLAB    SYSTEM DRIVE 0  1.00";

TEST_F(LabDevicesTest, CommandsOfADiskAndTheirData) {
    const DeviceHandle sd = open_ok(SD0);
    expect_good(send(sd, TUR, IN, 0), 0);
    expect_good(send(sd, {0x1B, 0, 0, 0, 0x01, 0}, IN, 0), 0);          // START STOP UNIT
    expect_good(send(sd, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, IN, 0), 0); // SYNCHRONIZE CACHE
    expect_good(send(sd, {0x35, 0, 0, 0xBF, 0xFF, 0xFF, 0, 0, 1, 0}, IN, 0), 0); // its last block

    // INQUIRY asks for 64 and gets the 36 bytes of standard data.
    expect_good(send(sd, INQUIRY_64, IN, 64), 36);
    ByteList inquiry = {0x00, 0x00, 0x02, 0x02, 0x1F, 0x00, 0x00, 0x00};
    const ByteList text = bytes_of(SD0_INQUIRY_TEXT);
    inquiry.insert(inquiry.end(), text.begin(), text.end());
    EXPECT_EQ(first(36), inquiry);
    EXPECT_TRUE(untouched_from(36));
    expect_good(send(sd, {0x12, 0, 0, 0, 5, 0}, IN, 64), 5); // allocation length 5
    EXPECT_EQ(first(5), ByteList(inquiry.begin(), inquiry.begin() + 5));
    EXPECT_TRUE(untouched_from(5));

    // READ CAPACITY(10): 12582912 blocks, last LBA BFFFFFh, 512 bytes a block.
    expect_good(send(sd, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, IN, 8), 8);
    EXPECT_EQ(first(8), (ByteList{0x00, 0xBF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}));

    // REQUEST SENSE with nothing pending: NO SENSE, 18 of its 32 bytes asked for.
    expect_good(send(sd, {0x03, 0, 0, 0, 18, 0}, IN, 255), 18);
    EXPECT_EQ(first(18), (ByteList{0x70, 0, 0, 0, 0, 0, 0, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(untouched_from(18));
}

TEST_F(LabDevicesTest, ModeSense) {
    const DeviceHandle disk = open_ok(HBA1); // the disk 1:0:0:0, 2097152 blocks
    // Header (mode data length 31, block descriptor length 8), the block descriptor
    // (00200000h blocks of 000200h bytes), the caching page 08h of 12h bytes, all zero.
    ByteList caching(20, 0);
    caching[0] = 0x08;
    caching[1] = 0x12;
    ByteList full = {0x1F, 0, 0, 0x08, 0x00, 0x20, 0x00, 0x00, 0, 0x00, 0x02, 0x00};
    full.insert(full.end(), caching.begin(), caching.end());
    ByteList no_descriptor = {0x17, 0, 0, 0x00};
    no_descriptor.insert(no_descriptor.end(), caching.begin(), caching.end());
    struct Case {
        ByteList cdb;
        ByteList expected; // empty: INVALID FIELD IN CDB
    };
    const Case cases[] = {
        {{0x1A, 0, 0x08, 0, 0xFF, 0}, full},
        {{0x1A, 0, 0x3F, 0, 0xFF, 0}, full},             // all pages
        {{0x1A, 0, 0x3F, 0xFF, 0xFF, 0}, full},          // all pages and subpages
        {{0x1A, 0, 0x88, 0, 0xFF, 0}, full},             // changeable values: nothing changes
        {{0x1A, 0x08, 0x08, 0, 0xFF, 0}, no_descriptor}, // DBD
        {{0x1A, 0, 0x08, 0, 4, 0}, {0x1F, 0, 0, 0x08}},  // allocation length 4: the header
        {{0x1A, 0, 0x0A, 0, 0xFF, 0}, {}},
        {{0x1A, 0, 0x00, 0, 0xFF, 0}, {}},
        {{0x1A, 0, 0x08, 0x01, 0xFF, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.cdb));
        const Sent s = send(disk, c.cdb, IN, 255);
        if (c.expected.empty()) {
            expect_check(s, sense14(0x05, 0x24, 0x00));
            EXPECT_EQ(s.moved, 0u);
            EXPECT_TRUE(untouched_from(0));
            continue;
        }
        expect_good(s, uint32_t(c.expected.size()));
        EXPECT_EQ(first(c.expected.size()), c.expected);
        EXPECT_TRUE(untouched_from(c.expected.size()));
    }
}

// The tape answers TEST UNIT READY, INQUIRY and REWIND; the rest is refused.
TEST_F(LabDevicesTest, TheTape) {
    const DeviceHandle tape = open_ok(TAPE);
    expect_good(send(tape, TUR, IN, 0), 0);
    expect_good(send(tape, {0x01, 0, 0, 0, 0, 0}, IN, 0), 0);
    expect_good(send(tape, INQUIRY_64, IN, 64), 36);
    EXPECT_EQ(first(8), (ByteList{0x01, 0x80, 0x02, 0x02, 0x1F, 0, 0, 0}));
    for (const ByteList& cdb :
         {read10(0, 1), ByteList{0x03, 0, 0, 0, 18, 0}, ByteList{0x08, 0, 0, 0, 1, 0}}) {
        SCOPED_TRACE(cdb[0]);
        expect_check(send(tape, cdb, IN, 512), sense14(0x05, 0x20, 0x00));
        EXPECT_EQ(record.sptd.DataTransferLength, 0u);
    }
    EXPECT_FALSE(tmp.exists("disks/1-0-5-0.img"));
}

// Operation codes nobody answers, and the controller's own 20h and 21h on a system drive.
// On a plain disk the controller's own operation codes are unknown like any other; on a
// system drive they go to the controller's firmware (controller_firmware_test).
TEST_F(LabDevicesTest, UnknownOperationCodes) {
    const DeviceHandle disk = open_ok(HBA1);
    const DeviceHandle sd = open_ok(SD0);
    for (const ByteList& cdb : {ByteList{0x20, 0, 0x05, 0, 0, 0, 0, 0, 0x64, 0},
                                ByteList{0x21, 0, 0x28, 0x12, 0, 0, 0, 0, 0x01, 0}}) {
        SCOPED_TRACE(cdb[0]);
        const Sent s = send(disk, cdb, IN, 100);
        expect_check(s, sense14(0x05, 0x20, 0x00));
        EXPECT_EQ(s.moved, 0u);
    }
    const ByteList cdbs[] = {
        {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}, // REPORT LUNS
        {0x01, 0, 0, 0, 0, 0},                      // REWIND is the tape's
        {0xFF},
    };
    for (const ByteList& cdb : cdbs) {
        SCOPED_TRACE(cdb[0]);
        const Sent s = send(sd, cdb, IN, 100);
        expect_check(s, sense14(0x05, 0x20, 0x00));
        EXPECT_EQ(s.moved, 0u);
        EXPECT_TRUE(untouched_from(0));
    }
}

TEST_F(LabDevicesTest, LbaOutOfRange) {
    const DeviceHandle disk = open_ok(HBA1);
    const ByteList out_of_range = sense14(0x05, 0x21, 0x00);
    // The last block reads; one past it, or a run that crosses it, does not.
    expect_good(send(disk, read10(DISK_BLOCKS - 1, 1), IN, 512), 512);
    expect_check(send(disk, read10(DISK_BLOCKS - 1, 2), IN, 1024), out_of_range);
    EXPECT_EQ(record.sptd.DataTransferLength, 0u);
    EXPECT_TRUE(untouched_from(0));
    expect_check(send(disk, read10(DISK_BLOCKS, 0), IN, 0), out_of_range);
    expect_check(send(disk, write10(0xFFFFFFFF, 1), OUT, 512), out_of_range);
    // READ(6): a 21-bit LBA; a count of 0 is 256 blocks.
    expect_good(send(disk, {0x08, 0x1F, 0xFF, 0xFF, 0x01, 0}, IN, 512), 512); // LBA 1FFFFFh
    expect_good(send(disk, {0x08, 0x1F, 0xFF, 0x00, 0x00, 0}, IN, 131072), 131072);
    expect_check(send(disk, {0x08, 0x1F, 0xFF, 0x01, 0x00, 0}, IN, 131072), out_of_range);
    expect_check(send(disk, {0x35, 0, 0x00, 0x20, 0x00, 0x00, 0, 0, 0, 0}, IN, 0), out_of_range);
    // And REQUEST SENSE reports the last one once.
    expect_good(send(disk, {0x03, 0, 0, 0, 32, 0}, IN, 32), 32);
    ByteList expected = out_of_range;
    expected.resize(32, 0);
    EXPECT_EQ(first(32), expected);
    expect_good(send(disk, {0x03, 0, 0, 0, 32, 0}, IN, 32), 32);
    EXPECT_EQ(data[2], 0x00); // NO SENSE
}

// A device handle reaches its own device whatever the address fields say; the adapter
// handle reaches PathId:TargetId:Lun.
TEST_F(LabDevicesTest, WhichDeviceARequestReaches) {
    const DeviceHandle sd = open_ok(SD0);
    expect_good(send(sd, INQUIRY_64, IN, 64, {}, 14, 0, 5, 0), 36);
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 36), SD0_INQUIRY_TEXT);

    const DeviceHandle hba = open_ok(HBA1);
    expect_good(send(hba, INQUIRY_64, IN, 64, {}, 14, 0, 5, 0), 36);
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 36), "QLAB    VIRTUAL TAPE    1.00");
    expect_good(send(hba, INQUIRY_64, IN, 64, {}, 14, 0, 0, 0), 36);
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 36), "QLAB    VIRTUAL DISK    1.00");
    for (const auto& [path, target, lun] : {std::tuple{0, 3, 0}, {0, 0, 1}, {1, 0, 0}}) {
        const Sent s = send(hba, TUR, IN, 0, {}, 14, uint8_t(path), uint8_t(target), uint8_t(lun));
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error, ENODEV);
        EXPECT_EQ(s.returned, 0u);
    }
    // The RAID adapter's handle reaches its system drives the same way.
    expect_good(send(open_ok("\\\\.\\SCSI0:"), INQUIRY_64, IN, 64, {}, 14, 0, 1, 0), 36);
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 36), "QLAB    SYSTEM DRIVE 1  1.00");
}

TEST_F(LabDevicesTest, WritesGoToTheBackingFileAndStay) {
    {
        const DeviceHandle disk = open_ok(HBA1);
        expect_good(send(disk, TUR, IN, 0), 0);
        // The first command makes the backing file, sparse, at the disk's full size.
        struct stat st {};
        ASSERT_EQ(stat(tmp.file("disks/1-0-0-0.img").c_str(), &st), 0);
        EXPECT_EQ(uint64_t(st.st_size), DISK_BLOCKS * 512);
        EXPECT_LT(uint64_t(st.st_blocks) * 512, DISK_BLOCKS * 512);

        ByteList blocks(1024);
        for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i * 7 + 1);
        expect_good(send(disk, write10(100, 2), OUT, 1024, blocks), 1024);
        expect_good(send(disk, read10(99, 4), IN, 2048), 2048);
        EXPECT_EQ(first(512), ByteList(512, 0));
        EXPECT_EQ(ByteList(data.begin() + 512, data.begin() + 1536), blocks);
        EXPECT_EQ(ByteList(data.begin() + 1536, data.end()), ByteList(512, 0));
        // WRITE(6) and READ(6) reach the same blocks.
        expect_good(send(disk, {0x0A, 0, 0, 102, 1, 0}, OUT, 512, ByteList(512, 0x5C)), 512);
        expect_good(send(disk, {0x08, 0, 0, 101, 2, 0}, IN, 1024), 1024);
        EXPECT_EQ(ByteList(data.begin() + 512, data.end()), ByteList(512, 0x5C));
    }
    // The file holds them, and a later run reads them back.
    const std::string image = tmp.file("disks/1-0-0-0.img");
    EXPECT_EQ(file_size(image), DISK_BLOCKS * 512);
    const ByteList written = file_bytes(image, 100 * 512, 1536);
    EXPECT_EQ(written[0], 1u);
    EXPECT_EQ(written[1023], uint8_t(1023 * 7 + 1));
    EXPECT_EQ(ByteList(written.begin() + 1024, written.end()), ByteList(512, 0x5C));
    session = LabSession(tmp.path());
    expect_good(send(open_ok(HBA1), read10(101, 1), IN, 512), 512);
    EXPECT_EQ(data[0], uint8_t(512 * 7 + 1));
}

// A run killed right after a write loses nothing of it.
TEST_F(LabDevicesTest, AKilledRunKeepsWhatItsCommandsWrote) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const DeviceHandle sd = open_ok(SD0);
        const Sent s = send(sd, write10(7, 1), OUT, 512, ByteList(512, 0x77));
        if (!s.ok || s.status != 0) _exit(3);
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string image = tmp.file("disks/0-0-0-0.img");
    EXPECT_EQ(file_size(image), 12582912ull * 512);
    EXPECT_EQ(file_bytes(image, 7 * 512, 512), ByteList(512, 0x77));
}

// A backing file shorter than its disk grows and keeps its bytes; after a rescan the disk
// takes its new size.
TEST_F(LabDevicesTest, BackingFilesFollowTheDescription) {
    tmp.write("lab.conf", "adapter 0 scsi\ndevice 0 0 0 0 disk blocks=8\n");
    mkdir(tmp.file("disks").c_str(), 0777);
    tmp.write("disks/0-0-0-0.img", std::string(512, 'k'));
    const DeviceHandle h = open_ok("\\\\.\\e:");
    expect_good(send(h, read10(0, 8), IN, 4096), 4096);
    EXPECT_EQ(first(512), ByteList(512, 'k'));
    EXPECT_EQ(ByteList(data.begin() + 512, data.end()), ByteList(3584, 0));
    EXPECT_EQ(tmp.read("disks/0-0-0-0.img").size(), 4096u);
    expect_check(send(h, read10(8, 1), IN, 512), sense14(0x05, 0x21, 0x00));

    tmp.write("lab.conf", "adapter 0 scsi\ndevice 0 0 0 0 disk blocks=16\n");
    uint32_t returned = 0;
    int error = 0;
    ASSERT_TRUE(
        session.control(h, IOCTL_SCSI_RESCAN_BUS, nullptr, 0, nullptr, 0, &returned, &error));
    expect_good(send(h, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, IN, 8), 8);
    EXPECT_EQ(first(8), (ByteList{0, 0, 0, 15, 0, 0, 2, 0}));
    expect_good(send(h, read10(15, 1), IN, 512), 512);
    EXPECT_EQ(tmp.read("disks/0-0-0-0.img").size(), 8192u);
}

// lab durable=yes in lab.conf: the disks' backing files and buffers are opened so that every
// write reaches stable storage before it returns (O_DSYNC); without it they are not, and a
// rescan that changes the setting reopens them.
TEST_F(LabDevicesTest, ADurableLabWritesEachBlockToStableStorage) {
    auto durable = [&](const LabFile& f) {
        const int flags = fcntl(f.fd, F_GETFL);
        EXPECT_GE(flags, 0);
        return (flags & O_DSYNC) == O_DSYNC;
    };
    auto disk_state = [&]() -> const DeviceState& {
        for (const LabDevices::Entry& e : session.run()->devices.entries)
            if (e.address == DeviceAddress{1, 0, 0, 0}) return e.state;
        ADD_FAILURE() << "the disk at 1:0:0:0 has no state";
        return session.run()->devices.entries.front().state;
    };
    const std::string plain = default_lab_description();
    tmp.write("lab.conf", plain + "lab durable=yes\n");
    const DeviceHandle disk = open_ok(HBA1);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        if (!on) {
            tmp.write("lab.conf", plain);
            uint32_t returned = 0;
            int error = 0;
            ASSERT_TRUE(session.control(disk, IOCTL_SCSI_RESCAN_BUS, nullptr, 0, nullptr, 0,
                                        &returned, &error));
        }
        expect_good(send(disk, write10(3, 1), OUT, 512, ByteList(512, 0x3D)), 512);
        expect_good(send(disk, {0x3B, 0x02, 0, 0, 0, 0, 0, 0, 4, 0}, OUT, 4, bytes_of("DSYN")), 4);
        EXPECT_EQ(durable(disk_state().disk), on);
        EXPECT_EQ(durable(disk_state().buffer), on);
        EXPECT_EQ(file_bytes(tmp.file("disks/1-0-0-0.img"), 3 * 512, 512), ByteList(512, 0x3D));
    }
}

// The device moves min(what the command transfers, DataTransferLength); a direction that is
// not the command's, or a write with less data than its blocks, is refused.
TEST_F(LabDevicesTest, LengthRules) {
    const DeviceHandle disk = open_ok(HBA1);
    expect_good(send(disk, write10(10, 2), OUT, 1024, ByteList(1024, 0x33)), 1024);
    const ByteList invalid_field = sense14(0x05, 0x24, 0x00);

    expect_good(send(disk, read10(10, 2), IN, 600), 600); // less room than the blocks
    EXPECT_EQ(data, ByteList(600, 0x33));
    expect_good(send(disk, read10(10, 0), IN, 512), 0); // no blocks
    EXPECT_TRUE(untouched_from(0));
    expect_good(send(disk, read10(10, 2), IN, 0), 0); // no data phase
    expect_good(send(disk, TUR, IN, 512), 0);         // a command that moves nothing
    expect_good(send(disk, TUR, OUT, 512), 0);

    // A write with more data than its blocks takes the blocks' worth.
    expect_good(send(disk, write10(20, 1), OUT, 1024, ByteList(1024, 0x44)), 512);
    expect_good(send(disk, read10(20, 2), IN, 1024), 1024);
    EXPECT_EQ(first(512), ByteList(512, 0x44));
    EXPECT_EQ(ByteList(data.begin() + 512, data.end()), ByteList(512, 0));

    // Refused, and nothing moves.
    expect_check(send(disk, write10(10, 2), OUT, 1000, ByteList(1000, 0x55)), invalid_field);
    expect_check(send(disk, write10(10, 1), OUT, 0), invalid_field);
    expect_check(send(disk, read10(10, 1), OUT, 512), invalid_field);
    EXPECT_TRUE(untouched_from(0));
    expect_check(send(disk, write10(10, 1), IN, 512), invalid_field);
    expect_check(send(disk, INQUIRY_64, OUT, 64), invalid_field);
    EXPECT_EQ(record.sptd.DataTransferLength, 0u);
    expect_good(send(disk, read10(10, 2), IN, 1024), 1024);
    EXPECT_EQ(data, ByteList(1024, 0x33));
}

// The sense bytes returned are as many as asked, never more; the rest of the buffer is
// untouched.
TEST_F(LabDevicesTest, SenseIsCutToTheLengthAsked) {
    const DeviceHandle sd = open_ok(SD0);
    ByteList full = sense14(0x05, 0x20, 0x00);
    full.resize(32, 0);
    for (const unsigned asked : {14u, 20u, 32u, 1u}) {
        SCOPED_TRACE(asked);
        const Sent s = send(sd, {0xFF, 0, 0, 0, 0, 0}, IN, 0, {}, uint8_t(asked));
        expect_check(s, ByteList(full.begin(), full.begin() + asked));
        for (size_t i = asked; i < 32; ++i) EXPECT_EQ(record.ucSenseBuf[i], FILL) << i;
    }
    const Sent s = send(sd, {0xFF, 0, 0, 0, 0, 0}, IN, 0, {}, 0);
    EXPECT_EQ(s.status, 2u);
    EXPECT_EQ(s.sense_length, 0u);
    EXPECT_EQ(s.returned, 56u);
    EXPECT_EQ(record.ucSenseBuf[0], FILL);
}

// A record the lab cannot read fails with EINVAL, changes nothing and is not traced.
TEST_F(LabDevicesTest, MalformedRecords) {
    const DeviceHandle sd = open_ok(SD0);
    struct Case {
        const char* what;
        void (*change)(ScsiPassThroughDirect&);
        uint32_t in_size, out_size;
    };
    const Case cases[] = {
        {"in too small", [](ScsiPassThroughDirect&) {}, 55, 96},
        {"out too small", [](ScsiPassThroughDirect&) {}, 96, 55},
        {"Length 44", [](ScsiPassThroughDirect& r) { r.Length = 44; }, 96, 96},
        {"CdbLength 0", [](ScsiPassThroughDirect& r) { r.CdbLength = 0; }, 96, 96},
        {"CdbLength 17", [](ScsiPassThroughDirect& r) { r.CdbLength = 17; }, 96, 96},
        {"sense past out", [](ScsiPassThroughDirect& r) { r.SenseInfoLength = 37; }, 96, 96},
        {"sense past a smaller out", [](ScsiPassThroughDirect&) {}, 96, 73},
        {"sense over the record", [](ScsiPassThroughDirect& r) { r.SenseInfoOffset = 40; }, 96, 96},
        {"no data buffer", [](ScsiPassThroughDirect& r) { r.DataBuffer = nullptr; }, 96, 96},
        {"direction 2", [](ScsiPassThroughDirect& r) { r.DataIn = 2; }, 96, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        send(sd, read10(0, 1), IN, 512); // a good record, to change
        ASSERT_EQ(record.sptd.ScsiStatus, 0u);
        record.sptd.DataTransferLength = 512;
        record.sptd.SenseInfoLength = 14;
        record.sptd.ScsiStatus = 0x7F;
        c.change(record.sptd);
        const Sent s = call(sd, c.in_size, c.out_size);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error, EINVAL);
        EXPECT_EQ(s.returned, 0u);
        EXPECT_EQ(record.sptd.ScsiStatus, 0x7Fu);
    }
    // Exactly the sense asked fits: 60 + 14 = 74.
    send(sd, {0xFF, 0, 0, 0, 0, 0}, IN, 0);
    EXPECT_EQ(call(sd, 96, 74).sense_length, 14u);
    const std::string trace = trace_file();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), long(std::size(cases)) + 2);
}

TEST_F(LabDevicesTest, ReadAndWriteBuffer) {
    {
        const DeviceHandle disk = open_ok(HBA1);
        // The descriptor: offset boundary 0, capacity 010000h; all zero for another buffer.
        expect_good(send(disk, {0x3C, 0x03, 0, 0, 0, 0, 0, 0, 4, 0}, IN, 4), 4);
        EXPECT_EQ(data, (ByteList{0x00, 0x01, 0x00, 0x00}));
        expect_good(send(disk, {0x3C, 0x03, 0, 0, 0, 0, 0, 0, 2, 0}, IN, 4), 2);
        expect_good(send(disk, {0x3C, 0x03, 1, 0, 0, 0, 0, 0, 4, 0}, IN, 4), 4);
        EXPECT_EQ(data, ByteList(4, 0));

        // Data mode: 8 bytes at offset 16, read back from offset 14; and the buffer's end.
        expect_good(send(disk, {0x3B, 0x02, 0, 0, 0, 16, 0, 0, 8, 0}, OUT, 8, bytes_of("ABCDEFGH")),
                    8);
        expect_good(send(disk, {0x3C, 0x02, 0, 0, 0, 14, 0, 0, 12, 0}, IN, 12), 12);
        EXPECT_EQ(data, bytes_of(std::string("\0\0ABCDEFGH\0\0", 12)));
        expect_good(send(disk, {0x3C, 0x02, 0, 0x00, 0xFF, 0xFA, 0, 0, 100, 0}, IN, 100), 6);

        const ByteList invalid_field = sense14(0x05, 0x24, 0x00);
        const ByteList refused[] = {
            {0x3C, 0x00, 0, 0, 0, 0, 0, 0, 8, 0},          // READ BUFFER combined mode
            {0x3C, 0x0A, 0, 0, 0, 0, 0, 0, 8, 0},          // echo buffer
            {0x3C, 0x02, 1, 0, 0, 0, 0, 0, 8, 0},          // buffer 1
            {0x3C, 0x02, 0, 0x01, 0x00, 0x00, 0, 0, 8, 0}, // offset 65536
            {0x3B, 0x03, 0, 0, 0, 0, 0, 0, 8, 0},          // WRITE BUFFER mode 03h
            {0x3B, 0x05, 0, 0, 0, 0, 0, 0, 8, 0},          // download microcode and save
            {0x3B, 0x02, 0, 0x00, 0xFF, 0xFA, 0, 0, 8, 0}, // past the end
            {0x3B, 0x02, 1, 0, 0, 0, 0, 0, 8, 0},          // buffer 1
            {0x3B, 0x02, 0, 0, 0, 0, 0, 0, 9, 0},          // 9 bytes, 8 sent
        };
        for (const ByteList& cdb : refused) {
            SCOPED_TRACE(testing::PrintToString(cdb));
            expect_check(send(disk, cdb, cdb[0] == 0x3B ? OUT : IN, 8, bytes_of("ZZZZZZZZ")),
                         invalid_field);
        }
        // Each device has its own buffer.
        expect_good(send(open_ok(SD0), {0x3C, 0x02, 0, 0, 0, 16, 0, 0, 8, 0}, IN, 8), 8);
        EXPECT_EQ(data, ByteList(8, 0));
    }
    // The buffer is kept in the lab.
    EXPECT_EQ(tmp.read("disks/1-0-0-0.buf").size(), 65536u);
    session = LabSession(tmp.path());
    expect_good(send(open_ok(HBA1), {0x3C, 0x02, 0, 0, 0, 16, 0, 0, 8, 0}, IN, 8), 8);
    EXPECT_EQ(data, bytes_of("ABCDEFGH"));
}

// Device faults, as qusklab writes them into DIR/faults.
class LabDeviceFaultsTest : public LabDevicesTest {
  public:
    const std::string header = format_faults({});
    DeviceHandle disk = 0, sd = 0;
    void start(const std::string& faults) {
        tmp.write("faults", faults);
        disk = open_ok(HBA1);
        sd = open_ok(SD0);
    }
};

TEST_F(LabDeviceFaultsTest, UnitAttention) {
    start("device 1:0:0:0 ua 2\ndevice 0:0:0:0 ua 1 ili\n");
    ByteList ua = sense14(0x06, 0x29, 0x00);
    expect_check(send(disk, read10(0, 1), IN, 512), ua);
    EXPECT_EQ(record.sptd.DataTransferLength, 0u);
    EXPECT_EQ(tmp.read("faults"), header + "device 1:0:0:0 ua 1\ndevice 0:0:0:0 ua 1 ili\n");
    expect_check(send(disk, INQUIRY_64, IN, 64), ua);
    expect_good(send(disk, read10(0, 1), IN, 512), 512);
    ua[2] = 0x26; // ILI and UNIT ATTENTION
    expect_check(send(sd, TUR, IN, 0), ua);
    EXPECT_FALSE(tmp.exists("faults"));
    expect_good(send(sd, TUR, IN, 0), 0);
}

TEST_F(LabDeviceFaultsTest, BusyAndTheFirstOfSeveral) {
    const std::string faults = "device 1:0:0:0 busy count=1\ndevice 1:0:0:0 ua 1\n"
                               "device 0:0:0:0 busy\n";
    start(faults);
    for (int i = 0; i < 3; ++i) {
        const Sent s = send(sd, read10(0, 1), IN, 512);
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.status, 8u);
        EXPECT_EQ(s.sense_length, 0u);
        EXPECT_EQ(s.moved, 0u);
        EXPECT_EQ(s.returned, 56u);
        EXPECT_TRUE(untouched_from(0));
    }
    EXPECT_EQ(tmp.read("faults"), faults); // an uncounted fault never rewrites the file
    EXPECT_EQ(send(disk, TUR, IN, 0).status, 8u);
    expect_check(send(disk, TUR, IN, 0), sense14(0x06, 0x29, 0x00));
    expect_good(send(disk, TUR, IN, 0), 0);
    EXPECT_EQ(tmp.read("faults"), header + "device 0:0:0:0 busy\n");
}

TEST_F(LabDeviceFaultsTest, CheckWithGivenSense) {
    start("device 1:0:0:0 check \"70 00 03 00 00 00 00 0a 00 00 00 00 11 00 00 00 00 00\" "
          "count=1\n"
          "device 0:0:0:0 check F0000B\n");
    const ByteList given = {0x70, 0, 0x03, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 0};
    expect_check(send(disk, read10(0, 1), IN, 512, {}, 20), given); // all 18 of them
    expect_check(send(sd, TUR, IN, 0), {0xF0, 0x00, 0x0B});
    expect_check(send(sd, TUR, IN, 0, {}, 2), {0xF0, 0x00});
    // REQUEST SENSE reports the sense the fault gave.
    expect_good(send(disk, {0x03, 0, 0, 0, 32, 0}, IN, 32), 18);
    EXPECT_EQ(first(18), given);
    expect_good(send(disk, read10(0, 1), IN, 512), 512);
}

TEST_F(LabDeviceFaultsTest, MediumErrorMovesTheBlocksBeforeTheBadOne) {
    start("device 1:0:0:0 medium 100 200\ndevice 1:0:0:0 medium 0x1000 0x1000 count=1\n");
    expect_good(send(disk, write10(96, 4), OUT, 2048, ByteList(2048, 0x61)), 2048);
    // A write of 98 to 100: 98 and 99 are written, 100 is the bad LBA (64h).
    expect_check(send(disk, write10(98, 3), OUT, 1536, ByteList(1536, 0x62)),
                 {0xF0, 0, 0x03, 0x00, 0x00, 0x00, 0x64, 0x18, 0, 0, 0, 0, 0x0C, 0x00});
    EXPECT_EQ(record.sptd.DataTransferLength, 1024u);
    // A read of 96 to 101: 96 to 99 move.
    expect_check(send(disk, read10(96, 6), IN, 3072),
                 {0xF0, 0, 0x03, 0x00, 0x00, 0x00, 0x64, 0x18, 0, 0, 0, 0, 0x11, 0x00});
    EXPECT_EQ(record.sptd.DataTransferLength, 2048u);
    EXPECT_EQ(first(1024), ByteList(1024, 0x61));
    EXPECT_EQ(ByteList(data.begin() + 1024, data.begin() + 2048), ByteList(1024, 0x62));
    EXPECT_TRUE(untouched_from(2048));
    // Inside the range from its first block: nothing moves; the information is that LBA.
    expect_check(send(disk, read10(150, 1), IN, 512),
                 {0xF0, 0, 0x03, 0x00, 0x00, 0x00, 0x96, 0x18, 0, 0, 0, 0, 0x11, 0x00});
    EXPECT_EQ(record.sptd.DataTransferLength, 0u);
    // Reads that do not touch it, and other commands, are not affected.
    expect_good(send(disk, read10(201, 1), IN, 512), 512);
    expect_good(send(disk, read10(99, 0), IN, 512), 0);
    expect_good(send(disk, TUR, IN, 0), 0);
    expect_good(send(sd, read10(150, 1), IN, 512), 512);
    // The counted one fires once.
    expect_check(send(disk, {0x08, 0x00, 0x10, 0x00, 0x01, 0}, IN, 512),
                 {0xF0, 0, 0x03, 0x00, 0x00, 0x10, 0x00, 0x18, 0, 0, 0, 0, 0x11, 0x00});
    expect_good(send(disk, {0x08, 0x00, 0x10, 0x00, 0x01, 0}, IN, 512), 512);
    EXPECT_EQ(tmp.read("faults"), header + "device 1:0:0:0 medium 100 200\n");
}

TEST_F(LabDeviceFaultsTest, NoSense) {
    start("device 0:0:0:0 nosense count=1\ndevice 1:0:5:0 ua 2\ndevice 1:0:5:0 nosense\n");
    const Sent good = send(sd, TUR, IN, 0); // not a CHECK CONDITION: the fault waits
    expect_good(good, 0);
    Sent s = send(sd, {0xFF}, IN, 0);
    EXPECT_EQ(s.status, 2u);
    EXPECT_EQ(s.sense_length, 0u);
    EXPECT_EQ(s.returned, 56u);
    EXPECT_EQ(record.ucSenseBuf[0], FILL);
    // The device still holds the sense for REQUEST SENSE.
    expect_good(send(sd, {0x03, 0, 0, 0, 14, 0}, IN, 14), 14);
    EXPECT_EQ(data, sense14(0x05, 0x20, 0x00));
    expect_check(send(sd, {0xFF}, IN, 0), sense14(0x05, 0x20, 0x00));

    // A unit attention from a fault loses its sense too, every time until cleared.
    const DeviceHandle tape = open_ok(TAPE);
    for (int i = 0; i < 2; ++i) {
        s = send(tape, TUR, IN, 0);
        EXPECT_EQ(s.status, 2u);
        EXPECT_EQ(s.sense_length, 0u);
    }
}

TEST_F(LabDeviceFaultsTest, ShortTransfer) {
    start("device 1:0:0:0 short 1000 count=2\ndevice 0:0:0:0 short 0\n");
    expect_good(send(disk, TUR, IN, 0), 0); // no data phase: the fault waits
    expect_good(send(disk, read10(0, 4), IN, 2048), 1000);
    EXPECT_TRUE(untouched_from(1000));
    expect_good(send(disk, write10(40, 2), OUT, 1024, ByteList(1024, 0x71)), 1000);
    expect_good(send(disk, read10(40, 2), IN, 1024), 1024);
    EXPECT_EQ(first(1000), ByteList(1000, 0x71));
    EXPECT_EQ(ByteList(data.begin() + 1000, data.end()), ByteList(24, 0));
    for (const ByteList& cdb : {read10(0, 1), INQUIRY_64}) {
        expect_good(send(sd, cdb, IN, 64), 0);
        EXPECT_TRUE(untouched_from(0));
    }
}

TEST_F(LabDeviceFaultsTest, FailedCall) {
    start("device 1:0:0:0 fail EIO count=1\ndevice 0:0:0:0 fail 200\n");
    Sent s = send(disk, read10(0, 1), IN, 512);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error, EIO);
    EXPECT_EQ(s.returned, 0u);
    EXPECT_EQ(record.sptd.DataTransferLength, 512u); // the record is left as it was sent
    EXPECT_EQ(record.sptd.SenseInfoLength, 14u);
    expect_good(send(disk, read10(0, 1), IN, 512), 512);
    for (int i = 0; i < 2; ++i) {
        s = send(sd, TUR, IN, 0);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error, 200);
    }
    EXPECT_EQ(tmp.read("faults"), header + "device 0:0:0:0 fail 200\n");
}

TEST_F(LabDevicesTest, TraceLines) {
    tmp.write("faults", "device 1:0:0:0 fail EIO count=1\ndevice 0:0:0:0 busy count=1\n");
    const DeviceHandle sd = open_ok(SD0);
    const DeviceHandle hba = open_ok(HBA1);
    send(sd, TUR, IN, 0);
    // Each line is in the file as its request completes.
    std::string expected = "dev=0:0:0:0 dir=none len=0 moved=0 status=08 cdb=00 00 00 00 00 00\n";
    EXPECT_EQ(trace_file(), expected);
    send(hba, read10(0, 2), IN, 1024);
    send(hba, read10(0, 2), IN, 600);
    send(hba, write10(0x12345678, 1), OUT, 512);
    send(hba, TUR, IN, 0, {}, 14, 0, 3, 0);
    send(hba, INQUIRY_64, IN, 64, {}, 14, 0, 5, 0);
    send(sd, {0xAB}, OUT, 0);
    send(sd, {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0xFE}, IN, 1024);
    send(sd, write10(1, 1), OUT, 512);
    expected +=
        "dev=1:0:0:0 dir=in len=1024 moved=0 status=failed errno=5 "
        "cdb=28 00 00 00 00 00 00 00 02 00\n"
        "dev=1:0:0:0 dir=in len=600 moved=600 status=00 cdb=28 00 00 00 00 00 00 00 02 00\n"
        "dev=1:0:0:0 dir=out len=512 moved=0 status=02 cdb=2a 00 12 34 56 78 00 00 01 00\n"
        "dev=1:0:3:0 dir=none len=0 moved=0 status=failed errno=19 cdb=00 00 00 00 00 00\n"
        "dev=1:0:5:0 dir=in len=64 moved=36 status=00 cdb=12 00 00 00 40 00\n"
        "dev=0:0:0:0 dir=none len=0 moved=0 status=02 cdb=ab\n"
        "dev=0:0:0:0 dir=in len=1024 moved=0 status=02 "
        "cdb=88 00 00 00 00 00 00 00 00 01 00 00 00 02 00 fe\n"
        "dev=0:0:0:0 dir=out len=512 moved=512 status=00 cdb=2a 00 00 00 00 01 00 00 01 00\n";
    EXPECT_EQ(trace_file(), expected);

    // A later run appends; with tracing off it adds nothing, and on again it goes on.
    LabDirectory lab;
    ASSERT_FALSE(lab.open(tmp.path(), false));
    for (const bool on : {true, false, true}) {
        SCOPED_TRACE(on);
        const LabError failure = set_lab_tracing(lab, on);
        ASSERT_FALSE(failure) << failure.message;
        session = LabSession(tmp.path());
        send(open_ok(SD0), TUR, IN, 0);
        if (on) expected += "dev=0:0:0:0 dir=none len=0 moved=0 status=00 cdb=00 00 00 00 00 00\n";
        EXPECT_EQ(trace_file(), expected);
    }
}

} // namespace
