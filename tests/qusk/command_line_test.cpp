// qusk's command line: the number conversions, the option table lookup, every option's
// effect and CDB builder, the limits (the program's parse errors and debug lines are in
// qusk_cli_test.cpp).
#include "capture.h"
#include "child_process.h"
#include "parse_helpers.h"
#include "qusk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using CommandLine = ParseTest;

// --- conversions -------------------------------------------------------------------------------

struct Conversion {
    const char* text;
    // What convert_number gives: a leading 0x means hex, another leading 0 octal, anything else
    // decimal.
    uint32_t number; // automatic base
    // What convert_hex gives for the same text, with or without a 0x prefix.
    uint32_t hex;
};

TEST(Conversions, AutomaticBaseAndHex) {
    // Both conversions skip leading white space, take one sign and stop at the first character
    // that is no digit of their base; no digits at all give 0. A value above 32 bits becomes
    // 4294967295. A minus sign wraps what fits, so -4294967295 gives 1 in decimal, while the same
    // digits read as hex are already too large.
    const Conversion cases[] = {
        {"0", 0, 0},
        {"36", 36, 0x36},
        {"0x100", 256, 0x100},
        {"0X1f", 31, 0x1f},
        {"010", 8, 0x10},
        {"08", 0, 8},  // octal stops at 8
        {"09x", 0, 9}, // hex stops at x
        {"abc", 0, 0xabc},
        {"", 0, 0},
        {"0x", 0, 0},
        {"-", 0, 0},
        {"  \t12", 12, 0x12},
        {"\n-1", 4294967295u, 4294967295u},
        {"+7", 7, 7},
        {"-2", 4294967294u, 4294967294u},
        {"-0x10", 0xfffffff0u, 0xfffffff0u},
        {"12abc", 12, 0x12abc},
        {"1.5", 1, 1},
        {"99 7", 99, 0x99},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", 4294967295u, 4294967295u},
        {"99999999999999999999999", 4294967295u, 4294967295u},
        {"-4294967296", 4294967295u, 4294967295u}, // too large before the sign applies
        {"-4294967295", 1, 4294967295u},
        {"0xffffffff", 4294967295u, 4294967295u},
        {"0x100000000", 4294967295u, 4294967295u},
        {"ffffffff", 0, 4294967295u},
        {"37777777777", 4294967295u, 4294967295u},
        {"037777777777", 4294967295u, 4294967295u},
        {"040000000000", 4294967295u, 4294967295u},
        {"- 5", 0, 0}, // no white space after the sign
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(convert_number(c.text), c.number);
        EXPECT_EQ(convert_hex(c.text), c.hex);
    }
}

// --- the option table --------------------------------------------------------------------------

TEST(FindOption, ExactNamesOnly) {
    // The result is the row's index in option_table, so moving or inserting a row changes the
    // numbers expected here.
    EXPECT_EQ(find_option("-b"), 0);
    EXPECT_EQ(find_option("-f"), 5);
    EXPECT_EQ(find_option(""), 6); // the first continuation row
    EXPECT_EQ(find_option("-ptreadcap"), 25);
    EXPECT_EQ(find_option("-z"), 50);
    // Near misses: other case, a prefix or an extension of a name, a missing dash, a space before
    // or after. None of them may match.
    for (const char* absent : {"-B", "-zz", "-", "b", "/?", "-h3", "-s ", " -s"}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(find_option(absent), OPTION_NOT_FOUND);
    }
}

// Every row but the continuation rows is found under its own name.
TEST(FindOption, EveryNamedRowFindsItself) {
    for (size_t i = 0; i < std::size(option_table); ++i) {
        // Continuation rows are looked up as the empty string, which gives the first of them, so a
        // later one could not find its own index.
        if (option_table[i].id == OPT_CONTINUATION) continue;
        SCOPED_TRACE(option_table[i].name);
        // This also fails if two rows share a name, because the second would give the index of the
        // first.
        EXPECT_EQ(find_option(option_table[i].name), int(i));
    }
}

