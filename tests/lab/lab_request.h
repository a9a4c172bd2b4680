// A request to the lab as qusk sends it, for the tests of the lab's devices and its
// controller: the pass-through record (Length 56, the sense buffer at 60) and the data buffer
// it points to, built here once and sent through a session; and the fixed-format sense the
// lab refuses with.
#pragma once

#include "lab_session.h"
#include "scsi_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using ByteList = std::vector<uint8_t>;

constexpr uint8_t IN = SCSI_IOCTL_DATA_IN;
constexpr uint8_t OUT = SCSI_IOCTL_DATA_OUT;
constexpr uint8_t NO_DATA = 2; // a command without a data phase: DataIn in, DataTransferLength 0
constexpr uint8_t FILL = 0xAA; // what the data and sense buffers hold before a request

// What a request came back with.
struct Sent {
    bool ok = false;
    int error = 0;
    uint32_t returned = 0;
    unsigned status = 0;
    unsigned sense_length = 0;
    uint32_t moved = 0;
    ByteList sense; // the sense_length bytes at SenseInfoOffset
};

// The fixed-format sense of a refusal: 70h, the key, additional length 24, ASC and ASCQ.
inline ByteList sense14(unsigned key, unsigned asc, unsigned ascq) {
    return {0x70, 0, uint8_t(key), 0, 0, 0, 0, 0x18, 0, 0, 0, 0, uint8_t(asc), uint8_t(ascq)};
}

// READ(10) and WRITE(10) (or another 10-byte CDB of that form) of `count` blocks at `lba`.
inline ByteList rw10(uint8_t opcode, uint32_t lba, unsigned count) {
    return {opcode,       0, uint8_t(lba >> 24),  uint8_t(lba >> 16), uint8_t(lba >> 8),
            uint8_t(lba), 0, uint8_t(count >> 8), uint8_t(count),     0};
}

// A request answered GOOD, having moved `moved` bytes.
inline void expect_sent_good(const Sent& s, uint32_t moved) {
    EXPECT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.status, 0u) << testing::PrintToString(s.sense);
    EXPECT_EQ(s.moved, moved);
}

// A request answered CHECK CONDITION with `sense`, having moved nothing.
inline void expect_sent_check(const Sent& s, const ByteList& sense) {
    EXPECT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.status, 2u);
    EXPECT_EQ(s.sense, sense);
    EXPECT_EQ(s.moved, 0u);
}

inline DeviceHandle open_ok(LabSession& session, const std::string& path) {
    DeviceHandle h = 0;
    int error = 0;
    EXPECT_TRUE(session.open(path.c_str(), &h, &error)) << path << ": " << error;
    return h;
}

// The record and the data buffer of the last request.
struct LabRequest {
    ByteList data; // the transfer buffer: exactly DataTransferLength bytes
    ScsiPassThroughDirectWithBuffer record{};

    // Builds the record (sense buffer and data filled with FILL, the data phase's bytes from
    // `out_data`) and sends it.
    Sent send_to(LabSession& session, DeviceHandle h, const ByteList& cdb, uint8_t direction,
                 uint32_t length, const ByteList& out_data = {}, uint8_t sense_length = 14,
                 uint8_t path = 0, uint8_t target = 0, uint8_t lun = 0) {
        data.assign(length, FILL);
        std::copy_n(out_data.begin(), std::min<size_t>(out_data.size(), length), data.begin());
        std::memset(&record, 0, sizeof record);
        std::memset(record.ucSenseBuf, FILL, sizeof record.ucSenseBuf);
        ScsiPassThroughDirect& r = record.sptd;
        r.Length = sizeof(ScsiPassThroughDirect);
        r.PathId = path;
        r.TargetId = target;
        r.Lun = lun;
        r.CdbLength = uint8_t(cdb.size());
        r.SenseInfoLength = sense_length;
        r.DataIn = direction == NO_DATA ? IN : direction;
        r.DataTransferLength = direction == NO_DATA ? 0 : length;
        r.TimeOutValue = 60;
        r.DataBuffer = length > 0 ? data.data() : nullptr;
        r.SenseInfoOffset = offsetof(ScsiPassThroughDirectWithBuffer, ucSenseBuf);
        std::copy(cdb.begin(), cdb.end(), r.Cdb);
        return call_to(session, h, sizeof record, sizeof record);
    }

    // Sends the record as it is, with these sizes of input and output.
    Sent call_to(LabSession& session, DeviceHandle h, uint32_t in_size, uint32_t out_size) {
        Sent s;
        s.ok = session.control(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &record, in_size, &record,
                               out_size, &s.returned, &s.error);
        s.status = record.sptd.ScsiStatus;
        s.sense_length = record.sptd.SenseInfoLength;
        s.moved = record.sptd.DataTransferLength;
        s.sense.assign(record.ucSenseBuf, record.ucSenseBuf + std::min<size_t>(s.sense_length, 32));
        return s;
    }
};
