// The kit's SCSI vocabulary: the one sense reader, the HBT[t]L port name read and written,
// the hex digit, and the pass-through request's builder and direction.
#include "hex_digit.h"
#include "pass_through.h"
#include "port_name.h"
#include "sense_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The first byte picks the layout, and its top bit does not count: 0xf0 reads as fixed sense and
// 0xf3 as descriptor sense. Fixed sense has the key in byte 2 and the codes in bytes 12 and 13,
// descriptor sense has them in bytes 1, 2 and 3.
TEST(SenseReader, FixedAndDescriptorSenseGiveTheirKeyAndCodes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> sense;
        bool descriptor;
        unsigned key, asc, ascq;
    };
    // Short buffers give zero for what they do not reach. Three bytes of fixed sense still give
    // key 2, two bytes give no key, and a lone 0x72 is known as descriptor sense with all its
    // fields zero. In the ILI and EOM row the key byte 0x65 keeps its low four bits, which gives
    // 5.
    const Case cases[] = {
        {"fixed, current",
         {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x00},
         false,
         6,
         0x29,
         0},
        {"fixed with VALID",
         {0xf0, 0, 0x03, 0, 0, 0, 9, 10, 0, 0, 0, 0, 0x11, 0x04},
         false,
         3,
         0x11,
         4},
        {"fixed, ILI and EOM kept out of the key",
         {0x71, 0, 0x65, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24},
         false,
         5,
         0x24,
         0},
        {"descriptor, current", {0x72, 0x06, 0x29, 0x02, 0, 0, 0, 0}, true, 6, 0x29, 2},
        {"descriptor, deferred", {0xf3, 0x05, 0x20, 0x00}, true, 5, 0x20, 0},
        {"fixed, cut before the codes", {0x70, 0, 0x02}, false, 2, 0, 0},
        {"too short for a key", {0x70, 0x06}, false, 0, 0, 0},
        {"descriptor of one byte", {0x72}, true, 0, 0, 0},
        {"nothing", {}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SenseFields f = read_sense(c.sense);
        EXPECT_EQ(f.descriptor, c.descriptor);
        EXPECT_EQ(f.key, c.key);
        EXPECT_EQ(f.asc, c.asc);
        EXPECT_EQ(f.ascq, c.ascq);
    }
}

TEST(HexDigit, DigitsOfBothCasesAndNothingElse) {
    EXPECT_EQ(hex_digit('0'), 0);
    EXPECT_EQ(hex_digit('9'), 9);
    EXPECT_EQ(hex_digit('a'), 10);
    EXPECT_EQ(hex_digit('F'), 15);
    // The explicit length of 10 takes the final NUL into the string, which a plain literal would
    // drop. The characters '/', ':', '@', 'G', '`' and 'g' sit right beside the accepted ranges,
    // so a bound that is off by one shows here.
    for (const char c : std::string("gG/:@`x -\0", 10)) EXPECT_EQ(hex_digit(c), -1) << int(c);
}