// --- simple options ----------------------------------------------------------------------------

TEST_F(CommandLine, NoOptionsLeavesTheDefaults) {
    // With no options the fixture's settings stay as they were built, which makes these values the
    // baseline for the other tests.
    parse({});
    EXPECT_EQ(settings.loopcount, 1u);
    EXPECT_EQ(settings.timeout, 60u);
    EXPECT_TRUE(settings.uaretry);
    EXPECT_EQ(template_bytes(), Cdb{});
    EXPECT_EQ(settings.cdbcount, 0);
}

TEST_F(CommandLine, FlagOptions) {
    parse({"-v", "-z", "-unsafe", "-recalc", "-lba", "-u", "-timestamp", "-tape", "-rescan",
           "-getadd", "-esense", "-in", "-out", ""});
    EXPECT_TRUE(settings.verbose);
    EXPECT_EQ(settings.debug, 1);
    EXPECT_TRUE(settings.unsafe);
    EXPECT_TRUE(settings.recalc);
    EXPECT_TRUE(settings.lbastamp);
    // -u is the one flag here that switches something off: uaretry starts out true.
    EXPECT_FALSE(settings.uaretry);
    EXPECT_TRUE(settings.timestamp);
    EXPECT_TRUE(settings.tape);
    EXPECT_TRUE(settings.rescan);
    EXPECT_TRUE(settings.getadd);
    EXPECT_TRUE(settings.esense);
    EXPECT_TRUE(settings.datain);
    EXPECT_TRUE(settings.dataout);
    // No option in the list asks for mtav, so it shows that the flags do not spill into a
    // neighbour. The empty option at the end of the list is accepted and changes none of the
    // fields tested.
    EXPECT_FALSE(settings.mtav);
    EXPECT_EQ(template_bytes(), Cdb{});
}

TEST_F(CommandLine, NumberOptions) {
    parse({"-n",         "0x10", "-t",    "3600",  "-p",       "X",    "-sleep", "010",
           "-sleeprand", "20",   "-seed", "-1",    "-lbarand", "5000", "100",    "-sizerand",
           "8",          "-inc", "16",    "-trap", "246",      "-s",   "abc"});
    EXPECT_EQ(settings.loopcount, 16u);
    EXPECT_EQ(settings.timeout, 3600u);
    EXPECT_EQ(settings.pattern, uint8_t('X'));
    // The argument "010" has a leading zero and is read as octal, hence 8.
    EXPECT_EQ(settings.sleep, 8u);
    EXPECT_EQ(settings.sleeprand, 20u);
    EXPECT_EQ(settings.seed, 4294967295u); // "-1" is an argument like any other
    EXPECT_TRUE(settings.lbarandom);
    EXPECT_EQ(settings.lbabase, 5000u);
    EXPECT_EQ(settings.lbarand, 100u);
    EXPECT_EQ(settings.sizerand, 8u);
    EXPECT_EQ(settings.inc, 16u);
    EXPECT_EQ(settings.trap, 246u);
    // "abc" has no decimal digits and converts to 0. The size still counts as given, so sizegiven
    // and not a nonzero txdatasize tells whether -s was used.
    EXPECT_EQ(settings.txdatasize, 0u);
    EXPECT_TRUE(settings.sizegiven);
    EXPECT_EQ(template_bytes(), Cdb{});
}

TEST_F(CommandLine, PatternTakesTheFirstCharacterAndEmptyGivesZero) {
    parse({"-p", "XYZ"});
    EXPECT_EQ(settings.pattern, uint8_t('X'));
    parse({"-p", ""});
    // The first character of an empty argument is its terminating NUL.
    EXPECT_EQ(settings.pattern, uint8_t(0));
    parse({"-p", "\xff"});
    // The byte is compared as uint8_t, so the result does not depend on whether char is signed.
    EXPECT_EQ(settings.pattern, uint8_t(0xff));
}

