// The lab's devices: their answers to the pass-through request, the length rules, sense,
// the backing files and buffers, the device faults and the trace.
#include "child_process.h"
#include "lab_faults.h"
#include "lab_request.h"
#include "lab_session.h"
#include "lab_trace.h"
#include "scsi_records.h"

#include <chrono>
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
const char* const SD1 = "\\\\.\\f:";     // system drive 1, adapter 0 bus 0 target 1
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
const ByteList INVALID_FIELD = sense14(0x05, 0x24, 0x00);

// The 96 bytes of standard INQUIRY data of an SPC-3 device, from their layout: device type
// and RMB (a tape: 01h, 80h), version 05h, HiSup and response data format 2 (12h), additional
// length 5Bh, CmdQue (byte 7 bit 1) for a disk; vendor, product and revision at 8; zeros at
// 36-57; the version descriptors SAM-3 0060h, SPC-3 0300h and SBC-2 0320h (SSC-2 0360h for a
// tape) at 58; zeros to the end.
ByteList standard_inquiry(bool tape, const std::string& texts) {
    ByteList d(96, 0);
    const ByteList head = {
        uint8_t(tape ? 0x01 : 0x00), uint8_t(tape ? 0x80 : 0x00), 0x05, 0x12, 0x5B, 0x00, 0x00,
        uint8_t(tape ? 0x00 : 0x02)};
    std::copy(head.begin(), head.end(), d.begin());
    std::copy(texts.begin(), texts.end(), d.begin() + 8);
    const ByteList descriptors = {0x00, 0x60, 0x03, 0x00, 0x03, uint8_t(tape ? 0x60 : 0x20)};
    std::copy(descriptors.begin(), descriptors.end(), d.begin() + 58);
    return d;
}

// A vital product data page: device type, page code, page length, the page's bytes.
ByteList vpd_page(uint8_t type, uint8_t page, const ByteList& bytes) {
    ByteList d(4 + bytes.size());
    d[0] = type;
    d[1] = page;
    d[3] = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), d.begin() + 4);
    return d;
}
ByteList serial_page(uint8_t type, const std::string& serial) {
    return vpd_page(type, 0x80, bytes_of(serial));
}
// One designator: code set binary, association the logical unit, type NAA, length 8; the NAA
// 5 identifier: NAA 5h, company ID 02514Ch, then 36 bits of 0000h and the unit's five hex
// digits K, A, B, T, L (`k` and `abtl`).
ByteList identification_page(uint8_t type, uint8_t k, uint16_t abtl) {
    return vpd_page(type, 0x83,
                    {0x01, 0x03, 0x00, 0x08, 0x50, 0x25, 0x14, 0xC0, 0x00, k, uint8_t(abtl >> 8),
                     uint8_t(abtl)});
}

ByteList inquiry_cdb(uint8_t byte1, uint8_t page, unsigned allocation) {
    return {0x12, byte1, page, uint8_t(allocation >> 8), uint8_t(allocation), 0};
}
ByteList report_luns_cdb(uint8_t select, uint32_t allocation) {
    ByteList cdb(12, 0);
    cdb[0] = 0xA0;
    cdb[2] = select;
    for (unsigned i = 0; i < 4; ++i) cdb[6 + i] = uint8_t(allocation >> (24 - 8 * i)); // bytes 6-9
    return cdb;
}
// REPORT LUNS data of one LUN: list length 8, then the LUN in peripheral device addressing.
ByteList lun_list(uint8_t lun) {
    return {0, 0, 0, 0x08, 0, 0, 0, 0, 0x00, lun, 0, 0, 0, 0, 0, 0};
}
ByteList verify10(uint8_t byte1, uint32_t lba, unsigned count) {
    ByteList cdb = rw10(0x2F, lba, count);
    cdb[1] = byte1;
    return cdb;
}
constexpr uint8_t BYTCHK = 0x02;
// MEDIUM ERROR (a read's) and MISCOMPARE, with VALID and the LBA in the information field.
ByteList sense_at(uint8_t key, uint8_t asc, uint32_t lba) {
    ByteList sense = sense14(key, asc, 0x00);
    sense[0] = 0xF0;
    for (unsigned i = 0; i < 4; ++i) sense[3 + i] = uint8_t(lba >> (24 - 8 * i)); // bytes 3-6
    return sense;
}

