// The pass-through record on Linux: the SG_IO header built from it, and the record answered
// from a completed header.
#include "bytes.h"
#include "linux_sg.h"
#include "pass_through_record.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr size_t RECORD_SIZE = PASS_THROUGH_RECORD_SIZE;

// The record as qusk sends it: READ(10) of 512 bytes to 1:2:3, 14 sense bytes at 60, 60
// seconds.
Record read_record(void* data) {
    return pass_through_record({.bus = 1,
                                .target = 2,
                                .lun = 3,
                                .cdb = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0},
                                .length = 512,
                                .buffer = data});
}

// Parses the record with the same buffer as input and output. It uses EXPECT because a function
// that returns a value can't use ASSERT; after a refusal the test goes on with whatever `record`
// holds, which starts zeroed.
ScsiPassThroughDirect checked(const Record& r, uint32_t out_size = RECORD_SIZE) {
    ScsiPassThroughDirect record{};
    EXPECT_TRUE(
        read_pass_through(r.bytes.data(), uint32_t(r.size()), r.bytes.data(), out_size, &record));
    return record;
}

TEST(LinuxPassThrough, TheHeaderCarriesDirectionLengthsCdbTimeoutAndSense) {
    uint8_t data[512];
    Record r = read_record(data);
    std::vector<uint8_t> out(RECORD_SIZE);
    // Kept in a named variable because the header points into it: cmdp is the address of
    // record.Cdb, so the record must live as long as the header does.
    ScsiPassThroughDirect record = checked(r);
    const sg_io_hdr_t h = build_sg_header(record, out.data());
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(h.dxfer_len, 512u);
    EXPECT_EQ(h.dxferp, data);
    EXPECT_EQ(h.cmd_len, 10);
    EXPECT_EQ(h.cmdp, record.Cdb);
    EXPECT_EQ(h.cmdp[0], 0x28);
    EXPECT_EQ(h.cmdp[8], 1);
    EXPECT_EQ(h.timeout, 60000u);
    EXPECT_EQ(h.mx_sb_len, 14);
    // The sense offset of 60 is applied to the output buffer handed to build_sg_header, not to the
    // request's bytes in `r`, so sense lands directly where the caller reads its answer.
    EXPECT_EQ(h.sbp, out.data() + 60);
    EXPECT_EQ(h.iovec_count, 0);
    EXPECT_EQ(h.flags, 0u);

    struct Case {
        const char* what;
        unsigned data_in;
        uint32_t length;
        int direction;
    };
    // The direction follows DataIn and the length, not the opcode: the CDB stays READ(10) even in
    // the "out" row. A zero length gives SG_DXFER_NONE whichever way DataIn points.
    const Case directions[] = {
        {"in", 1, 512, SG_DXFER_FROM_DEV},
        {"out", 0, 512, SG_DXFER_TO_DEV},
        {"no data, DataIn 1", 1, 0, SG_DXFER_NONE},
        {"no data, DataIn 0", 0, 0, SG_DXFER_NONE},
    };
    for (const Case& c : directions) {
        SCOPED_TRACE(c.what);
        // Both fields are overwritten in every round, so no row depends on the one before it. The
        // buffer address stays in the record, which makes the null dxferp of the zero-length rows
        // the builder's doing.
        r.u8(8, c.data_in).le32(12, c.length);
        record = checked(r);
        const sg_io_hdr_t d = build_sg_header(record, out.data());
        EXPECT_EQ(d.dxfer_direction, c.direction);
        EXPECT_EQ(d.dxfer_len, c.length);
        EXPECT_EQ(d.dxferp, c.length > 0 ? static_cast<void*>(data) : nullptr);
    }
}

TEST(LinuxPassThrough, TimeoutIsInMillisecondsAndWithoutSenseNoSenseBuffer) {
    uint8_t data[512];
    std::vector<uint8_t> out(RECORD_SIZE);
    Record r = read_record(data);
    // 4294968 s is 4294968000 ms, 705 more than UINT_MAX. A plain 32-bit product would wrap to 704
    // ms and cut the command off almost at once, so the value is held at the maximum. Byte 7 is
    // the sense length; setting it to zero is enough to drop the sense buffer, though the offset
    // remains in the record.
    r.le32(16, 4294968).u8(7, 0); // seconds beyond what 32 bits of milliseconds hold
    ScsiPassThroughDirect record = checked(r);
    const sg_io_hdr_t h = build_sg_header(record, out.data());
    EXPECT_EQ(h.timeout, UINT_MAX);
    EXPECT_EQ(h.mx_sb_len, 0);
    EXPECT_EQ(h.sbp, nullptr);
    // The largest whole number of seconds that still fits: 4294967000 is below 4294967295, so it
    // passes through exactly.
    r.le32(16, 4294967);
    record = checked(r);
    EXPECT_EQ(build_sg_header(record, out.data()).timeout, 4294967000u);
}

