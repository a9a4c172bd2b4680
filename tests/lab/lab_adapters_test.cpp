// The lab's device layer: opening paths, the adapter requests, the faults.
#include "child_process.h"
#include "device_layer.h"
#include "lab.h"
#include "lab_directory.h"
#include "lab_faults.h"
#include "lab_request.h"
#include "lab_session.h"
#include "scsi_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// The defaults make a call that reports nothing read as a failure with error 0 and no bytes, so a
// test that expects a specific errno still fails.
struct Answer {
    bool ok = false;
    int error = 0;
    uint32_t returned = 0;
};

// A fresh session on a lab in its own directory.
class LabLayerTest : public ::testing::Test {
  public:
    // Declared before session, whose initializer calls tmp.path(): members are built in this order
    // and destroyed in reverse, so the session also goes before its directory. Both are public
    // because address_of() and check_names() are free functions that work on the fixture.
    TempDir tmp;
    LabSession session{tmp.path()};

    // Replaces the whole description. A session that already has the lab open goes on with what it
    // read until a rescan, or until it has been released and opens again.
    void describe(const std::string& text) { tmp.write("lab.conf", text); }

    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // session.
    DeviceHandle open_ok(const std::string& path) { return ::open_ok(session, path); }
    // Returns the errno of an open that must fail. If the open succeeds, the expectation fails but
    // the test goes on, and the caller compares whatever error then holds.
    int open_error(const std::string& path) {
        DeviceHandle h = 0;
        int error = 0;
        EXPECT_FALSE(session.open(path.c_str(), &h, &error)) << path;
        return error;
    }
    // Sends a request without input data; out's current size is the room the layer is told it has,
    // so the caller sizes it first.
    Answer control(DeviceHandle h, uint32_t code, std::vector<uint8_t>& out) {
        Answer a;
        a.ok = session.control(h, code, nullptr, 0, out.data(), uint32_t(out.size()), &a.returned,
                               &a.error);
        return a;
    }
    // Refills the shared buffer with AAh before each request, so a byte that is still AAh
    // afterwards shows where the layer did not write. The previous answer is lost, so a test
    // checks it before it queries again.
    Answer query(DeviceHandle h, uint32_t code, size_t size = INQUIRY_BUFFER_SIZE) {
        buffer.assign(size, 0xAA);
        return control(h, code, buffer);
    }
    std::vector<uint8_t> buffer;
};

// The range is not checked: off + len must lie within b. The string is built from iterators, so
// 00h bytes are kept and count in the comparison.
std::string text_at(const std::vector<uint8_t>& b, size_t off, size_t len) {
    return std::string(b.begin() + long(off), b.begin() + long(off + len));
}

// The address bytes of an open handle: port, path, target, LUN.
std::vector<unsigned> address_of(LabLayerTest& t, DeviceHandle h);

// The device line is joined straight onto the default text, which therefore has to end with a
// newline.
const std::string DEFAULT_PLUS_DISK =
    std::string(default_lab_description()) + "device 1 0 0x0E 0 disk blocks=2048 claimed=yes\n";

TEST_F(LabLayerTest, DefaultLabIsCreatedAtFirstOpenBesideOtherFiles) {
    // Making the session touches no disk: "new" must still be absent after this line, and the
    // first open then creates both directory levels.
    session = LabSession(tmp.file("new/lab"));
    tmp.write("keep.txt", "mine");
    EXPECT_FALSE(tmp.exists("new"));
    open_ok("\\\\.\\SCSI0:");
    EXPECT_EQ(tmp.read("new/lab/lab.conf"), default_lab_description());
    EXPECT_TRUE(tmp.exists("new/lab/lock"));
    EXPECT_FALSE(tmp.exists("new/lab/faults"));
    EXPECT_EQ(tmp.read("keep.txt"), "mine");
}

