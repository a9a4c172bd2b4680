// The pass-through record as every backend reads and answers it: what makes a record
// unanswerable, and the answer written back.
#include "bytes.h"
#include "pass_through.h"
#include "pass_through_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// READ(10) of 512 bytes to 1:2:3, as qusk sends it.
Record read_record(void* data) {
    return pass_through_record({.bus = 1,
                                .target = 2,
                                .lun = 3,
                                .cdb = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0},
                                .length = 512,
                                .buffer = data});
}

TEST(PassThrough, RecordsThatCannotBeAnsweredAreRefused) {
    uint8_t data[512];
    struct Case {
        const char* what;
        std::function<void(Record&)> change;
        uint32_t in_size, out_size;
        bool ok;
    };
    const Case cases[] = {
        {"as qusk sends it", [](Record&) {}, 96, 96, true},
        {"Length 44", [](Record& r) { r.le16(0, 44); }, 96, 96, false},
        {"CdbLength 0", [](Record& r) { r.u8(6, 0); }, 96, 96, false},
        {"CdbLength 16", [](Record& r) { r.u8(6, 16); }, 96, 96, true},
        {"CdbLength 17", [](Record& r) { r.u8(6, 17); }, 96, 96, false},
        {"input shorter than the record", [](Record&) {}, 55, 96, false},
        {"output shorter than the record", [](Record&) {}, 96, 55, false},
        {"sense inside the record", [](Record& r) { r.le32(32, 40); }, 96, 96, false},
        {"sense past the output", [](Record& r) { r.u8(7, 32); }, 96, 91, false},
        {"sense reaching the output's end", [](Record& r) { r.u8(7, 32); }, 96, 92, true},
        {"no sense asked, no offset", [](Record& r) { r.u8(7, 0).le32(32, 0); }, 96, 96, true},
        {"DataIn 2 with data", [](Record& r) { r.u8(8, 2); }, 96, 96, false},
        {"DataIn 2 without data", [](Record& r) { r.u8(8, 2).le32(12, 0); }, 96, 96, true},
        {"no buffer for the data", [](Record& r) { r.le32(24, 0).le32(28, 0); }, 96, 96, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r = read_record(data);
        c.change(r);
        ScsiPassThroughDirect record{};
        EXPECT_EQ(read_pass_through(r.bytes.data(), c.in_size, r.bytes.data(), c.out_size, &record),
                  c.ok);
    }
    ScsiPassThroughDirect record{};
    EXPECT_FALSE(read_pass_through(nullptr, 96, data, 96, &record));
}

// The answer: status, the sense bytes at SenseInfoOffset (never more than were asked) with
// their count, the count moved; the bytes returned reach the last sense byte, or end with the
// record.
TEST(PassThrough, TheAnswerCarriesStatusSenseAndTheCountMoved) {
    uint8_t data[512];
    const std::vector<uint8_t> sense = {0x70, 0, 5,    0, 0, 0, 0, 10, 0, 0,
                                        0,    0, 0x21, 0, 0, 0, 0, 0,  0, 0};
    struct Case {
        const char* what;
        size_t given;      // sense bytes the device gave
        uint32_t returned; // bytes returned
        unsigned kept;     // SenseInfoLength after
    };
    const Case cases[] = {
        {"no sense", 0, 56, 0},
        {"fewer than asked", 8, 60 + 8, 8},
        {"more than asked", 20, 60 + 14, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r = read_record(data);
        ScsiPassThroughDirect record{};
        ASSERT_TRUE(read_pass_through(r.bytes.data(), 96, r.bytes.data(), 96, &record));
        std::vector<uint8_t> out(96, 0xAA);
        EXPECT_EQ(answer_pass_through(record, 2, Bytes(sense.data(), c.given), 300, out.data()),
                  c.returned);
        EXPECT_EQ(get_u8(out, 2), 2u);      // ScsiStatus
        EXPECT_EQ(get_u8(out, 7), c.kept);  // SenseInfoLength
        EXPECT_EQ(get_le32(out, 12), 300u); // DataTransferLength
        EXPECT_EQ(get_u8(out, 36), 0x28u);  // the CDB as it was
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 60, out.begin() + 60 + c.kept),
                  std::vector<uint8_t>(sense.begin(), sense.begin() + c.kept));
        // Nothing past the record but the sense bytes.
        EXPECT_TRUE(
            std::all_of(out.begin() + 56, out.begin() + 60, [](uint8_t b) { return b == 0xAA; }));
        EXPECT_TRUE(
            std::all_of(out.begin() + 60 + c.kept, out.end(), [](uint8_t b) { return b == 0xAA; }));
    }
    // Sense the driver already wrote at SenseInfoOffset stays where it is.
    Record r = read_record(data);
    ScsiPassThroughDirect record{};
    ASSERT_TRUE(read_pass_through(r.bytes.data(), 96, r.bytes.data(), 96, &record));
    std::memcpy(r.bytes.data() + 60, sense.data(), 14);
    EXPECT_EQ(answer_pass_through(record, 2, Bytes(r.bytes.data() + 60, 14), 0, r.bytes.data()),
              74u);
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + 60, r.bytes.begin() + 74),
              std::vector<uint8_t>(sense.begin(), sense.begin() + 14));
}

} // namespace