TEST_F(CommandLine, LaterOptionsOverwriteEarlierOnes) {
    parse({"-s", "100", "-s", "200", "-t", "5", "-t", "7", "-p", "A", "-p", "B", "-n", "3", "-n",
           "0"});
    EXPECT_EQ(settings.txdatasize, 200u);
    EXPECT_EQ(settings.timeout, 7u);
    EXPECT_EQ(settings.pattern, uint8_t('B'));
    // Zero is stored as it is and not replaced by the default of 1.
    EXPECT_EQ(settings.loopcount, 0u);

    // Fresh settings, so that nothing left by the options above can pass for the work of the next
    // ones.
    settings = RunSettings{};
    parse({"-inq", "-readcap"});
    // -inq left 0x40 in byte 4, and -readcap clears it along with the rest of its ten bytes.
    EXPECT_EQ(template_bytes(), (Cdb{0x25}));
    EXPECT_EQ(settings.cdbcount, 10);
    EXPECT_EQ(settings.txdatasize, 8u);

    settings = RunSettings{};
    parse({"-r", "5", "2", "-s", "36"});
    // -r 5 2 had set the size to 2 * 512 = 1024. The later -s replaces the size but leaves the
    // block count at 2.
    EXPECT_EQ(settings.txdatasize, 36u);
    EXPECT_EQ(settings.count, 2u);
}

TEST_F(CommandLine, PtKeepsTheLowEightBitsAndBuildsNothing) {
    parse({"-pt", "1", "2"});
    EXPECT_TRUE(settings.pt);
    EXPECT_EQ(settings.ptchan, 1);
    EXPECT_EQ(settings.pttgt, 2);
    parse({"-pt", "0x123", "f"});
    // Both arguments are read as hex, so "f" is 15, and 0x123 loses its upper bits and gives 0x23.
    EXPECT_EQ(settings.ptchan, 0x23);
    EXPECT_EQ(settings.pttgt, 0x0f);
    EXPECT_EQ(template_bytes(), Cdb{});
    // -pt just records the channel and target. Neither the template nor cdbset changes, unlike
    // with -pttur, -ptinq and -ptreadcap.
    EXPECT_FALSE(settings.cdbset);
}

// --- CDB builders ------------------------------------------------------------------------------

struct BuilderCase {
    std::vector<std::string> options;
    // Bytes not listed in a row are zero, so a stray byte after the command fails the comparison
    // too.
    Cdb cdb;
    // Stays 0 for -r, -w and the pass-through builders, which do not set it.
    int cdbcount;
    uint32_t txdatasize;
    // sizegiven is not the same as a nonzero txdatasize: -r, -w, -ptrb, -ptwb and -vu getdevst set
    // a size and leave it false.
    bool sizegiven, datain, dataout, cdbset;
};