// release() with a handle open keeps the run and its lock; with none open it ends the run and
// gives the lock back, and the next open takes it again and reads the lab afresh.
TEST_F(LabLayerTest, ReleaseWithNothingOpenGivesTheLockBackUntilTheNextOpen) {
    // Tries the lock through a second LabDirectory on the same path. Both calls must return a
    // false value whether or not the lock is free; the answer comes only through held. The object
    // lives for this one call, so a lock it obtains must not outlast it, or the session's next
    // open could not get in.
    const auto busy = [&] {
        LabDirectory other;
        EXPECT_FALSE(other.open(tmp.path(), false));
        bool held = false;
        EXPECT_FALSE(other.lock(false, &held));
        return held;
    };
    DeviceHandle h = open_ok("\\\\.\\SCSI0:");
    EXPECT_TRUE(busy());
    session.release();
    EXPECT_TRUE(busy());
    int error = 0;
    // The handle has to be closed first: the same release() call a few lines up left the lock held
    // because h was open.
    ASSERT_TRUE(session.close(h, &error));
    session.release();
    EXPECT_FALSE(busy());

    // The default lab's adapter 1 gone from the description: the next open reads it so.
    describe("adapter 0 scsi\ndevice 0 0 0 0 disk blocks=2048\n");
    // This open finds no adapter 1 and fails, yet it has begun a new run: the lock is held again
    // on the next line, before any open has succeeded.
    EXPECT_EQ(open_error("\\\\.\\SCSI1:"), ENOENT);
    EXPECT_TRUE(busy());
    open_ok("\\\\.\\SCSI0:");
}

TEST_F(LabLayerTest, ADescriptionThatFailsToParseFailsTheOpen) {
    describe("adapter 0 scsi\ndevice 0 0 0 0 floppy\n");
    // The capture starts before the open because the parse message goes to standard error during
    // that call. The bad device is on the second line of the description, hence ":2:" in the
    // expected text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_error("\\\\.\\SCSI0:"), EINVAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "qusk lab: " + tmp.path() +
                  "/lab.conf:2: unknown device type 'floppy' (disk, tape or sysdrive)\n");
}

// With error 0 the path must open and address is compared as port, path, target, LUN. With another
// error only the errno is checked, and address stays empty.
struct NameCase {
    std::string path;
    int error; // 0: opens
    std::vector<unsigned> address;
};

void check_names(LabLayerTest& t, const std::vector<NameCase>& cases);

TEST_F(LabLayerTest, NamesOfTheDefaultLab) {
    const std::vector<NameCase> cases = {
        {"\\\\.\\e:", 0, {0, 0, 0, 0}},
        {"\\\\.\\E:", 0, {0, 0, 0, 0}},
        {"\\\\.\\f:", 0, {0, 0, 1, 0}},
        {"\\\\.\\PHYSICALDRIVE0", 0, {0, 0, 0, 0}},
        {"\\\\.\\physicaldrive1", 0, {0, 0, 1, 0}},
        {"\\\\.\\Tape0", 0, {1, 0, 5, 0}},
        {"\\\\.\\TAPE0", 0, {1, 0, 5, 0}},
        {"\\\\.\\g:", ENOENT, {}},
        {"\\\\.\\c:", ENOENT, {}},
        {"\\\\.\\PHYSICALDRIVE2", ENOENT, {}},
        {"\\\\.\\PHYSICALDRIVE01", ENOENT, {}},
        {"\\\\.\\PHYSICALDRIVE", ENOENT, {}},
        {"\\\\.\\Tape1", ENOENT, {}},
        {"\\\\.\\SCSI2:", ENOENT, {}},
        {"\\\\.\\SCSI1", ENOENT, {}},
        {"\\\\.\\SCSIP:", ENOENT, {}},
        {"e:", ENOENT, {}},
        {"", ENOENT, {}},
    };
    check_names(*this, cases);
}

// A claimed disk at adapter 1, bus 0, target 0x0E comes after both system drives.
TEST_F(LabLayerTest, NamesOfACustomLab) {
    describe(DEFAULT_PLUS_DISK);
    // The added disk is the third claimed one and becomes g: and disk 2. The unclaimed disk at
    // adapter 1, target 0 comes before it in address order but takes up neither a letter nor a
    // number.
    const std::vector<NameCase> cases = {
        {"\\\\.\\e:", 0, {0, 0, 0, 0}},        {"\\\\.\\f:", 0, {0, 0, 1, 0}},
        {"\\\\.\\g:", 0, {1, 0, 0x0E, 0}},     {"\\\\.\\PHYSICALDRIVE2", 0, {1, 0, 0x0E, 0}},
        {"\\\\.\\Tape0", 0, {1, 0, 5, 0}},     {"\\\\.\\h:", ENOENT, {}},
        {"\\\\.\\PHYSICALDRIVE3", ENOENT, {}},
    };
    check_names(*this, cases);
}