TEST(LinuxPassThrough, TheAnswerCarriesStatusSenseLengthAndTheCountMoved) {
    uint8_t data[512];
    struct Case {
        const char* what;
        unsigned status, sense_written;
        int resid;
        uint32_t moved, returned;
    };
    // The count moved is the length less the residual, held between 0 and 512: 512 - 100 gives
    // 412, a residual of 600 gives 0 and one of -4 gives 512. The returned size is the 56-byte
    // structure alone when no sense was written, and otherwise reaches the end of the sense, 60 +
    // 14 = 74.
    const Case cases[] = {
        {"good, all moved", 0, 0, 0, 512, 56},
        {"good, short", 0, 0, 100, 412, 56},
        {"a residual above the length", 0, 0, 600, 0, 56},
        {"a negative residual", 0, 0, -4, 512, 56},
        {"check condition with sense", 2, 14, 512, 0, 60 + 14},
        {"busy", 8, 0, 512, 0, 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r = read_record(data);
        r.fill(60, 32, 0xEE); // the sense the device wrote stays as written
        ScsiPassThroughDirect record = checked(r);
        // The answer goes over the request's own bytes, as when a caller passes one buffer for
        // both directions. The fields checked below must therefore survive from `record` or be
        // rewritten with the same values.
        sg_io_hdr_t h = build_sg_header(record, r.bytes.data());
        h.status = uint8_t(c.status);
        h.sb_len_wr = uint8_t(c.sense_written);
        h.resid = c.resid;
        EXPECT_EQ(sg_answer(h, record, r.bytes.data()), c.returned);
        const std::span<const uint8_t> b = r.view();
        EXPECT_EQ(get_le16(b, 0), 56u);           // Length
        EXPECT_EQ(get_u8(b, 2), c.status);        // ScsiStatus
        EXPECT_EQ(get_u8(b, 3), 1u);              // PathId
        EXPECT_EQ(get_u8(b, 7), c.sense_written); // SenseInfoLength
        EXPECT_EQ(get_le32(b, 12), c.moved);      // DataTransferLength
        EXPECT_EQ(get_le32(b, 16), 60u);          // TimeOutValue
        EXPECT_EQ(get_le32(b, 32), 60u);          // SenseInfoOffset
        EXPECT_EQ(get_u8(b, 36), 0x28u);          // Cdb
        EXPECT_EQ(get_u8(b, 60), 0xEEu);          // sense
        // Byte 91 is the last one filled (60 + 32 - 1) and lies past the 14 sense bytes asked for,
        // so this also shows that the answer leaves the rest of the buffer alone.
        EXPECT_EQ(get_u8(b, 91), 0xEEu);
    }
}

TEST(LinuxPassThrough, SenseWrittenIsHeldToTheLengthAsked) {
    uint8_t data[512];
    Record r = read_record(data);
    ScsiPassThroughDirect record = checked(r);
    sg_io_hdr_t h = build_sg_header(record, r.bytes.data());
    h.status = 2;
    // Without the cap the caller would be told of 78 bytes and a sense length of 18, beyond the
    // space it set aside for sense.
    h.sb_len_wr = 18; // more than the 14 asked
    EXPECT_EQ(sg_answer(h, record, r.bytes.data()), 60u + 14u);
    EXPECT_EQ(get_u8(r.view(), 7), 14u);
}

TEST(LinuxPassThrough, HostAndDriverStatusesWithoutScsiStatusGiveTheirErrorNumbers) {
    struct Case {
        const char* what;
        unsigned status, host, driver;
        int error;
    };
    // Zero means the request is answered through its SCSI status, so any nonzero status wins over
    // host and driver trouble, as the last two rows show. The 0x08 bit of the driver status only
    // says that sense is present: alone it is no failure, while 0x0f is 0x07 with that bit added
    // and still fails.
    const Case cases[] = {
        {"completed", 0, 0x00, 0x00, 0},
        {"sense came with a good status", 0, 0x00, 0x08, 0},
        {"DID_NO_CONNECT", 0, 0x01, 0x00, ENODEV},
        {"DID_BUS_BUSY", 0, 0x02, 0x00, EIO},
        {"DID_TIME_OUT", 0, 0x03, 0x00, ETIMEDOUT},
        {"DID_BAD_TARGET", 0, 0x04, 0x00, ENODEV},
        {"DID_ABORT", 0, 0x05, 0x00, EIO},
        {"DID_PARITY", 0, 0x06, 0x00, EIO},
        {"DID_ERROR", 0, 0x07, 0x00, EIO},
        {"DID_RESET", 0, 0x08, 0x00, EIO},
        {"DID_SOFT_ERROR", 0, 0x0b, 0x00, EIO},
        {"DRIVER_TIMEOUT", 0, 0x00, 0x06, ETIMEDOUT},
        {"DRIVER_ERROR", 0, 0x00, 0x04, EIO},
        {"DRIVER_HARD with sense", 0, 0x00, 0x0f, EIO},
        {"DRIVER_MEDIA", 0, 0x00, 0x03, EIO},
        {"check condition beside DID_ERROR", 2, 0x07, 0x08, 0},
        {"busy beside a driver timeout", 8, 0x00, 0x06, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sg_io_hdr_t h{};
        h.status = uint8_t(c.status);
        h.host_status = uint16_t(c.host);
        h.driver_status = uint16_t(c.driver);
        EXPECT_EQ(sg_failure(h), c.error);
    }
}

// The category sg3-utils would give, the error number, and the line -v shows: the host's
// status comes before the driver's, and a SCSI status before both.
TEST(LinuxPassThrough, HostAndDriverStatusesAreKeptByCategoryWithTheirNames) {
    struct Case {
        unsigned status, host, driver;
        SgCategory category;
        int error;
        std::string text;
    };
    const std::string host = "SG_IO: no SCSI status: the host reported ";
    const std::string driver = "SG_IO: no SCSI status: the driver reported ";
    // Only the host and driver categories carry an error and a text. The low four bits of the
    // driver status choose its name while the whole byte is printed, so 0x24 reads as DRIVER_ERROR
    // (24h). A host code without a name, such as 0x1f, still fails with EIO.
    const Case cases[] = {
        {0x00, 0x00, 0x00, SgCategory::good, 0, ""},
        {0x00, 0x00, 0x08, SgCategory::good, 0, ""},
        {0x02, 0x07, 0x08, SgCategory::sense, 0, ""},
        {0x22, 0x00, 0x00, SgCategory::sense, 0, ""},
        {0x08, 0x00, 0x06, SgCategory::status, 0, ""},
        {0x18, 0x00, 0x00, SgCategory::status, 0, ""},
        {0x00, 0x02, 0x00, SgCategory::host, EIO,
         host + "DID_BUS_BUSY (02h); driver status DRIVER_OK (00h)"},
        {0x00, 0x0d, 0x00, SgCategory::host, EIO,
         host + "DID_REQUEUE (0Dh); driver status DRIVER_OK (00h)"},
        {0x00, 0x0e, 0x08, SgCategory::host, EIO,
         host + "DID_TRANSPORT_DISRUPTED (0Eh); driver status DRIVER_SENSE (08h)"},
        {0x00, 0x01, 0x00, SgCategory::host, ENODEV,
         host + "DID_NO_CONNECT (01h); driver status DRIVER_OK (00h)"},
        {0x00, 0x03, 0x06, SgCategory::host, ETIMEDOUT,
         host + "DID_TIME_OUT (03h); driver status DRIVER_TIMEOUT (06h)"},
        {0x00, 0x11, 0x00, SgCategory::host, EIO,
         host + "DID_NEXUS_FAILURE (11h); driver status DRIVER_OK (00h)"},
        {0x00, 0x1f, 0x00, SgCategory::host, EIO,
         host + "a status without a name (1Fh); driver status DRIVER_OK (00h)"},
        {0x00, 0x00, 0x06, SgCategory::driver, ETIMEDOUT,
         driver + "DRIVER_TIMEOUT (06h); host status DID_OK (00h)"},
        {0x00, 0x00, 0x0f, SgCategory::driver, EIO,
         driver + "DRIVER_HARD|DRIVER_SENSE (0Fh); host status DID_OK (00h)"},
        {0x00, 0x00, 0x24, SgCategory::driver, EIO,
         driver + "DRIVER_ERROR (24h); host status DID_OK (00h)"},
    };
    for (const Case& c : cases) {
        // The rows have no label, so the three statuses identify a failing one. They print in
        // decimal: the row with status 0x22 shows as "34 0 0".
        SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.host) + " " +
                     std::to_string(c.driver));
        sg_io_hdr_t h{};
        h.status = uint8_t(c.status);
        h.host_status = uint16_t(c.host);
        h.driver_status = uint16_t(c.driver);
        const SgOutcome outcome = sg_outcome(h);
        EXPECT_EQ(outcome.category, c.category);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(sg_outcome_text(h), c.text);
    }
}

} // namespace