TEST_F(LabDevicesTest, CommandsOfADiskAndTheirData) {
    const DeviceHandle sd = open_ok(SD0);
    expect_good(send(sd, TUR, IN, 0), 0);
    expect_good(send(sd, {0x1B, 0, 0, 0, 0x01, 0}, IN, 0), 0);          // START STOP UNIT
    expect_good(send(sd, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, IN, 0), 0); // SYNCHRONIZE CACHE
    expect_good(send(sd, {0x35, 0, 0, 0xBF, 0xFF, 0xFF, 0, 0, 1, 0}, IN, 0), 0); // its last block

    // INQUIRY asks for 64 and gets the first 64 of the 96 bytes of standard data.
    expect_good(send(sd, INQUIRY_64, IN, 96), 64);
    const ByteList inquiry = standard_inquiry(false, SD0_INQUIRY_TEXT);
    EXPECT_EQ(first(64), ByteList(inquiry.begin(), inquiry.begin() + 64));
    EXPECT_TRUE(untouched_from(64));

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

// The tape answers TEST UNIT READY, INQUIRY, REPORT LUNS and REWIND; the rest is refused.
TEST_F(LabDevicesTest, TheTape) {
    const DeviceHandle tape = open_ok(TAPE);
    expect_good(send(tape, TUR, IN, 0), 0);
    expect_good(send(tape, {0x01, 0, 0, 0, 0, 0}, IN, 0), 0);
    expect_good(send(tape, INQUIRY_64, IN, 64), 64);
    EXPECT_EQ(first(8), (ByteList{0x01, 0x80, 0x05, 0x12, 0x5B, 0, 0, 0}));
    expect_good(send(tape, report_luns_cdb(0, 16), IN, 16), 16);
    EXPECT_EQ(data, lun_list(0));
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
        {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, // READ(16)
        {0x01, 0, 0, 0, 0, 0},                               // REWIND is the tape's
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

// The standard INQUIRY data: 96 bytes, cut to the allocation length (bytes 3-4); qusk's -inq
// asks for 64.
TEST_F(LabDevicesTest, StandardInquiryData) {
    struct Case {
        const char* path;
        uint8_t target; // on the adapter's handle
        bool tape;
        const char* texts;
    };
    const Case devices[] = {
        {SD0, 0, false, "QLAB    SYSTEM DRIVE 0  1.00"},
        {HBA1, 0, false, "QLAB    VIRTUAL DISK    1.00"},
        {HBA1, 5, true, "QLAB    VIRTUAL TAPE    1.00"},
    };
    for (const Case& d : devices) {
        const ByteList expected = standard_inquiry(d.tape, d.texts);
        const DeviceHandle h = open_ok(d.path);
        for (const unsigned allocation : {0u, 5u, 36u, 64u, 96u, 255u, 0x1000u}) {
            SCOPED_TRACE(std::string(d.texts) + " " + std::to_string(allocation));
            const size_t n = std::min<size_t>(allocation, 96);
            expect_good(send(h, inquiry_cdb(0, 0, allocation), IN, 255, {}, 14, 0, d.target, 0),
                        uint32_t(n));
            EXPECT_EQ(first(n), ByteList(expected.begin(), expected.begin() + long(n)));
            EXPECT_TRUE(untouched_from(n));
        }
    }
}

// The vital product data pages (EVPD): the supported pages; the unit serial number, QLAB and
// five hex digits (1 for a device on an adapter, then its adapter, bus, target and LUN); the
// device identification, an NAA designator ending in the same digits.
TEST_F(LabDevicesTest, VitalProductDataPages) {
    const ByteList pages = {0x00, 0x80, 0x83};
    struct Case {
        const char* path;
        uint8_t target; // on the adapter's handle
        uint8_t page;
        ByteList expected;
    };
    const Case cases[] = {
        {SD0, 0, 0x00, vpd_page(0x00, 0x00, pages)},
        {SD0, 0, 0x80, serial_page(0x00, "QLAB10000")},
        {SD0, 0, 0x83, identification_page(0x00, 0x01, 0x0000)},
        {SD1, 0, 0x80, serial_page(0x00, "QLAB10010")},
        {SD1, 0, 0x83, identification_page(0x00, 0x01, 0x0010)},
        {HBA1, 0, 0x00, vpd_page(0x00, 0x00, pages)},
        {HBA1, 0, 0x80, serial_page(0x00, "QLAB11000")},
        {HBA1, 0, 0x83, identification_page(0x00, 0x01, 0x1000)},
        {HBA1, 5, 0x00, vpd_page(0x01, 0x00, pages)}, // the tape
        {HBA1, 5, 0x80, serial_page(0x01, "QLAB11050")},
        {HBA1, 5, 0x83, identification_page(0x01, 0x01, 0x1050)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.expected));
        const DeviceHandle h = open_ok(c.path);
        expect_good(send(h, inquiry_cdb(0x01, c.page, 255), IN, 255, {}, 14, 0, c.target, 0),
                    uint32_t(c.expected.size()));
        EXPECT_EQ(first(c.expected.size()), c.expected);
        EXPECT_TRUE(untouched_from(c.expected.size()));
    }
    // The allocation length cuts a page as it cuts the standard data.
    expect_good(send(open_ok(HBA1), inquiry_cdb(0x01, 0x80, 6), IN, 255), 6);
    EXPECT_EQ(first(6), (ByteList{0x00, 0x80, 0x00, 0x09, 'Q', 'L'}));
}

// Each number of the address is one hex digit of the identifiers, up to the description's
// largest (adapter 9, bus 7, target 15, LUN 7); REPORT LUNS lists the device's own LUN.
TEST_F(LabDevicesTest, IdentifiersAndLunAtTheLargestAddress) {
    tmp.write("lab.conf", "adapter 9 scsi\ndevice 9 7 15 7 disk blocks=8\n");
    const DeviceHandle h = open_ok("\\\\.\\e:");
    expect_good(send(h, inquiry_cdb(0x01, 0x80, 255), IN, 255), 13);
    EXPECT_EQ(first(13), serial_page(0x00, "QLAB197F7"));
    expect_good(send(h, inquiry_cdb(0x01, 0x83, 255), IN, 255), 16);
    EXPECT_EQ(first(16), identification_page(0x00, 0x01, 0x97F7));
    expect_good(send(h, report_luns_cdb(0x00, 255), IN, 255), 16);
    EXPECT_EQ(first(16), lun_list(7));
}

// A page the device does not have, a page code without EVPD, and CMDDT are refused.
TEST_F(LabDevicesTest, InquiryRefusals) {
    const ByteList refused[] = {
        inquiry_cdb(0x01, 0x81, 255), // no such page
        inquiry_cdb(0x01, 0xB0, 255), // block limits: not kept
        inquiry_cdb(0x00, 0x80, 255), // a page code without EVPD
        inquiry_cdb(0x02, 0x00, 255), // CMDDT
        inquiry_cdb(0x03, 0x80, 255), // CMDDT and EVPD
    };
    for (const char* path : {SD0, TAPE}) {
        const DeviceHandle h = open_ok(path);
        for (const ByteList& cdb : refused) {
            SCOPED_TRACE(std::string(path) + " " + testing::PrintToString(cdb));
            const Sent s = send(h, cdb, IN, 255);
            expect_check(s, INVALID_FIELD);
            EXPECT_EQ(s.moved, 0u);
            EXPECT_TRUE(untouched_from(0));
        }
    }
}

// REPORT LUNS: the device's own LUN for SELECT REPORT 00h and 02h, none for 01h (the
// well-known logical units alone); an allocation length below 16 or another SELECT REPORT is
// refused.
TEST_F(LabDevicesTest, ReportLuns) {
    const DeviceHandle sd = open_ok(SD0);
    struct Case {
        ByteList cdb;
        ByteList expected; // empty: INVALID FIELD IN CDB
    };
    const Case cases[] = {
        {report_luns_cdb(0x00, 16), lun_list(0)},
        {report_luns_cdb(0x02, 16), lun_list(0)},
        {report_luns_cdb(0x00, 0x01000000), lun_list(0)},
        {report_luns_cdb(0x01, 16), {0, 0, 0, 0, 0, 0, 0, 0}},
        {report_luns_cdb(0x00, 15), {}},
        {report_luns_cdb(0x00, 0), {}},
        {report_luns_cdb(0x03, 16), {}},
        {report_luns_cdb(0xFF, 16), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.cdb));
        const Sent s = send(sd, c.cdb, IN, 64);
        if (c.expected.empty()) {
            expect_check(s, INVALID_FIELD);
            EXPECT_EQ(s.moved, 0u);
            EXPECT_TRUE(untouched_from(0));
            continue;
        }
        expect_good(s, uint32_t(c.expected.size()));
        EXPECT_EQ(first(c.expected.size()), c.expected);
        EXPECT_TRUE(untouched_from(c.expected.size()));
    }
    // The data phase holds what DataTransferLength gives room for.
    expect_good(send(sd, report_luns_cdb(0x00, 16), IN, 10), 10);
    const ByteList list = lun_list(0);
    EXPECT_EQ(data, ByteList(list.begin(), list.begin() + 10));
    expect_check(send(sd, report_luns_cdb(0x00, 16), OUT, 16), INVALID_FIELD);
}

// VERIFY(10): BYTCHK 0 checks the range and moves nothing; BYTCHK 1 compares the data sent
// with the blocks, and the first block that differs answers MISCOMPARE (0Eh, 1Dh/00h) with its
// LBA. Nothing is written.
TEST_F(LabDevicesTest, Verify) {
    const DeviceHandle disk = open_ok(HBA1);
    ByteList blocks(2048);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i * 5 + 3);
    expect_good(send(disk, write10(100, 4), OUT, 2048, blocks), 2048);
    ByteList at_102 = blocks;
    at_102[2 * 512 + 7] ^= 0xFF; // a byte of block 102
    ByteList at_100 = blocks;
    at_100[0] ^= 0x01;
    ByteList more = blocks;
    more.resize(3072, 0x99);
    const ByteList block_101(blocks.begin() + 512, blocks.begin() + 1024);
    const ByteList out_of_range = sense14(0x05, 0x21, 0x00);
    struct Case {
        const char* what;
        ByteList cdb;
        uint8_t direction;
        uint32_t length;
        ByteList out;
        ByteList sense; // empty: GOOD
        uint32_t moved;
    };
    const Case cases[] = {
        {"in range", verify10(0, 100, 4), NO_DATA, 0, {}, {}, 0},
        {"a data buffer offered", verify10(0, 100, 4), IN, 512, {}, {}, 0},
        {"the last block", verify10(0, DISK_BLOCKS - 1, 1), NO_DATA, 0, {}, {}, 0},
        {"no blocks", verify10(0, 100, 0), NO_DATA, 0, {}, {}, 0},
        {"DPO", verify10(0x10, 100, 4), NO_DATA, 0, {}, {}, 0},
        {"past the last block", verify10(0, DISK_BLOCKS - 1, 2), NO_DATA, 0, {}, out_of_range, 0},
        {"no blocks past it", verify10(0, DISK_BLOCKS, 0), NO_DATA, 0, {}, out_of_range, 0},
        {"the same data", verify10(BYTCHK, 100, 4), OUT, 2048, blocks, {}, 2048},
        {"more data than blocks", verify10(BYTCHK, 100, 4), OUT, 3072, more, {}, 2048},
        {"one block", verify10(BYTCHK, 101, 1), OUT, 512, block_101, {}, 512},
        {"block 102 differs", verify10(BYTCHK, 100, 4), OUT, 2048, at_102,
         sense_at(0x0E, 0x1D, 102), 0},
        {"block 100 differs", verify10(BYTCHK, 100, 4), OUT, 2048, at_100,
         sense_at(0x0E, 0x1D, 100), 0},
        {"compared past the last block", verify10(BYTCHK, DISK_BLOCKS - 1, 2), OUT, 1024,
         ByteList(1024, 0), out_of_range, 0},
        {"less data than blocks", verify10(BYTCHK, 100, 2), OUT, 1000, blocks, INVALID_FIELD, 0},
        {"data in", verify10(BYTCHK, 100, 1), IN, 512, {}, INVALID_FIELD, 0},
        {"VRPROTECT", verify10(0x20, 100, 1), NO_DATA, 0, {}, INVALID_FIELD, 0},
        {"BYTCHK 10b", verify10(0x04, 100, 1), NO_DATA, 0, {}, INVALID_FIELD, 0},
        {"BYTCHK 11b", verify10(0x06, 100, 1), OUT, 512, blocks, INVALID_FIELD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Sent s = send(disk, c.cdb, c.direction, c.length, c.out);
        if (c.sense.empty()) {
            expect_good(s, c.moved);
        } else {
            expect_check(s, c.sense);
            EXPECT_EQ(s.moved, 0u);
        }
        if (c.direction == IN) {
            EXPECT_TRUE(untouched_from(0));
        }
    }
    expect_good(send(disk, read10(100, 4), IN, 2048), 2048);
    EXPECT_EQ(data, blocks);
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
    expect_good(send(sd, INQUIRY_64, IN, 64, {}, 14, 0, 5, 0), 64);
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 36), SD0_INQUIRY_TEXT);

    const DeviceHandle hba = open_ok(HBA1);
    expect_good(send(hba, INQUIRY_64, IN, 64, {}, 14, 0, 5, 0), 64);
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 36), "QLAB    VIRTUAL TAPE    1.00");
    expect_good(send(hba, INQUIRY_64, IN, 64, {}, 14, 0, 0, 0), 64);
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 36), "QLAB    VIRTUAL DISK    1.00");
    for (const auto& [path, target, lun] : {std::tuple{0, 3, 0}, {0, 0, 1}, {1, 0, 0}}) {
        const Sent s = send(hba, TUR, IN, 0, {}, 14, uint8_t(path), uint8_t(target), uint8_t(lun));
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error, ENODEV);
        EXPECT_EQ(s.returned, 0u);
    }
    // The RAID adapter's handle reaches its system drives the same way.
    expect_good(send(open_ok("\\\\.\\SCSI0:"), INQUIRY_64, IN, 64, {}, 14, 0, 1, 0), 64);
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
    // Block 7 of system drive 0 (RAID 5, units of 128 blocks) lies in the first unit, on
    // member 0 (the disk at channel 0, target 0) at its block 7; the drive has no file of its
    // own.
    EXPECT_FALSE(tmp.exists("disks/0-0-0-0.img"));
    const std::string image = tmp.file("disks/0-c0-t0.img");
    EXPECT_EQ(file_size(image), 4194304ull * 512);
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
        const int flags = fcntl(int(f.handle), F_GETFL);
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