std::vector<unsigned> address_of(LabLayerTest& t, DeviceHandle h) {
    std::vector<uint8_t> out(SCSI_ADDRESS_SIZE, 0xAA);
    uint32_t returned = 0;
    int error = 0;
    // A failed request returns an empty vector, which equals no four-number address, so the
    // caller's comparison fails and shows it.
    if (!t.session.control(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, out.data(), uint32_t(out.size()),
                           &returned, &error))
        return {};
    EXPECT_EQ(returned, SCSI_ADDRESS_SIZE);
    // The record also carries its own length in its first field, which has to agree with the count
    // returned.
    EXPECT_EQ(get_le32(out, ADDRESS_LENGTH), SCSI_ADDRESS_SIZE);
    return {get_u8(out, ADDRESS_PORT_NUMBER), get_u8(out, ADDRESS_PATH_ID),
            get_u8(out, ADDRESS_TARGET_ID), get_u8(out, ADDRESS_LUN)};
}

void check_names(LabLayerTest& t, const std::vector<NameCase>& cases) {
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.error != 0) {
            // Goes through open_error() so that a path that opens unexpectedly is reported too;
            // the trace above names the path in either failure.
            EXPECT_EQ(t.open_error(c.path), c.error);
            continue;
        }
        // The handle is not closed, so in a longer table the handles of earlier cases stay open
        // while later paths are tried.
        EXPECT_EQ(address_of(t, t.open_ok(c.path)), c.address);
    }
}

// Adapter 1 of the default lab: one bus, the disk and the tape.
TEST_F(LabLayerTest, InquiryDataOfTheDefaultScsiAdapter) {
    const DeviceHandle h = open_ok("\\\\.\\SCSI1:");
    const Answer a = query(h, IOCTL_SCSI_GET_INQUIRY_DATA);
    ASSERT_TRUE(a.ok) << a.error;
    const std::vector<uint8_t>& b = buffer;
    // 4 bytes of bus information, 8 of bus data, then two 48-byte records.
    EXPECT_EQ(a.returned, 4u + 8 + 48 + 48);
    EXPECT_EQ(get_u8(b, BUS_INFO_NUMBER_OF_BUSES), 1u);
    EXPECT_EQ(get_u8(b, 4 + BUS_DATA_NUMBER_OF_LUNS), 2u);
    EXPECT_EQ(get_u8(b, 4 + BUS_DATA_INITIATOR_BUS_ID), 7u);
    // Offsets in the answer count from the start of the buffer: 4 bytes of bus information and 8
    // for the one bus put the first record at 12.
    EXPECT_EQ(get_le32(b, 4 + BUS_DATA_INQUIRY_DATA_OFFSET), 12u);

    EXPECT_EQ(get_u8(b, 12 + INQUIRY_DATA_PATH_ID), 0u);
    EXPECT_EQ(get_u8(b, 12 + INQUIRY_DATA_TARGET_ID), 0u);
    EXPECT_EQ(get_u8(b, 12 + INQUIRY_DATA_LUN), 0u);
    EXPECT_EQ(get_u8(b, 12 + INQUIRY_DATA_DEVICE_CLAIMED), 0u);
    EXPECT_EQ(get_le32(b, 12 + INQUIRY_DATA_LENGTH), 36u);
    // The link to the next record is also counted from the start of the buffer: 12 + 48 = 60.
    EXPECT_EQ(get_le32(b, 12 + INQUIRY_DATA_NEXT_OFFSET), 60u);
    // The first 36 bytes of the disk's standard INQUIRY data: version 05h, HiSup and format 2,
    // additional length 5Bh (of the 96 the device answers with), CmdQue.
    EXPECT_EQ(text_at(b, 24, 8), std::string("\x00\x00\x05\x12\x5B\x00\x00\x02", 8));
    EXPECT_EQ(text_at(b, 24 + 8, 28), "QLAB    VIRTUAL DISK    1.00");

    EXPECT_EQ(get_u8(b, 60 + INQUIRY_DATA_PATH_ID), 0u);
    EXPECT_EQ(get_u8(b, 60 + INQUIRY_DATA_TARGET_ID), 5u);
    EXPECT_EQ(get_u8(b, 60 + INQUIRY_DATA_LUN), 0u);
    EXPECT_EQ(get_u8(b, 60 + INQUIRY_DATA_DEVICE_CLAIMED), 1u);
    EXPECT_EQ(get_le32(b, 60 + INQUIRY_DATA_LENGTH), 36u);
    // A next offset of 0 ends the chain of this bus.
    EXPECT_EQ(get_le32(b, 60 + INQUIRY_DATA_NEXT_OFFSET), 0u);
    // Unlike the disk's, these bytes begin with device type 01h (sequential access) and the
    // removable bit 80h, and the last byte has CmdQue clear.
    EXPECT_EQ(text_at(b, 72, 8), std::string("\x01\x80\x05\x12\x5B\x00\x00\x00", 8));
    EXPECT_EQ(text_at(b, 72 + 8, 28), "QLAB    VIRTUAL TAPE    1.00");

    EXPECT_EQ(b[108], 0xAA); // nothing written past the count returned
}