// From the default template, every builder's bytes and fields.
TEST_F(CommandLine, Builders) {
    // -r and -w put the block address high byte first in bytes 2 to 5, the count in bytes 7 and 8,
    // and take 512 bytes a block: 246 blocks give 125952. The pass-through builders pack channel
    // and target into byte 3, so 2 and 3 give 0x23. A -ptwb length of 300 is 0x012c, bytes 1 and
    // 0x2c. -x reads its bytes as hex and keeps the low eight bits: 1ff becomes 0xff.
    const BuilderCase cases[] = {
        {{"-r", "5", "2"}, {0x28, 0, 0, 0, 0, 5, 0, 0, 2, 0}, 0, 1024, false, true, false, false},
        {{"-r", "0x01020304", "246"},
         {0x28, 0, 1, 2, 3, 4, 0, 0, 0xf6, 0},
         0,
         125952,
         false,
         true,
         false,
         false},
        {{"-w", "0x10", "3"},
         {0x2a, 0, 0, 0, 0, 0x10, 0, 0, 3, 0},
         0,
         1536,
         false,
         false,
         true,
         false},
        {{"-tur"}, {}, 6, 0, false, false, false, true},
        {{"-inq"}, {0x12, 0, 0, 0, 0x40, 0}, 6, 64, true, true, false, true},
        {{"-readcap"}, {0x25}, 10, 8, true, true, false, true},
        {{"-x", "12", "0", "0", "0", "24", "0", "-in", "-s", "36"},
         {0x12, 0, 0, 0, 0x24, 0},
         6,
         36,
         true,
         true,
         false,
         true},
        {{"-x", "2a", "0", "0", "0", "0x10", "0", "0", "0", "8", "0"},
         {0x2a, 0, 0, 0, 0x10, 0, 0, 0, 8, 0},
         10,
         0,
         false,
         false,
         false,
         true},
        {{"-x", "1ff", "0x0112"}, {0xff, 0x12}, 2, 0, false, false, false, true},
        {{"-x", "-in"}, {}, 0, 0, false, false, false, true}, // -in is passed over
        {{"-x", "", "7"}, {0, 7}, 2, 0, false, false, false, true},
        {{"-pttur", "1", "2"}, {0x21, 0, 0, 0x12}, 0, 0, false, false, false, true},
        {{"-pttur", "1", "f"}, {0x21, 0, 0, 0x1f}, 0, 0, false, false, false, true},
        {{"-ptinq", "2", "3"},
         {0x21, 0, 0x12, 0x23, 0, 0, 0, 0, 0x40, 0},
         0,
         64,
         true,
         true,
         false,
         true},
        {{"-ptreadcap", "0", "6"}, {0x21, 0, 0x25, 0x06}, 0, 8, true, true, false, true},
        {{"-ptrb", "0", "6", "1", "0x200"},
         {0x21, 1, 0x3c, 0x06, 1, 0, 0, 2, 0, 0},
         0,
         512,
         false,
         true,
         false,
         false},
        {{"-ptwb", "1", "2", "300"},
         {0x21, 1, 0x3b, 0x12, 0, 0, 0, 1, 0x2c, 0},
         0,
         300,
         false,
         false,
         true,
         false},
        {{"-vu", "getdevst", "1", "0"},
         {0x20, 0, 0x14, 1, 0, 0, 0, 0, 0x0c, 0},
         10,
         12,
         false,
         false,
         false,
         false},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        // Each row starts from the default template, otherwise bytes of the row before would show
        // through where a builder writes nothing.
        settings = RunSettings{};
        parse(c.options);
        EXPECT_EQ(template_bytes(), c.cdb);
        EXPECT_EQ(settings.cdbcount, c.cdbcount);
        EXPECT_EQ(settings.txdatasize, c.txdatasize);
        EXPECT_EQ(settings.sizegiven, c.sizegiven);
        EXPECT_EQ(settings.datain, c.datain);
        EXPECT_EQ(settings.dataout, c.dataout);
        EXPECT_EQ(settings.cdbset, c.cdbset);
    }
}

TEST_F(CommandLine, BuilderFields) {
    parse({"-r", "5", "2"});
    EXPECT_EQ(settings.lba, 5u);
    EXPECT_EQ(settings.count, 2u);
    EXPECT_TRUE(settings.readcmd);
    EXPECT_FALSE(settings.writecmd);

    settings = RunSettings{};
    parse({"-w", "1000", "16"});
    EXPECT_EQ(settings.lba, 1000u);
    EXPECT_EQ(settings.count, 16u);
    EXPECT_TRUE(settings.writecmd);
    EXPECT_FALSE(settings.readcmd);

    settings = RunSettings{};
    parse({"-ptrb", "0x101", "2", "0x1ab", "0x1000"});
    EXPECT_EQ(settings.ptchan, 1);
    EXPECT_EQ(settings.pttgt, 2);
    // The channel 0x101 above and the buffer number 0x1ab below are both cut to their low eight
    // bits.
    EXPECT_EQ(settings.ptbuf, 0xab);
    EXPECT_EQ(settings.count, 0x1000u);
    EXPECT_TRUE(settings.ptbuffercmd);
    // The buffer commands set ptbuffercmd and leave pt alone, so the two flags tell -ptrb apart
    // from a plain -pt.
    EXPECT_FALSE(settings.pt);
    // The length 0x1000 lies in bytes 7 and 8 as 0x10 and 0.
    EXPECT_EQ(template_bytes(), (Cdb{0x21, 1, 0x3c, 0x12, 0xab, 0, 0, 0x10, 0, 0}));

    settings = RunSettings{};
    parse({"-ptwb", "0", "6", "0x1ec00"}); // the length keeps 16 bits in the CDB
    EXPECT_EQ(settings.count, 125952u);
    EXPECT_EQ(settings.txdatasize, 125952u);
    // 125952 is 0x1ec00. Bytes 7 and 8 hold 0xec and 0x00, while count and txdatasize above keep
    // the full number.
    EXPECT_EQ(template_bytes(), (Cdb{0x21, 1, 0x3b, 0x06, 0, 0, 0, 0xec, 0x00, 0}));
}