// VERIFY meets a medium fault as a READ does: MEDIUM ERROR, 11h/00h, at the first bad LBA,
// the data of the blocks before it taken. A block that differs before the bad one answers
// MISCOMPARE, and the fault does not fire.
TEST_F(LabDeviceFaultsTest, VerifyMeetsAMediumFault) {
    const std::string faults =
        "device 1:0:0:0 medium 100 101\ndevice 1:0:0:0 medium 50 50 count=1\n";
    start(faults);
    const ByteList zeros(2048, 0); // the blocks of a new disk
    expect_check(send(disk, verify10(0, 98, 4), NO_DATA, 0), sense_at(0x03, 0x11, 100));
    expect_good(send(disk, verify10(0, 102, 2), NO_DATA, 0), 0); // next to the range
    expect_check(send(disk, verify10(BYTCHK, 98, 4), OUT, 2048, zeros), sense_at(0x03, 0x11, 100));
    EXPECT_EQ(record.sptd.DataTransferLength, 1024u); // blocks 98 and 99
    // The bad block itself differs: the medium error comes first.
    ByteList at_100(1024, 0);
    at_100[512] = 1;
    expect_check(send(disk, verify10(BYTCHK, 99, 2), OUT, 1024, at_100), sense_at(0x03, 0x11, 100));
    EXPECT_EQ(record.sptd.DataTransferLength, 512u);

    // Block 48 differs, before the counted fault at 50: MISCOMPARE, and the fault waits.
    ByteList at_48 = zeros;
    at_48[10] = 1;
    expect_check(send(disk, verify10(BYTCHK, 48, 4), OUT, 2048, at_48), sense_at(0x0E, 0x1D, 48));
    EXPECT_EQ(record.sptd.DataTransferLength, 0u);
    EXPECT_EQ(tmp.read("faults"), faults);
    expect_check(send(disk, verify10(BYTCHK, 48, 4), OUT, 2048, zeros), sense_at(0x03, 0x11, 50));
    EXPECT_EQ(record.sptd.DataTransferLength, 1024u);
    EXPECT_EQ(tmp.read("faults"), header + "device 1:0:0:0 medium 100 101\n");
    expect_good(send(disk, verify10(BYTCHK, 48, 4), OUT, 2048, zeros), 2048);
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

// A delay holds the answer back and leaves the answer itself alone: here the BUSY of the fault
// after it, and then the good read. Only the lower bound is a fact of the fault.
TEST_F(LabDeviceFaultsTest, DelayHoldsTheAnswerBack) {
    start("device 1:0:0:0 delay 30 count=2\ndevice 1:0:0:0 busy count=1\n"
          "device 0:0:0:0 delay 5\n");
    for (const uint32_t status : {8u, 0u}) {
        const auto before = std::chrono::steady_clock::now();
        const Sent s = send(disk, read10(0, 1), IN, 512);
        const auto taken = std::chrono::steady_clock::now() - before;
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.status, status);
        EXPECT_GE(taken, std::chrono::milliseconds(30));
    }
    EXPECT_EQ(tmp.read("faults"), header + "device 0:0:0:0 delay 5\n");
    expect_good(send(disk, read10(0, 1), IN, 512), 512);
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
        "dev=1:0:5:0 dir=in len=64 moved=64 status=00 cdb=12 00 00 00 40 00\n"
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