// Every handle answers for its own adapter: a system drive's handle gives adapter 0's.
TEST_F(LabLayerTest, InquiryDataOfTheRaidAdapterThroughADriveLetter) {
    const Answer a = query(open_ok("\\\\.\\f:"), IOCTL_SCSI_GET_INQUIRY_DATA);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.returned, 108u);
    EXPECT_EQ(get_u8(buffer, 4 + BUS_DATA_NUMBER_OF_LUNS), 2u);
    EXPECT_EQ(get_u8(buffer, 12 + INQUIRY_DATA_DEVICE_CLAIMED), 1u);
    // The first record is drive 0's although the handle was opened on drive 1. The text starts at
    // 12 + 12 + 8 = 32: the record's start, its header, then the vendor field at byte 8 of INQUIRY
    // data.
    EXPECT_EQ(text_at(buffer, 24 + 8, 28), "QLAB    SYSTEM DRIVE 0  1.00");
    EXPECT_EQ(get_u8(buffer, 60 + INQUIRY_DATA_TARGET_ID), 1u);
    EXPECT_EQ(text_at(buffer, 72 + 8, 28), "QLAB    SYSTEM DRIVE 1  1.00");
}

// Three buses, the middle one empty; each bus's records follow each other, chained apart.
TEST_F(LabLayerTest, InquiryDataOfSeveralBuses) {
    // The devices are listed out of order on purpose, bus 2 first and LUN 1 ahead of LUN 0, so the
    // checks below pass only if the answer is sorted by address.
    describe("adapter 0 scsi\n"
             "device 0 2 1 0 tape claimed=no\n"
             "device 0 0 3 1 disk blocks=1 product=\"SECOND\"\n"
             "device 0 0 3 0 disk blocks=1 product=\"FIRST\"\n");
    const Answer a = query(open_ok("\\\\.\\SCSI0:"), IOCTL_SCSI_GET_INQUIRY_DATA);
    ASSERT_TRUE(a.ok);
    const std::vector<uint8_t>& b = buffer;
    // Bus information 4, three bus data 24: the records start at 28, 76 and 124.
    EXPECT_EQ(a.returned, 172u);
    EXPECT_EQ(get_u8(b, BUS_INFO_NUMBER_OF_BUSES), 3u);
    const unsigned luns[] = {2, 0, 1};
    // Bus 0 has two records, at 28 and 28 + 48 = 76, so bus 2's single record starts at 76 + 48 =
    // 124. The empty bus still has its entry in the table, with offset 0.
    const uint32_t first[] = {28, 0, 124};
    for (unsigned bus = 0; bus < 3; ++bus) {
        SCOPED_TRACE(bus);
        EXPECT_EQ(get_u8(b, 4 + 8 * bus + BUS_DATA_NUMBER_OF_LUNS), luns[bus]);
        EXPECT_EQ(get_u8(b, 4 + 8 * bus + BUS_DATA_INITIATOR_BUS_ID), 7u);
        EXPECT_EQ(get_le32(b, 4 + 8 * bus + BUS_DATA_INQUIRY_DATA_OFFSET), first[bus]);
    }
    EXPECT_EQ(get_u8(b, 28 + INQUIRY_DATA_LUN), 0u);
    // The product field is at byte 16 of the INQUIRY data, after 12 header bytes. The blank after
    // the name checks that a short product is padded with spaces.
    EXPECT_EQ(text_at(b, 28 + 12 + 16, 6), "FIRST ");
    EXPECT_EQ(get_le32(b, 28 + INQUIRY_DATA_NEXT_OFFSET), 76u);
    EXPECT_EQ(get_u8(b, 76 + INQUIRY_DATA_LUN), 1u);
    EXPECT_EQ(text_at(b, 76 + 12 + 16, 7), "SECOND ");
    // Bus 0's chain ends here although bus 2's record follows directly at 124: a reader reaches
    // that one only through the bus table.
    EXPECT_EQ(get_le32(b, 76 + INQUIRY_DATA_NEXT_OFFSET), 0u);
    EXPECT_EQ(get_u8(b, 124 + INQUIRY_DATA_PATH_ID), 2u);
    EXPECT_EQ(get_u8(b, 124 + INQUIRY_DATA_TARGET_ID), 1u);
    EXPECT_EQ(get_u8(b, 124 + INQUIRY_DATA_DEVICE_CLAIMED), 0u);
    EXPECT_EQ(get_le32(b, 124 + INQUIRY_DATA_NEXT_OFFSET), 0u);
}

