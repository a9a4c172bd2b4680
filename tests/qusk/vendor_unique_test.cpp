// The vendor-unique catalogue: every command's controller CDB, length and direction, the
// commands with arguments, and the errors of -vu (the program's are in qusk_cli_test.cpp).
#include "capture.h"
#include "parse_helpers.h"
#include "qusk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using VendorUnique = ParseTest;

// Pins the catalogue's numbering as well as the lookup: the commands without arguments fill
// indexes 0 to 45, "addcap" to "wrlunmap", and the ten that take arguments follow from "aemi" at
// 46 to "wrlcd" at 55.
TEST(VuTable, FindsExactNamesOnly) {
    EXPECT_EQ(vu_commands().size(), 56u);
    EXPECT_EQ(find_vu_command("addcap"), 0);
    EXPECT_EQ(find_vu_command("wrlunmap"), 45);
    EXPECT_EQ(find_vu_command("aemi"), 46);
    EXPECT_EQ(find_vu_command("getdevst"), 47);
    EXPECT_EQ(find_vu_command("wrlcd"), 55);
    // Near misses of real names: another case, a trailing blank, a prefix ("en") and one character
    // too many ("enq33"). A lookup that compared prefixes or ignored case would fail here.
    for (const char* absent : {"GETDEVST", "Enq", "", "enq ", "en", "enq33", "-vu"}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(find_vu_command(absent), VU_NOT_FOUND);
    }
    // Looking each name up must lead back to its own index, so two entries with the same name
    // would fail here as well.
    for (size_t i = 0; i < vu_commands().size(); ++i)
        EXPECT_EQ(find_vu_command(vu_commands()[i].name), int(i)) << vu_commands()[i].name;
}

// One expected row. six_channel is expected as 1 in CDB byte 3, length as the 16-bit value in
// bytes 7 and 8. direction is compared with vudir as a number: 1 on rows such as rdcfg, 2 on rows
// such as wrcfg, and 0 where the length is 0.
struct Command {
    const char* name;
    uint8_t opcode;
    bool six_channel;
    int length;
    int direction;
};