TEST(PortName, StrictNamesGiveTheirAddress) {
    struct Case {
        const char* text;
        unsigned adapter, bus, target, lun;
    };
    // Four characters give the target one hex digit, five give it two: "10a52" is adapter 1, bus
    // 0, target 0xa5 = 165, lun 2. "10e0" and "100e0" therefore name the same address.
    const Case cases[] = {
        {"1000", 1, 0, 0, 0},    {"10e0", 1, 0, 14, 0},   {"100e0", 1, 0, 14, 0},
        {"10a52", 1, 0, 165, 2}, {"9fff", 9, 15, 15, 15}, {"0AbC", 0, 10, 11, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PortName p;
        ASSERT_TRUE(parse_port_name(c.text, &p));
        EXPECT_EQ(p.adapter, c.adapter);
        EXPECT_EQ(p.bus, c.bus);
        EXPECT_EQ(p.target, c.target);
        EXPECT_EQ(p.lun, c.lun);
    }
    // A strict name has four or five characters, a decimal digit first and hex digits after it, so
    // "a000" fails on its adapter although 'a' would do in a later place.
    for (const char* text : {"100", "100000", "a000", "10g0", "1 00", "", "phy0", "e:"}) {
        PortName p;
        EXPECT_FALSE(parse_port_name(text, &p)) << text;
    }
}

TEST(PortName, QuskReadsEachFieldUpToItsFirstOtherCharacter) {
    struct Case {
        const char* text;
        unsigned bus, target, lun;
    };
    // The lenient reader cannot fail: a field with no leading digit is 0. In "105g0" the target
    // field is "5g" and gives 5, in "10g50" it is "g5" and gives 0. The first character is not
    // checked, as "x2a5" shows.
    const Case cases[] = {
        {"1234", 2, 3, 4},  {"x2a5", 2, 10, 5}, {"1z3g", 0, 3, 0},
        {"10g50", 0, 0, 0}, {"10 g0", 0, 0, 0}, {"105g0", 0, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PortName p = read_port_name_fields(c.text);
        EXPECT_EQ(p.bus, c.bus);
        EXPECT_EQ(p.target, c.target);
        EXPECT_EQ(p.lun, c.lun);
    }
}

TEST(PortName, WrittenAsQuskReadsItOrNotAtAll) {
    EXPECT_EQ(format_port_name({1, 0, 0, 0}), "1000");
    EXPECT_EQ(format_port_name({1, 0, 14, 0}), "10e0");
    // A target above 15 takes two digits, so 16 is written "10" and the name grows to five
    // characters.
    EXPECT_EQ(format_port_name({1, 0, 16, 2}), "10102");
    EXPECT_EQ(format_port_name({9, 15, 255, 15}), "9ffff");
    EXPECT_EQ(format_port_name({9, 15, 15, 15}), "9fff");
    // From here each name has one field just past its largest value (adapter 9, bus 15, target
    // 255, lun 15). The result is an empty string, not a name with the field cut down to another
    // device's address.
    EXPECT_EQ(format_port_name({10, 0, 0, 0}), "");
    EXPECT_EQ(format_port_name({0, 16, 0, 0}), "");
    EXPECT_EQ(format_port_name({0, 0, 256, 0}), "");
    EXPECT_EQ(format_port_name({0, 0, 0, 16}), "");
}

TEST(PassThroughBuilder, TheRecordHoldsTheRequestAndZeroElsewhere) {
    uint8_t data[8] = {};
    // Ten bytes are given with a cdb_length of 6, so that the copy and the CdbLength field can be
    // told apart.
    const uint8_t cdb[] = {0x25, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const ScsiPassThroughDirect r = build_pass_through({.bus = 1,
                                                        .target = 2,
                                                        .lun = 3,
                                                        .cdb = cdb,
                                                        .cdb_length = 6,
                                                        .direction = DataDirection::in,
                                                        .data = data,
                                                        .length = sizeof data,
                                                        .timeout_seconds = 10,
                                                        .sense_length = 32});
    EXPECT_EQ(r.Length, 56);
    EXPECT_EQ(r.ScsiStatus, 0);
    EXPECT_EQ(r.PathId, 1);
    EXPECT_EQ(r.TargetId, 2);
    EXPECT_EQ(r.Lun, 3);
    EXPECT_EQ(r.CdbLength, 6);
    EXPECT_EQ(r.SenseInfoLength, 32);
    EXPECT_EQ(r.DataIn, 1);
    EXPECT_EQ(r.DataTransferLength, 8u);
    EXPECT_EQ(r.TimeOutValue, 10u);
    EXPECT_EQ(r.DataBuffer, data);
    // The sense area starts four bytes past the 56-byte record.
    EXPECT_EQ(r.SenseInfoOffset, 60u);
    // The CDB is copied whole, past CdbLength too, and zero after it.
    const std::vector<uint8_t> expected = {0x25, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(r.Cdb, r.Cdb + 16), expected);
}

TEST(PassThroughBuilder, DirectionsLaidAndReadBack) {
    struct Case {
        DataDirection laid;
        uint32_t length;
        uint8_t data_in;
        DataDirection read;
    };
    // A request without data is laid with DataIn 1 and length 0. Reading back looks at the length
    // first, so a zero length gives none for either value of DataIn.
    const Case cases[] = {
        {DataDirection::in, 512, 1, DataDirection::in},
        {DataDirection::out, 512, 0, DataDirection::out},
        {DataDirection::none, 0, 1, DataDirection::none},
        {DataDirection::out, 0, 0, DataDirection::none}, // no data phase, whatever DataIn says
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.laid));
        const ScsiPassThroughDirect r =
            build_pass_through({.cdb = Bytes(), .direction = c.laid, .length = c.length});
        EXPECT_EQ(r.DataIn, c.data_in);
        EXPECT_EQ(pass_through_direction(r), c.read);
    }
}

} // namespace