TEST_F(LabLayerTest, InquiryDataOfAnAdapterWithNoDevices) {
    describe("adapter 4 raid\n");
    const Answer a = query(open_ok("\\\\.\\SCSI4:"), IOCTL_SCSI_GET_INQUIRY_DATA);
    ASSERT_TRUE(a.ok);
    // An adapter without devices still reports one bus, so the answer is 4 + 8 = 12 bytes, and the
    // bus entry's record offset is 0.
    EXPECT_EQ(a.returned, 12u);
    EXPECT_EQ(get_u8(buffer, BUS_INFO_NUMBER_OF_BUSES), 1u);
    EXPECT_EQ(get_u8(buffer, 4 + BUS_DATA_NUMBER_OF_LUNS), 0u);
    EXPECT_EQ(get_u8(buffer, 4 + BUS_DATA_INITIATOR_BUS_ID), 7u);
    EXPECT_EQ(get_le32(buffer, 4 + BUS_DATA_INQUIRY_DATA_OFFSET), 0u);
}

// A buffer too small for every device gets those that fit in address order, the rest counted
// as left out; one too small for the bus table gets nothing.
TEST_F(LabLayerTest, ABufferTooSmallForTheInquiryDataGetsTheDevicesThatFit) {
    const DeviceHandle h = open_ok("\\\\.\\SCSI1:");
    struct Case {
        size_t size;
        bool ok;
        uint32_t returned;
        unsigned listed, left_out;
    };
    // The sizes sit on both sides of each limit. Two records need 12 + 2 x 48 = 108 bytes, so 107
    // holds only the first, which ends at 60; 59 is one short of that and leaves just the 12 bytes
    // of tables; 11 cannot hold even those.
    const Case cases[] = {
        {108, true, 108, 2, 0}, // 4 + 8 + 2 x 48
        {107, true, 60, 1, 1},  // the disk at target 0 only
        {59, true, 12, 0, 2},   // the bus information and its bus, no record
        {12, true, 12, 0, 2},   // ... which just fit
        {11, false, 0, 0, 0},   // not even those
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // 99 matches no expected count, so a request that succeeds has to store its own value,
        // including the 0 of the 108-byte case.
        session.set_inquiry_data_left_out(99);
        const Answer a = query(h, IOCTL_SCSI_GET_INQUIRY_DATA, c.size);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.returned, c.returned);
        if (!c.ok) {
            EXPECT_EQ(a.error, ENOBUFS);
            // A refused request must leave the buffer alone, with no partial bus table in it.
            EXPECT_EQ(buffer, std::vector<uint8_t>(c.size, 0xAA));
            continue;
        }
        // The bus entry counts the records actually present, not the devices on the bus, so a
        // reader that trusts it stays inside the answer.
        EXPECT_EQ(get_u8(buffer, 4 + BUS_DATA_NUMBER_OF_LUNS), c.listed);
        EXPECT_EQ(session.inquiry_data_left_out(), c.left_out);
        if (c.listed > 0) {
            EXPECT_EQ(get_u8(buffer, 12 + INQUIRY_DATA_TARGET_ID), 0u);
        }
        // From the returned count to the end the buffer must still hold the fill: a record that
        // does not fit whole is not written in part.
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + c.returned, buffer.end()),
                  std::vector<uint8_t>(c.size - c.returned, 0xAA));
    }
}