// Every command without arguments, in the catalogue's order: the CDB built from the
// default template and the transfer it asks for.
TEST_F(VendorUnique, EveryCommandWithoutArguments) {
    // Pairs such as egeterrs and egeterrs6 share an opcode (0x63), so byte 3 and the length (320
    // against 384) are what tell them apart.
    const Command commands[] = {
        {"addcap", 0x2a, false, 32, 2},    {"addfull", 0x62, false, 4468, 2},
        {"addfull6", 0x62, true, 4660, 2}, {"chk", 0x0f, false, 808, 1},
        {"chkar", 0x1b, false, 0, 0},      {"chkasync", 0x1e, false, 0, 0},
        {"chkstat", 0x24, false, 12, 1},   {"cpureset", 0x57, false, 0, 0},
        {"egeterrs", 0x63, false, 320, 1}, {"egeterrs6", 0x63, true, 384, 1},
        {"egeteci", 0x67, false, 364, 1},  {"egeteci6", 0x67, true, 428, 1},
        {"enq", 0x05, false, 100, 1},      {"enq3", 0x1c, false, 128, 1},
        {"epdstat", 0x64, false, 2560, 1}, {"epdstat6", 0x64, true, 3072, 1},
        {"failover", 0x51, false, 0, 0},   {"flush", 0x0a, false, 0, 0},
        {"geteci", 0x42, false, 184, 1},   {"geterrs", 0x17, false, 140, 1},
        {"getmsstat", 0x55, false, 20, 1}, {"getpdstats", 0x3f, false, 1120, 1},
        {"getrpltbl", 0x0e, false, 36, 1}, {"getsde", 0x15, false, 420, 1},
        {"getsdi", 0x19, false, 64, 1},    {"getsdstats", 0x3e, false, 288, 1},
        {"init", 0x28, false, 0, 0},       {"initstat", 0x29, false, 4, 1},
        {"rbstat", 0x0c, false, 12, 1},    {"rdbcfg", 0x38, false, 3784, 1},
        {"rdcfg", 0x07, false, 3784, 1},   {"rdcfg2", 0x3d, false, 64, 1},
        {"rdfull", 0x61, false, 4468, 1},  {"rdfull6", 0x61, true, 4660, 1},
        {"rdlunmap", 0x59, false, 32, 1},  {"readbbt", 0x0b, false, 808, 1},
        {"release", 0x54, false, 0, 0},    {"relinquish", 0x53, false, 0, 0},
        {"size", 0x08, false, 8, 1},       {"wrcfg", 0x06, false, 3784, 2},
        {"wrcfg2", 0x3c, false, 64, 2},    {"wrcod", 0x49, false, 72, 2},
        {"wrfull", 0x60, false, 4468, 2},  {"wrfull6", 0x60, true, 4660, 2},
        {"wrlunmap", 0x58, false, 32, 2},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        // Options add to the settings they find. Without the reset, chkar, which has no data,
        // would still show the 808 bytes that chk left in txdatasize.
        settings = RunSettings{};
        parse({"-vu", c.name});
        // The length is split high byte first: 4468 is 0x1174, so addfull expects 0x11 in byte 7
        // and 0x74 in byte 8.
        const Cdb expected = {0x20,
                              0,
                              c.opcode,
                              uint8_t(c.six_channel ? 1 : 0),
                              0,
                              0,
                              0,
                              uint8_t(c.length >> 8),
                              uint8_t(c.length & 0xff),
                              0};
        EXPECT_EQ(template_bytes(), expected);
        EXPECT_EQ(settings.cdbcount, 10);
        EXPECT_TRUE(settings.vu);
        EXPECT_EQ(settings.vuname, c.name);
        EXPECT_EQ(settings.vulen, c.length);
        EXPECT_EQ(int(settings.vudir), c.direction);
        EXPECT_EQ(settings.txdatasize, uint32_t(c.length));
        EXPECT_FALSE(settings.datain); // the direction is applied when the request is built
        EXPECT_FALSE(settings.dataout);
    }
}

// One command line with the template, length and direction it must produce. Unlike Command, it
// spells out the CDB, so it can hold argument bytes and fixed values in bytes 3 to 5.
struct VuCase {
    std::vector<std::string> options;
    Cdb cdb;
    int vulen;
    int vudir;
};