// Bytes and fields that no rule of a builder writes keep what an earlier option left.
TEST_F(CommandLine, BuildersLeaveOtherTemplateBytesAlone) {
    // Twelve bytes, each 0xa0 plus its own index, so a byte that survives a builder shows where it
    // came from and cannot be mistaken for a cleared one.
    const std::vector<std::string> prefix = {"-x", "a0", "a1", "a2", "a3", "a4", "a5",
                                             "a6", "a7", "a8", "a9", "aa", "ab"};
    // How much a builder clears differs. -r and -w leave bytes 1, 6 and 9, -tur and -inq write six
    // bytes, -readcap and the pass-through builders ten, apart from -pt, which writes none. -x
    // replaces just the bytes it is given, and -vu failover writes bytes 0, 2, 7 and 8. Bytes 10
    // and 11 survive in each row.
    const std::pair<std::vector<std::string>, Cdb> cases[] = {
        {{"-r", "5", "2"}, {0x28, 0xa1, 0, 0, 0, 5, 0xa6, 0, 2, 0xa9, 0xaa, 0xab}},
        {{"-w", "5", "2"}, {0x2a, 0xa1, 0, 0, 0, 5, 0xa6, 0, 2, 0xa9, 0xaa, 0xab}},
        {{"-tur"}, {0, 0, 0, 0, 0, 0, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab}},
        {{"-inq"}, {0x12, 0, 0, 0, 0x40, 0, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab}},
        {{"-readcap"}, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xaa, 0xab}},
        {{"-x", "1", "2"}, {1, 2, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab}},
        {{"-pt", "1", "2"},
         {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab}},
        {{"-pttur", "1", "2"}, {0x21, 0, 0, 0x12, 0, 0, 0, 0, 0, 0, 0xaa, 0xab}},
        {{"-ptinq", "1", "2"}, {0x21, 0, 0x12, 0x12, 0, 0, 0, 0, 0x40, 0, 0xaa, 0xab}},
        {{"-ptreadcap", "1", "2"}, {0x21, 0, 0x25, 0x12, 0, 0, 0, 0, 0, 0, 0xaa, 0xab}},
        {{"-ptrb", "1", "2", "3", "4"}, {0x21, 1, 0x3c, 0x12, 3, 0, 0, 0, 4, 0, 0xaa, 0xab}},
        {{"-ptwb", "1", "2", "4"}, {0x21, 1, 0x3b, 0x12, 0, 0, 0, 0, 4, 0, 0xaa, 0xab}},
        {{"-vu", "failover"}, {0x20, 0xa1, 0x51, 0xa3, 0xa4, 0xa5, 0xa6, 0, 0, 0xa9, 0xaa, 0xab}},
    };
    for (const auto& [options, cdb] : cases) {
        SCOPED_TRACE(testing::PrintToString(options));
        settings = RunSettings{};
        // The prefix and the options under test go into one command line, so the builder meets a
        // template already filled by -x. Since the prefix holds the full twelve bytes, -x stops
        // there and the next word is read as an option.
        std::vector<std::string> all = prefix;
        all.insert(all.end(), options.begin(), options.end());
        parse(all);
        EXPECT_EQ(template_bytes(), cdb);
    }
    // -r, -w and the pass-through builders leave cdbcount as -x set it
    settings = RunSettings{};
    std::vector<std::string> all = prefix;
    // Two builders in a row, from both groups that leave the count alone.
    all.insert(all.end(), {"-r", "0", "1", "-ptrb", "0", "0", "0", "1"});
    parse(all);
    EXPECT_EQ(settings.cdbcount, 12);
}