TEST_F(LabLayerTest, AddressOfADeviceAndOfAnAdaptersFirstDevice) {
    EXPECT_EQ(address_of(*this, open_ok("\\\\.\\Tape0")), (std::vector<unsigned>{1, 0, 5, 0}));
    // An adapter handle: its first device in bus, target, LUN order.
    EXPECT_EQ(address_of(*this, open_ok("\\\\.\\SCSI1:")), (std::vector<unsigned>{1, 0, 0, 0}));
    // One byte short is refused with ENOBUFS; unlike the inquiry data, an address is never cut to
    // fit.
    Answer a = query(open_ok("\\\\.\\e:"), IOCTL_SCSI_GET_ADDRESS, SCSI_ADDRESS_SIZE - 1);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, ENOBUFS);
}

TEST_F(LabLayerTest, Capabilities) {
    // An adapter handle and a device handle on another adapter must give the same values.
    for (const char* path : {"\\\\.\\SCSI0:", "\\\\.\\Tape0"}) {
        SCOPED_TRACE(path);
        // The buffer is 8 bytes longer than the record, so that byte 24, the first one past it,
        // can be checked below.
        const Answer a = query(open_ok(path), IOCTL_SCSI_GET_CAPABILITIES, 32);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.returned, 24u);
        EXPECT_EQ(get_le32(buffer, CAPS_LENGTH), 24u);
        EXPECT_EQ(get_le32(buffer, CAPS_MAXIMUM_TRANSFER_LENGTH), 131072u);
        EXPECT_EQ(get_le32(buffer, CAPS_MAXIMUM_PHYSICAL_PAGES), 33u);
        EXPECT_EQ(get_le32(buffer, CAPS_SUPPORTED_ASYNC_EVENTS), 0u);
        // The mask holds the address bits that must be zero, so 3 asks for buffers on a multiple
        // of 4.
        EXPECT_EQ(get_le32(buffer, CAPS_ALIGNMENT_MASK), 3u);
        EXPECT_EQ(get_u8(buffer, CAPS_TAGGED_QUEUING), 1u);
        EXPECT_EQ(get_u8(buffer, CAPS_ADAPTER_SCANS_DOWN), 0u);
        EXPECT_EQ(get_u8(buffer, CAPS_ADAPTER_USES_PIO), 0u);
        // Byte 23 is the last of the 24 returned. It lies after the three one-byte flags and must
        // be written as 0, not left at the fill.
        EXPECT_EQ(get_u8(buffer, 23), 0u);
        EXPECT_EQ(get_u8(buffer, 24), 0xAAu);
    }
    const Answer a = query(open_ok("\\\\.\\SCSI0:"), IOCTL_SCSI_GET_CAPABILITIES, 23);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, ENOBUFS);
}

TEST_F(LabLayerTest, RescanReadsTheDescriptionAgain) {
    // Opened before the description changes, so the later queries show that a handle stays usable
    // across a rescan and sees the new devices.
    const DeviceHandle h = open_ok("\\\\.\\SCSI1:");
    describe(DEFAULT_PLUS_DISK);
    Answer a = query(h, IOCTL_SCSI_RESCAN_BUS);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.returned, 0u);
    // A rescan returns no data: the list has to be fetched with a separate inquiry request.
    EXPECT_EQ(buffer, std::vector<uint8_t>(INQUIRY_BUFFER_SIZE, 0xAA));
    a = query(h, IOCTL_SCSI_GET_INQUIRY_DATA);
    // One more record than before: 108 + 48 = 156, with the new one at 108 because target 0Eh
    // sorts after 5.
    EXPECT_EQ(a.returned, 156u);
    EXPECT_EQ(get_u8(buffer, 108 + INQUIRY_DATA_TARGET_ID), 0x0Eu);
    EXPECT_EQ(address_of(*this, open_ok("\\\\.\\g:")), (std::vector<unsigned>{1, 0, 0x0E, 0}));

    // A description that no longer parses fails the rescan and keeps what was read.
    describe("adapter 1 scsi\nadapter 1 raid\n");
    testing::internal::CaptureStderr();
    a = query(h, IOCTL_SCSI_RESCAN_BUS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "qusk lab: " + tmp.path() + "/lab.conf:2: adapter 1 is already declared on line 1\n");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, EINVAL);
    // Still three records: the failed rescan has not emptied or half replaced the list.
    EXPECT_EQ(query(h, IOCTL_SCSI_GET_INQUIRY_DATA).returned, 156u);
}