// Covers the ten commands with arguments, plus rdlcd, whose fixed 0x50 and 0xc0 in bytes 3 and 4
// do not fit the pattern of the table above. Arguments are read with C prefixes, so "010" gives 8
// and "0x10" gives 16, and the low byte is kept: 300 becomes 0x2c and -1 becomes 0xff. For wrlcd
// the argument is the length, cut the same way: 0x1ff gives 255.
TEST_F(VendorUnique, WorkedExamples) {
    const VuCase cases[] = {
        {{"-vu", "getdevst", "1", "0"}, {0x20, 0, 0x14, 0x01, 0, 0, 0, 0, 0x0c, 0}, 12, 1},
        {{"-vu", "egeterrs6"}, {0x20, 0, 0x63, 0x01, 0, 0, 0, 0x01, 0x80, 0}, 384, 1},
        {{"-vu", "egeteci6"}, {0x20, 0, 0x67, 0x01, 0, 0, 0, 0x01, 0xac, 0}, 428, 1},
        {{"-vu", "rdlcd"}, {0x20, 0, 0x40, 0x50, 0xc0, 0, 0, 0, 0x50, 0}, 80, 1},
        {{"-vu", "wrlcd", "20"}, {0x20, 0, 0x41, 0x02, 0x01, 0, 0, 0, 0x14, 0}, 20, 2},
        {{"-vu", "wrlcd", "0x1ff"}, {0x20, 0, 0x41, 0x02, 0x01, 0, 0, 0, 0xff, 0}, 255, 2},
        {{"-vu", "wrlcd", "0"}, {0x20, 0, 0x41, 0x02, 0x01, 0, 0, 0, 0, 0}, 0, 2},
        {{"-vu", "failover"}, {0x20, 0, 0x51, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {{"-vu", "rebuildctrl", "1", "2", "300"}, {0x20, 0, 0x1f, 1, 2, 0x2c, 0, 0, 0, 0}, 0, 0},
        {{"-vu", "aemi", "0x10"}, {0x20, 0, 0x52, 0x10, 0, 0, 0, 0, 0, 0}, 0, 0},
        {{"-vu", "startdev", "0x1", "010", "-1"}, {0x20, 0, 0x10, 1, 8, 0xff, 0, 0, 0, 0}, 0, 0},
        {{"-vu", "loprate", "3", "4"}, {0x20, 0, 0x45, 3, 4, 0, 0, 0, 1, 0}, 1, 1},
        {{"-vu", "lopstart", "3", "4"}, {0x20, 0, 0x44, 3, 4, 0, 0, 0, 2, 0}, 2, 1},
        {{"-vu", "lopstatus", "3", "4"}, {0x20, 0, 0x43, 3, 4, 0, 0, 1, 0, 0}, 256, 1},
        {{"-vu", "rebuild", "1", "2"}, {0x20, 0, 0x09, 1, 2, 0, 0, 0x03, 0x28, 0}, 808, 1},
        {{"-vu", "rebuildasync", "1", "2"}, {0x20, 0, 0x16, 1, 2, 0, 0, 0, 0, 0}, 0, 0},
    };
    for (const VuCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        // The case "wrlcd 0" comes right after one of 255 bytes; with a zero length it would keep
        // that size if the settings were not reset.
        settings = RunSettings{};
        parse(c.options);
        EXPECT_EQ(template_bytes(), c.cdb);
        EXPECT_EQ(settings.cdbcount, 10);
        EXPECT_EQ(settings.vulen, c.vulen);
        EXPECT_EQ(int(settings.vudir), c.vudir);
        EXPECT_EQ(settings.txdatasize, uint32_t(c.vulen)); // 0 stays 0 by default
    }
}

// A command without data leaves an earlier size alone; one with data replaces it.
TEST_F(VendorUnique, SizeOnlyFromANonzeroLength) {
    parse({"-s", "36", "-vu", "failover"});
    EXPECT_EQ(settings.txdatasize, 36u);
    EXPECT_TRUE(settings.sizegiven);
    // Parsed on top of the same settings on purpose: the 36 from -s is still there, and the 100
    // bytes of enq must replace it.
    parse({"-vu", "enq"});
    EXPECT_EQ(settings.txdatasize, 100u);
}

// Bytes 1, 6 and 9, and 3 to 5 where no rule writes them, keep the template's values.
TEST_F(VendorUnique, BytesNoRuleWritesKeepTheTemplate) {
    // Fills template byte n with 0xa0 + n, so that a byte still holding its own number was not
    // written by -vu.
    const std::vector<std::string> prefix = {"-x", "a0", "a1", "a2", "a3", "a4", "a5",
                                             "a6", "a7", "a8", "a9", "aa", "ab"};
    // Bytes 0, 2, 7 and 8 are replaced in each case, even by zero: aemi has no data, yet bytes 7
    // and 8 become 0. Byte 3 stays 0xa3 for enq, so the 0 expected for it in the table test comes
    // from the default template and not from a rule.
    const std::pair<std::vector<std::string>, Cdb> cases[] = {
        {{"-vu", "enq"}, {0x20, 0xa1, 0x05, 0xa3, 0xa4, 0xa5, 0xa6, 0, 0x64, 0xa9, 0xaa, 0xab}},
        {{"-vu", "egeteci6"},
         {0x20, 0xa1, 0x67, 0x01, 0xa4, 0xa5, 0xa6, 0x01, 0xac, 0xa9, 0xaa, 0xab}},
        {{"-vu", "rdlcd"}, {0x20, 0xa1, 0x40, 0x50, 0xc0, 0xa5, 0xa6, 0, 0x50, 0xa9, 0xaa, 0xab}},
        {{"-vu", "aemi", "7"}, {0x20, 0xa1, 0x52, 7, 0xa4, 0xa5, 0xa6, 0, 0, 0xa9, 0xaa, 0xab}},
        {{"-vu", "getdevst", "1", "0"},
         {0x20, 0xa1, 0x14, 1, 0, 0xa5, 0xa6, 0, 0x0c, 0xa9, 0xaa, 0xab}},
        {{"-vu", "wrlcd", "20"}, {0x20, 0xa1, 0x41, 2, 1, 0xa5, 0xa6, 0, 0x14, 0xa9, 0xaa, 0xab}},
    };
    for (const auto& [options, cdb] : cases) {
        SCOPED_TRACE(testing::PrintToString(options));
        settings = RunSettings{};
        // The -x bytes must come first, since -vu writes into the template as it stands at that
        // point.
        std::vector<std::string> all = prefix;
        all.insert(all.end(), options.begin(), options.end());
        parse(all);
        EXPECT_EQ(template_bytes(), cdb);
        // The count is ten even though -x gave twelve bytes; the last two stay in the template
        // unused by the count.
        EXPECT_EQ(settings.cdbcount, 10);
    }
}

TEST_F(VendorUnique, ACommandWithoutArgumentsMayBeFollowedByOptions) {
    // enq takes no arguments, so the words after it are parsed as options and not consumed as its
    // values.
    parse({"-vu", "enq", "-v", "-t", "5"});
    EXPECT_TRUE(settings.vu);
    EXPECT_TRUE(settings.verbose);
    EXPECT_EQ(settings.timeout, 5u);
    EXPECT_EQ(settings.vuname, "enq");
}

// Calls the builder directly to check the index it hands back: from 3, the three arguments of
// rebuildctrl lead to 6, while enq takes none and returns 3 unchanged, leaving -v to the option
// parser. The name is set by hand because the builder takes it from settings.
TEST_F(VendorUnique, BuildReturnsTheLastArgumentTaken) {
    Argv a({"-vu", "rebuildctrl", "1", "2", "3"});
    settings.vuname = "rebuildctrl";
    EXPECT_EQ(build_vu_cdb(settings, 3, a.argc(), a.argv()), 6);
    Argv b({"-vu", "enq", "-v"});
    settings.vuname = "enq";
    EXPECT_EQ(build_vu_cdb(settings, 3, b.argc(), b.argv()), 3);
}

// An exit status keeps the low eight bits, so 270 is seen as 14 and 269 as 13. An unknown name
// gives the first; a missing name or a wrong number of arguments gives the second.
TEST_F(VendorUnique, ErrorStatuses) {
    EXPECT_EQ(parse_status({"-vu", "GETDEVST"}), 270 & 0xff);
    EXPECT_EQ(parse_status({"-vu", "nosuch", "-v"}), 270 & 0xff);
    EXPECT_EQ(parse_status({"-vu", "getdevst", "1"}), 269 & 0xff);
    // Both arguments are present, but the extra word is an error here, whereas enq accepts options
    // after it.
    EXPECT_EQ(parse_status({"-vu", "getdevst", "1", "0", "-v"}), 269 & 0xff);
    EXPECT_EQ(parse_status({"-vu", "wrlcd"}), 269 & 0xff);
    EXPECT_EQ(parse_status({"-vu"}), 269 & 0xff);
    EXPECT_EQ(parse_status({"-vu", "getdevst", "1", "0"}), 0);
}

} // namespace