TEST_F(CommandLine, RawCdbTakesAtMostTwelveBytes) {
    parse({"-x", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "-v"});
    EXPECT_EQ(template_bytes(), (Cdb{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xa, 0xb, 0xc}));
    // The bytes are counted as they are taken, and the -v after the twelfth is an option again.
    EXPECT_EQ(settings.cdbcount, 12);
    EXPECT_TRUE(settings.verbose);
    // A thirteenth byte is looked up as an option.
    EXPECT_EQ(parse_status({"-x", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d"}),
              269 & 0xff);
}

TEST_F(CommandLine, RawCdbDirectlyFollowedByAnOption) {
    parse({"-x", "-in", "-v"});
    // -x counts as a CDB given even though it took no byte.
    EXPECT_TRUE(settings.cdbset);
    EXPECT_EQ(settings.cdbcount, 0);
    // -in was used up as the word after -x and had no effect of its own. After at least one byte
    // it would work, as the -x row with "-in" and "-s" in Builders shows.
    EXPECT_FALSE(settings.datain);
    EXPECT_TRUE(settings.verbose);
    // The option passed over is not even looked up.
    settings = RunSettings{};
    // -zz is in no row of the table. Were it looked up, the run would end with error 269 and not
    // return here.
    parse({"-x", "-zz"});
    EXPECT_EQ(settings.cdbcount, 0);
}

// --- files -------------------------------------------------------------------------------------

std::string first_line(FILE* f) {
    // Zeroed and larger than the lines these tests write; fgets keeps the newline, so the expected
    // strings end in one.
    char line[64] = {};
    // A null stream and one with nothing left to read give the same marker, so a file that was not
    // opened shows up as a failed comparison and not as a crash.
    if (f == nullptr || std::fgets(line, sizeof line, f) == nullptr) return "<none>";
    return line;
}

TEST_F(CommandLine, FilesAreOpenedAsTheOptionIsMet) {
    TempDir dir;
    dir.write("tur.cdb", "0 0 0 0 0 0\n");
    dir.write("data.hex", "01 02\n");
    dir.write("data.bin", "BIN\n");
    parse({"-c", dir.file("tur.cdb"), "-f", dir.file("data.hex")});
    EXPECT_TRUE(settings.cdbfromfile);
    EXPECT_EQ(settings.cdbfilename, dir.file("tur.cdb"));
    // Reading the first line here shows that parsing opened the file and left it at its start.
    EXPECT_EQ(first_line(settings.cdbfile), "0 0 0 0 0 0\n");
    EXPECT_TRUE(settings.hexdata);
    EXPECT_FALSE(settings.binarydata);
    // Naming a data file is enough to make the transfer an output; -out is not needed.
    EXPECT_TRUE(settings.dataout);
    EXPECT_EQ(settings.txdatafilename, dir.file("data.hex"));
    EXPECT_EQ(first_line(settings.txdatafile), "01 02\n");

    // A second data file replaces the stream and the name of the first.
    parse({"-b", dir.file("data.bin")});
    // The settings are not reset before this second parse, because the point is what -b does to
    // the values left by -f.
    EXPECT_TRUE(settings.binarydata);
    // hexdata and binarydata exclude each other, so the later option has to clear the flag of the
    // earlier one.
    EXPECT_FALSE(settings.hexdata);
    EXPECT_EQ(settings.txdatafilename, dir.file("data.bin"));
    EXPECT_EQ(first_line(settings.txdatafile), "BIN\n");
}

TEST_F(CommandLine, LongFileNamesAreKeptWhole) {
    TempDir dir;
    // The name alone has 204 characters and the directory comes on top, so a short fixed buffer
    // for the path would cut it.
    const std::string name = std::string(200, 'n') + ".cdb";
    dir.write(name, "12 0 0 0 24 0\n");
    parse({"-c", dir.file(name)});
    EXPECT_EQ(settings.cdbfilename, dir.file(name));
    EXPECT_EQ(first_line(settings.cdbfile), "12 0 0 0 24 0\n");
}

TEST_F(CommandLine, FilesThatCannotBeOpened) {
    TempDir dir;
    // An exit status keeps the low eight bits of the error number, which is why the expected
    // values are masked: 260 arrives as 4, and 261 as 5 for both kinds of data file.
    EXPECT_EQ(parse_status({"-c", dir.file("none.cdb")}), 260 & 0xff);
    EXPECT_EQ(parse_status({"-f", dir.file("none.hex")}), 261 & 0xff);
    EXPECT_EQ(parse_status({"-b", dir.file("none.bin")}), 261 & 0xff);
}

// --- limits ------------------------------------------------------------------------------------

TEST_F(CommandLine, LimitsAcceptTheLargestValue) {
    // The limits meet in one number: 246 blocks of 512 bytes are 125952 bytes, or 0x1ec00.
    // -sizerand accepts one more than the block limit, 247.
    const std::vector<std::string> accepted[] = {
        {"-s", "125952"},
        {"-s", "0x1ec00"},
        {"-r", "0", "246"},
        {"-w", "0", "246"},
        {"-trap", "246"},
        {"-sizerand", "247"},
        {"-ptrb", "0", "6", "0", "125952"},
        {"-ptwb", "0", "6", "125952"},
    };
    for (const auto& options : accepted) {
        SCOPED_TRACE(testing::PrintToString(options));
        EXPECT_EQ(parse_status(options), 0);
    }
    // parse_status reports just how the run ended, so the stored value needs a parse in this
    // process.
    parse({"-s", "125952"});
    EXPECT_EQ(settings.txdatasize, 125952u);
}

TEST_F(CommandLine, LimitsRefuseOneMore) {
    // "-1" converts to 4294967295 and fails as too large, not as negative. In the last three rows
    // 0x800000 * 512 is exactly 2^32 and would wrap to 0, and 0x800001 * 512 would wrap to 512.
    // Both would then pass a limit on bytes, so the product must not be tested in 32 bits.
    const std::vector<std::string> refused[] = {
        {"-s", "125953"},
        {"-s", "-1"},
        {"-r", "0", "247"},
        {"-w", "0", "247"},
        {"-trap", "247"},
        {"-sizerand", "248"},
        {"-ptrb", "0", "6", "0", "125953"},
        {"-ptwb", "0", "6", "125953"},
        // block counts whose byte count would wrap in 32 bits
        {"-r", "0", "0x800000"},
        {"-w", "0", "0x800001"},
        {"-trap", "0x800000"},
    };
    for (const auto& options : refused) {
        SCOPED_TRACE(testing::PrintToString(options));
        // Sizes and block counts share one error, 263, which leaves 7 in the exit status.
        EXPECT_EQ(parse_status(options), 263 & 0xff);
    }
}

TEST_F(CommandLine, MissingArguments) {
    // Options of one to four arguments, each with too few words after it. The last row shows that
    // a valid option before the incomplete one does not help.
    const std::vector<std::string> cases[] = {
        {"-s"},  {"-r", "1"}, {"-lbarand", "1"}, {"-ptrb", "0", "6", "1"}, {"-x"},
        {"-vu"}, {"-c"},      {"-v", "-p"},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(testing::PrintToString(options));
        EXPECT_EQ(parse_status(options), 269 & 0xff);
    }
    // Only the count is tested: an option name is taken as an argument.
    parse({"-s", "-v"});
    EXPECT_FALSE(settings.verbose);
    // "-v" is a sign with no digit after it and converts to 0.
    EXPECT_EQ(settings.txdatasize, 0u);
}

// --- the exit handler --------------------------------------------------------------------------

// The end of a run, as the test's exit handler throws it.
struct RunEnded {
    // The full number, 263 for example, since no process exit cuts it to eight bits.
    int status;
};

[[noreturn]] void throw_run_ended(int status) {
    // The handler must not return to the code that ended the run. Throwing keeps that promise and
    // unwinds to the caller of parse.
    throw RunEnded{status};
}

// What `body` writes to the descriptor `fd` (1 or 2), which points at a temporary file
// meanwhile.
std::string written_to(int fd, const std::function<void()>& body) {
    FILE* file = std::tmpfile();
    // Anything still buffered goes to the old target first, otherwise it would end up in the
    // captured text.
    std::fflush(nullptr);
    // A second descriptor for the old target, needed to put it back after `body`.
    const int saved = dup(fd);
    dup2(fileno(file), fd);
    // `body` has to catch its own exceptions: one that left it would skip the steps below, and
    // `fd` would stay on the temporary file.
    body();
    // Must come before `fd` is put back, or text still in a stdio buffer would go to the real
    // output and be missing from the result.
    std::fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    std::string text;
    // The writes through `fd` share the file's offset and left it at the end.
    std::rewind(file);
    // `c` is an int so that a byte of 0xff is not taken for EOF.
    for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
    std::fclose(file);
    return text;
}

// With a handler that throws, every end of a run comes back to the caller with the status and
// the messages of the program, and the process goes on.
TEST_F(CommandLine, AnExitHandlerTakesEachEndOfARun) {
    struct Reset {
        // Runs on each way out of the test, a failed assertion or an exception included, so that
        // the throwing handler does not stay in place for later tests.
        ~Reset() { set_exit_handler(nullptr); }
    } reset;
    set_exit_handler(throw_run_ended);
    TempDir dir;
    // The expected text is the whole of what goes to standard error, so an extra line fails too,
    // as with the -v before the unknown option.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-s", "125953"}, "Error 263, Size too big. Limit=125952.\n"},
        {{"-v", "-zz"}, "Error 269, Option <-zz> not supported.\n"},
        {{"-c", dir.file("none.cdb")},
         "Error 260, Couldn't open cdbfile: " + dir.file("none.cdb") + "\n"},
        {{"-r", "1"}, "Error 269, Missing option argument after <-r>.\n"},
    };
    for (const auto& [options, err] : cases) {
        SCOPED_TRACE(testing::PrintToString(options));
        // No run ends with -1, so the value stays recognisable if the handler was not called.
        int status = -1;
        const std::vector<std::string>& args = options; // a binding is not captured by clang 14
        EXPECT_EQ(written_to(2,
                             [&] {
                                 try {
                                     // The try block stands inside the body, which lets written_to
                                     // restore the descriptor before the status is looked at.
                                     parse(args);
                                 } catch (const RunEnded& end) {
                                     status = end.status;
                                 }
                             }),
                  err);
        // The three digits after "Error " are the number itself, so "Error 263, ..." expects
        // status 263. The handler gets the same number as the message shows.
        EXPECT_EQ(status, std::stoi(err.substr(6, 3)));
    }
    // A help page is an end of its own, without error_exit.
    int status = -1;
    // The help page goes to standard output, descriptor 1, unlike the error messages above.
    const std::string page = written_to(1, [&] {
        try {
            parse({"-h2"});
        } catch (const RunEnded& end) {
            status = end.status;
        }
    });
    // As an exit status of a process 256 would be cut to 0; the handler sees it whole.
    EXPECT_EQ(status, 256);
    // rfind from position 0 can match just at the start, so this tests the beginning of the page
    // and leaves the rest open.
    EXPECT_EQ(page.rfind("QK SCSI Command Utility\nVendor unique commands (no args): \n", 0), 0u);

    // Without a handler of its own, a run ends the process again.
    set_exit_handler(nullptr);
    // The masked status, 7, shows that the number came through a process exit again and not
    // through the handler.
    EXPECT_EQ(parse_status({"-s", "125953"}), 263 & 0xff);
}

} // namespace