TEST_F(LabLayerTest, AHandleWhoseDeviceIsGoneAfterARescan) {
    const DeviceHandle disk = open_ok("\\\\.\\e:");
    describe("adapter 1 scsi\n");
    // The rescan is sent through the very handle whose adapter the new description drops, and it
    // still succeeds; only the request after it finds the device gone.
    EXPECT_TRUE(query(disk, IOCTL_SCSI_RESCAN_BUS).ok);
    Answer a = query(disk, IOCTL_SCSI_GET_CAPABILITIES);
    EXPECT_FALSE(a.ok);
    // ENODEV, not EBADF: the handle is still open, but what it names no longer exists.
    EXPECT_EQ(a.error, ENODEV);
}

TEST_F(LabLayerTest, OtherCodesAndUnknownHandles) {
    const DeviceHandle h = open_ok("\\\\.\\e:");
    // query() passes no input, so this pass-through carries only 96 bytes of output room. It gets
    // the same EINVAL as the made-up code after it.
    Answer a = query(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, 96);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, EINVAL);
    a = query(h, 0x12345);
    EXPECT_EQ(a.error, EINVAL);
    // h is the only handle this session has given out, so h + 1 stands for one that was never
    // opened.
    a = query(h + 1, IOCTL_SCSI_GET_CAPABILITIES);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, EBADF);
}

// A closed handle answers nothing more; the others, and handles opened later, are not
// confused with it.
TEST_F(LabLayerTest, AClosedHandleIsGone) {
    const DeviceHandle e = open_ok("\\\\.\\e:"), f = open_ok("\\\\.\\f:");
    int error = 0;
    ASSERT_TRUE(session.close(e, &error));
    EXPECT_EQ(query(e, IOCTL_SCSI_GET_CAPABILITIES).error, EBADF);
    // Closing twice is an error of its own, with the same EBADF as a request on the closed handle.
    EXPECT_FALSE(session.close(e, &error));
    EXPECT_EQ(error, EBADF);
    const DeviceHandle again = open_ok("\\\\.\\e:");
    // The path is the same but the number is new. If e's number were given out again, a stale copy
    // of it would reach the later open.
    EXPECT_NE(again, e);
    EXPECT_NE(again, f);
    EXPECT_TRUE(query(f, IOCTL_SCSI_GET_CAPABILITIES).ok);
    EXPECT_TRUE(query(again, IOCTL_SCSI_GET_CAPABILITIES).ok);
}

// Faults, as qusklab writes them into DIR/faults.
TEST_F(LabLayerTest, AnOpenFaultWithoutACountFiresUntilCleared) {
    // The fault names E: while the test opens e:, so fault paths are matched without regard to
    // case. Neither line has a count, and neither is used up.
    tmp.write("faults", "open \\\\.\\E: EIO\nopen \\\\.\\SCSI7: EACCES\n");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(open_error("\\\\.\\e:"), EIO);
    // Without the fault this path would give ENOENT; EACCES shows that faults are looked at before
    // the name is resolved.
    EXPECT_EQ(open_error("\\\\.\\SCSI7:"), EACCES); // a path that names nothing
    open_ok("\\\\.\\f:");
    // The file keeps its exact text, without the header a rewrite would put in: firing a fault
    // that has no count does not write it.
    EXPECT_EQ(tmp.read("faults"), "open \\\\.\\E: EIO\nopen \\\\.\\SCSI7: EACCES\n");
}

TEST_F(LabLayerTest, AnOpenFaultWithACountFiresThatOftenAndIsWrittenThrough) {
    // Both faults match the same path. The first in the file fires until its count is spent, and
    // only then does the second get its turn: EBUSY, EBUSY, ENODEV.
    tmp.write("faults", "open \\\\.\\Tape0 EBUSY count=2\nopen \\\\.\\Tape0 ENODEV count=1\n");
    EXPECT_EQ(open_error("\\\\.\\Tape0"), EBUSY);
    // Formatting an empty list gives just the header. The file written above had none, so its
    // presence shows that the session wrote the file anew after the first firing.
    const std::string header = format_faults({});
    EXPECT_EQ(tmp.read("faults"),
              header + "open \\\\.\\Tape0 EBUSY count=1\nopen \\\\.\\Tape0 ENODEV count=1\n");
    EXPECT_EQ(open_error("\\\\.\\Tape0"), EBUSY);
    EXPECT_EQ(tmp.read("faults"), header + "open \\\\.\\Tape0 ENODEV count=1\n");
    EXPECT_EQ(open_error("\\\\.\\Tape0"), ENODEV);
    // When the last fault is spent the file is removed, not left with only its header.
    EXPECT_FALSE(tmp.exists("faults"));
    open_ok("\\\\.\\Tape0");
}

TEST_F(LabLayerTest, AQueryFaultFailsThatQueryOnly) {
    struct Case {
        const char* name;
        uint32_t code;
    };
    const Case cases[] = {
        {"rescan", IOCTL_SCSI_RESCAN_BUS},
        {"inquiry", IOCTL_SCSI_GET_INQUIRY_DATA},
        {"address", IOCTL_SCSI_GET_ADDRESS},
        {"capabilities", IOCTL_SCSI_GET_CAPABILITIES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a directory and a session of its own, so no fault or handle carries over
        // from the case before.
        TempDir dir;
        dir.write("faults", std::string("query ") + c.name + " ETIMEDOUT count=1\n");
        session = LabSession(dir.path());
        const DeviceHandle h = open_ok("\\\\.\\e:");
        // The other three requests run first, while the fault is still waiting: they must succeed
        // and must not use up its single count, or the check after the loop would find nothing to
        // fire.
        for (const Case& other : cases)
            if (other.code != c.code) {
                EXPECT_TRUE(query(h, other.code).ok) << other.name;
            }
        Answer a = query(h, c.code);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, ETIMEDOUT);
        EXPECT_FALSE(dir.exists("faults"));
        // The count of 1 is spent, so the same request on the same handle works again.
        EXPECT_TRUE(query(h, c.code).ok);
    }
}

TEST_F(LabLayerTest, AFaultsFileThatFailsToParseFailsTheOpen) {
    // The fault is for a query, yet the open already fails: the whole file is parsed at that
    // point, whatever its lines are about.
    tmp.write("faults", "query inquiry EIO count=many\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_error("\\\\.\\e:"), EINVAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "qusk lab: " + tmp.path() +
                  "/faults:1: expected count=N (1 to 1000000), not 'count=many'\n");
}

// The layer qusk installs: one per directory, through the DeviceLayer interface.
TEST(LabDeviceLayer, OneLayerPerDirectory) {
    TempDir tmp;
    // The function returns a plain pointer that the caller does not free; asking again for the
    // same directory must give the same object, and so the same open handles.
    DeviceLayer* layer = lab_device_layer(tmp.path().c_str());
    EXPECT_EQ(lab_device_layer(tmp.path().c_str()), layer);
    DeviceHandle h = 0;
    int error = 0;
    ASSERT_TRUE(layer->open("\\\\.\\PHYSICALDRIVE1", &h, &error));
    uint8_t caps[SCSI_CAPABILITIES_SIZE] = {};
    uint32_t returned = 0;
    EXPECT_TRUE(layer->control(h, IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, caps, sizeof caps,
                               &returned, &error));
    EXPECT_EQ(get_le32(caps, CAPS_ALIGNMENT_MASK), 3u);

    testing::internal::CaptureStderr();
    // An empty directory name still yields a layer that can be called. The message and EINVAL come
    // only from the open, so the capture has to cover that call.
    EXPECT_FALSE(lab_device_layer("")->open("\\\\.\\e:", &h, &error));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "qusk lab: no lab directory: QUSK_LAB is empty\n");
    EXPECT_EQ(error, EINVAL);
}

} // namespace
