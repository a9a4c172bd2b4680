// qusksense run as a process: the sense.dat of qusk runs against a fresh default lab, sense
// bytes given with -x in the fixed and descriptor formats, files it refuses, usage errors and
// output that cannot be written. The names of keys and codes in the expected text come from
// libsgutils2 itself, called here.
#include "child_process.h"
#include "json_text.h"
#include "kit_version.h"
#include "lab_runs.h"
#include "text.h"

#include <gtest/gtest.h>
#include <scsi/sg_lib.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// --- The expected text, from the documented layout ------------------------------------------

// "  bytes:" and each byte as " %02X", 16 to a line, the lines after the first indented to the
// first byte.
std::string bytes_lines(const std::string& hex) {
    // An empty `hex` gives just "  bytes:" and the newline.
    const std::string b = bytes_of(hex);
    std::string s = "  bytes:";
    for (size_t i = 0; i < b.size(); ++i) {
        // The test on i > 0 keeps the first line from starting with a break. Twenty bytes break
        // once, before byte 16. The eight spaces are as wide as "  bytes:", and the space that "
        // %02X" brings puts the wrapped bytes in the same column.
        if (i > 0 && i % 16 == 0) s += "\n        ";
        // Through uint8_t first: where char is signed, F0h converted straight to unsigned would
        // print as FFFFFFF0.
        s += format(" %02X", unsigned(uint8_t(b[i])));
    }
    return s + "\n";
}

std::string key_line(int key) {
    char text[256];
    // The words after the number are the installed library's, so a library release with other
    // wording changes both sides of the comparison alike.
    sg_get_sense_key_str(key, int(sizeof text), text);
    return format("  sense key: %02Xh %s\n", unsigned(key), text);
}

// The library's text without its "Additional sense: " in front.
std::string asc_line(int asc, int ascq) {
    char text[256];
    sg_get_asc_ascq_str(asc, ascq, int(sizeof text), text);
    std::string t = text;
    const std::string prefix = "Additional sense: ";
    // compare() looks at the front only, so a text that does not start with the prefix is kept
    // whole.
    if (t.compare(0, prefix.size(), prefix) == 0) t = t.substr(prefix.size());
    return format("  asc/ascq: %02Xh/%02Xh ", unsigned(asc), unsigned(ascq)) + t + "\n";
}

// The library's own description of `hex`, as -v adds it: sg_get_sense_str with "    " before
// each line, given the bytes in a zeroed buffer longer than they are.
std::string library_lines(const std::string& hex, size_t length) {
    // The bytes must fit in the 1024 of `padded`, since the copy takes all of `b`. `length` is
    // separate from the size of `b`, so that a caller can give 16 bytes and have the library told
    // of 14.
    const std::string b = bytes_of(hex);
    uint8_t padded[1024] = {};
    std::memcpy(padded, b.data(), b.size());
    char text[16384] = "";
    // The false leaves out the library's own hex dump of the sense, and the four spaces go before
    // its lines as their indentation.
    sg_get_sense_str("    ", padded, int(length), false, int(sizeof text), text);
    return std::string("  libsgutils2:\n") + text;
}

// The lab's sense cut to what qusk asks for (docs/lab.md, "Sense"): MEDIUM ERROR with VALID and the
// bad LBA, and UNIT ATTENTION; additional length 18h.
std::string medium_sense(uint32_t lba, size_t length) {
    // The LBA goes into bytes 3 to 6, most significant first: 100 becomes 00 00 00 64. The shifts
    // bind tighter than the &, so each argument is one byte, and the top one needs no mask in 32
    // bits.
    std::string hex = format("F0 00 03 %02X %02X %02X %02X 18 00 00 00 00 11 00", lba >> 24,
                             lba >> 16 & 0xff, lba >> 8 & 0xff, lba & 0xff);
    while (hex.size() < length * 3 - 1) hex += " 00";
    // n bytes written as hex with single spaces take 3n - 1 characters. The 14 bytes above are 41
    // characters, so a length of 14 adds nothing and 20 (59 characters) adds six zero bytes. A
    // length below 14 does not shorten them.
    return hex;
}
std::string unit_attention_sense(size_t length) {
    // Byte 0 is 70h, without the VALID bit of F0h, and the information bytes are zero. Padded by
    // the same 3n - 1 count as the medium error's sense.
    std::string hex = "70 00 06 00 00 00 00 18 00 00 00 00 29 00";
    while (hex.size() < length * 3 - 1) hex += " 00";
    return hex;
}

std::string medium_record(size_t number, uint32_t lba, size_t length) {
    // The 32 is 8 bytes up to and including the additional length, plus 18h (24) after it. It is
    // fixed in the text, so `length` has to stay below 32 for ", of 32" to be the right heading.
    // LBA 100 ends the record as "0x00000064 (100)".
    return format("sense %zu: %zu bytes, of 32 (additional length 18h)\n", number, length) +
           bytes_lines(medium_sense(lba, length)) + "  format: fixed, current, VALID (F0h)\n" +
           key_line(3) + asc_line(0x11, 0x00) + format("  information: 0x%08X (%u)\n", lba, lba);
}
std::string unit_attention_record(size_t number, size_t length) {
    // The same heading as a medium error's record, but no information line at the end, because the
    // sense does not have VALID set.
    return format("sense %zu: %zu bytes, of 32 (additional length 18h)\n", number, length) +
           bytes_lines(unit_attention_sense(length)) + "  format: fixed, current (70h)\n" +
           key_line(6) + asc_line(0x29, 0x00);
}

// The whole of standard error for a usage error: one line with the reason, one that points to the
// help.
std::string usage_message(const std::string& message) {
    return "qusksense: " + message + "\nTry 'qusksense --help'.\n";
}

// Fixture for runs of qusksense on what qusk leaves behind. Each test gets its own object and a
// newly created lab, so faults set and files written in one test are not seen by the next. The
// helpers run the programs and compare status, standard error and standard output together.
class QusksenseRun : public LabRuns {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a lab.
    void SetUp() override { ASSERT_EQ(qusklab({"create"}).status, 0); }

    // qusksense in the lab's directory, where qusk leaves sense.dat.
    ProcessResult qusksense(const std::vector<std::string>& args, ProcessOptions o = {}) {
        // `o` is the helper's own copy: the directory is overwritten here, while the input or
        // output path a caller has set stays in force.
        o.cwd = dir.path();
        return run_process(QUSKSENSE_PATH, args, o);
    }
    // Sets a fault on the device at 1:0:0:0, with `args` after the address. It has to return void,
    // as ASSERT_EQ does not compile in a function that returns a value.
    void fault(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"fault", "1:0:0:0"};
        all.insert(all.end(), args.begin(), args.end());
        ProcessResult r = qusklab(all);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void expect_decoded(const ProcessResult& r, const std::string& out) {
        // EXPECT, not ASSERT: a wrong status still lets the two outputs be compared, and a loop
        // over cases goes on to the next one.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, out);
    }
};

// --- sense.dat from qusk --------------------------------------------------------------------

TEST_F(QusksenseRun, DecodesTheSenseDatOfAMediumError) {
    fault({"medium", "100", "200"});
    ProcessResult q = qusk({"1000", "-r", "100", "1"});
    ASSERT_EQ(q.status, 2) << q.err;
    // The file is checked before qusksense sees it, so a change in what qusk writes fails here and
    // is not taken for a decoding error.
    ASSERT_EQ(dir.read("sense.dat"), bytes_of(medium_sense(100, 14)));
    // One expected text for four ways in: no argument, which means sense.dat in the working
    // directory, its name, its path, and "-" with the same bytes on standard input.
    const std::string expected = medium_record(1, 100, 14);
    expect_decoded(qusksense({}), expected);
    expect_decoded(qusksense({"sense.dat"}), expected);
    expect_decoded(qusksense({dir.file("sense.dat")}), expected);
    // Standard input.
    ProcessOptions o;
    o.input = dir.read("sense.dat");
    expect_decoded(qusksense({"-"}, o), expected);
}

TEST_F(QusksenseRun, DecodesEveryBlockOfARunInOrder) {
    // Two unit attentions, each retried, then the read's medium error.
    fault({"ua", "2"});
    // The order in the file is the order in which the errors occurred, not that of these two calls
    // as such: the unit attentions are reported before the read can reach the bad LBA.
    fault({"medium", "100", "200"});
    ProcessResult q = qusk({"1000", "-r", "150", "1"});
    ASSERT_EQ(q.status, 2) << q.err;
    ASSERT_EQ(dir.read("sense.dat").size(), 3 * 14u);
    // Records are numbered from 1 through the whole file, and the extra "\n" is the empty line
    // between two of them. There is none after the last.
    expect_decoded(qusksense({}), unit_attention_record(1, 14) + "\n" +
                                      unit_attention_record(2, 14) + "\n" +
                                      medium_record(3, 150, 14));
}

TEST_F(QusksenseRun, FindsTheBlocksOfAnEsenseRun) {
    fault({"ua", "1"});
    fault({"medium", "100", "200"});
    ProcessResult q = qusk({"1000", "-r", "199", "1", "-esense"});
    ASSERT_EQ(q.status, 2) << q.err;
    // Two blocks of 20 make 40 bytes, which is not a multiple of 14, the length without -esense.
    // The first call below gives no length, so qusksense has to find the 20 itself.
    ASSERT_EQ(dir.read("sense.dat").size(), 2 * 20u);
    const std::string expected = unit_attention_record(1, 20) + "\n" + medium_record(2, 199, 20);
    expect_decoded(qusksense({}), expected);
    expect_decoded(qusksense({"-l", "20"}), expected);
    expect_decoded(qusksense({"--length=20"}), expected);
    // Read as 14-byte blocks, they are not whole: said on standard error, decoded as such.
    ProcessResult r = qusksense({"-l", "14"});
    // Blocks that do not come out whole are a message, not a failure: the status stays 0 and the
    // decoded text is still printed.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "qusksense: sense.dat: not whole sense blocks of at most 14 bytes\n");
    // rfind with position 0 can match at the start only, so this asks whether the output begins
    // with the heading. What follows from the wrong block length is left open.
    EXPECT_EQ(r.out.rfind("sense 1: 14 bytes, of 32 (additional length 18h)\n", 0), 0u) << r.out;
}

TEST_F(QusksenseRun, ARunWithoutSenseLeavesNothingToDecode) {
    ProcessResult q = qusk({"1000", "-tur"});
    ASSERT_EQ(q.status, 0) << q.err;
    // The file exists and is empty. That is a successful "no sense data", unlike a missing
    // sense.dat, which ends with status 1.
    ASSERT_EQ(dir.read("sense.dat"), "");
    expect_decoded(qusksense({}), "no sense data\n");
}

// --- -x -----------------------------------------------------------------------------------

TEST_F(QusksenseRun, DecodesSenseGivenInHex) {
    // `what` names the case in a failure message. `hex` goes to -x as one argument with spaces in
    // it.
    struct Case {
        const char* what;
        std::string hex;
        std::string expected;
    };
    // Eighteen bytes, 8 + 0Ah, so the heading has neither "of" nor "of them sense". Kept in a
    // variable because the comparison of ways to write the bytes, after the table, uses it again.
    const std::string illegal_fixed = "70 00 05 00 00 00 00 0A 00 00 00 00 24 00 00 CF 00 02";
    // The heading follows from the length and byte 7. With 0Ch, 20 bytes are due: 20 given print
    // plainly, 12 given print "of 20". With 06h, 14 are due, so 16 given print "14 of them sense".
    // Three bytes have no byte 7 at all. Further down, 01 05 is byte 261 (0105h), and A0h in byte
    // 2 is FILEMARK (80h) and ILI (20h) over key 0. Descriptor information has 16 digits, fixed
    // information 8.
    const std::vector<Case> cases = {
        {"fixed, VALID and the information field",
         "F0 00 03 00 01 02 03 0A 00 00 00 00 11 00 00 00 00 00",
         "sense 1: 18 bytes (additional length 0Ah)\n" +
             bytes_lines("F0 00 03 00 01 02 03 0A 00 00 00 00 11 00 00 00 00 00") +
             "  format: fixed, current, VALID (F0h)\n" + key_line(3) + asc_line(0x11, 0) +
             "  information: 0x00010203 (66051)\n"},
        // Without VALID the information field is not shown.
        {"fixed, information without VALID", "70 00 03 00 01 02 03 06 00 00 00 00 11 00",
         "sense 1: 14 bytes (additional length 06h)\n" +
             bytes_lines("70 00 03 00 01 02 03 06 00 00 00 00 11 00") +
             "  format: fixed, current (70h)\n" + key_line(3) + asc_line(0x11, 0)},
        {"descriptor, an information descriptor",
         "72 03 11 00 00 00 00 0C 00 0A 80 00 00 00 00 00 12 34 56 78",
         "sense 1: 20 bytes (additional length 0Ch)\n" +
             bytes_lines("72 03 11 00 00 00 00 0C 00 0A 80 00 00 00 00 00 12 34 56 78") +
             "  format: descriptor, current (72h)\n" + key_line(3) + asc_line(0x11, 0) +
             "  information: 0x0000000012345678 (305419896)\n"},
        // SKSV, C/D (a CDB field), BPV and bit 7, byte 2.
        {"fixed, ILLEGAL REQUEST with a field pointer", illegal_fixed,
         "sense 1: 18 bytes (additional length 0Ah)\n" + bytes_lines(illegal_fixed) +
             "  format: fixed, current (70h)\n" + key_line(5) + asc_line(0x24, 0) +
             "  sense-key specific: field pointer: CDB byte 2 bit 7\n"},
        {"fixed, a field pointer into the parameter data without a bit",
         "71 00 05 00 00 00 00 0A 00 00 00 00 26 00 00 80 01 05",
         "sense 1: 18 bytes (additional length 0Ah)\n" +
             bytes_lines("71 00 05 00 00 00 00 0A 00 00 00 00 26 00 00 80 01 05") +
             "  format: fixed, deferred (71h)\n" + key_line(5) + asc_line(0x26, 0) +
             "  sense-key specific: field pointer: parameter data byte 261\n"},
        {"descriptor, a sense-key specific descriptor",
         "72 05 24 00 00 00 00 08 02 06 00 00 C8 00 04 00",
         "sense 1: 16 bytes (additional length 08h)\n" +
             bytes_lines("72 05 24 00 00 00 00 08 02 06 00 00 C8 00 04 00") +
             "  format: descriptor, current (72h)\n" + key_line(5) + asc_line(0x24, 0) +
             "  sense-key specific: field pointer: CDB byte 4 bit 0\n"},
        // 4000h of 10000h.
        {"NOT READY with its progress", "70 00 02 00 00 00 00 0A 00 00 00 00 04 04 00 80 40 00",
         "sense 1: 18 bytes (additional length 0Ah)\n" +
             bytes_lines("70 00 02 00 00 00 00 0A 00 00 00 00 04 04 00 80 40 00") +
             "  format: fixed, current (70h)\n" + key_line(2) + asc_line(0x04, 0x04) +
             "  sense-key specific: progress indication 4000h, 25.00%\n"},
        {"RECOVERED ERROR, command-specific information and the retry count",
         "70 00 01 00 00 00 00 0A 00 00 00 2A 17 01 00 80 00 03",
         "sense 1: 18 bytes (additional length 0Ah)\n" +
             bytes_lines("70 00 01 00 00 00 00 0A 00 00 00 2A 17 01 00 80 00 03") +
             "  format: fixed, current (70h)\n" + key_line(1) + asc_line(0x17, 0x01) +
             "  command-specific information: 0x0000002A\n"
             "  sense-key specific: actual retry count 3\n"},
        {"FILEMARK and ILI", "70 00 A0 00 00 00 00 06 00 00 00 00 00 01",
         "sense 1: 14 bytes (additional length 06h)\n" +
             bytes_lines("70 00 A0 00 00 00 00 06 00 00 00 00 00 01") +
             "  format: fixed, current (70h)\n" + key_line(0) + asc_line(0x00, 0x01) +
             "  flags: FILEMARK ILI\n"},
        {"truncated before byte 7", "70 00 05",
         "sense 1: 3 bytes, without the additional length (byte 7)\n" + bytes_lines("70 00 05") +
             "  format: fixed, current (70h)\n" + key_line(5) + "  asc/ascq: not in the record\n"},
        // The information descriptor is cut: it is not read.
        {"a truncated descriptor", "72 03 11 00 00 00 00 0C 00 0A 80 00",
         "sense 1: 12 bytes, of 20 (additional length 0Ch)\n" +
             bytes_lines("72 03 11 00 00 00 00 0C 00 0A 80 00") +
             "  format: descriptor, current (72h)\n" + key_line(3) + asc_line(0x11, 0)},
        // The bytes past 8 + the additional length are not sense.
        {"longer than its additional length", "70 00 06 00 00 00 00 06 00 00 00 00 29 00 FF FF",
         "sense 1: 16 bytes, 14 of them sense (additional length 06h)\n" +
             bytes_lines("70 00 06 00 00 00 00 06 00 00 00 00 29 00 FF FF") +
             "  format: fixed, current (70h)\n" + key_line(6) + asc_line(0x29, 0)},
        {"no sense format", "05 00 00",
         "sense 1: 3 bytes\n" + bytes_lines("05 00 00") + "  format: unknown (05h)\n"},
        {"vendor specific", "7F 01 02",
         "sense 1: 3 bytes\n" + bytes_lines("7F 01 02") + "  format: vendor specific (7Fh)\n"},
    };
    for (const Case& c : cases) {
        // Without the trace a failure would show this one line for all the cases and not say which
        // bytes it was.
        SCOPED_TRACE(c.what);
        expect_decoded(qusksense({"-x", c.hex}), c.expected);
    }
    // The same bytes as separate words, as one word, and with --hex.
    const std::string expected = qusksense({"-x", illegal_fixed}).out;
    // The reference comes from the program itself, so this makes sure that it is a real decoding;
    // otherwise three equal failures to decode could pass for agreement.
    ASSERT_NE(expected.find("field pointer"), std::string::npos) << expected;
    std::vector<std::string> words = {"-x"};
    std::string word;
    // Steps of three characters, two digits and a space. The last byte has no space after it,
    // which substr(i, 2) does not need. `words` ends up with 18 arguments after -x, `word` with 36
    // digits in one.
    for (size_t i = 0; i < illegal_fixed.size(); i += 3) {
        words.push_back(illegal_fixed.substr(i, 2));
        word += illegal_fixed.substr(i, 2);
    }
    expect_decoded(qusksense(words), expected);
    expect_decoded(qusksense({"--hex", word}), expected);
}

TEST_F(QusksenseRun, VerboseAddsTheLibrarysOwnText) {
    const std::string hex = "70 00 05 00 00 00 00 0A 00 00 00 00 24 00 00 CF 00 02";
    // The usual record is unchanged by -v, and the library's text comes after its last line.
    const std::string expected =
        "sense 1: 18 bytes (additional length 0Ah)\n" + bytes_lines(hex) +
        "  format: fixed, current (70h)\n" + key_line(5) + asc_line(0x24, 0) +
        "  sense-key specific: field pointer: CDB byte 2 bit 7\n" + library_lines(hex, 18);
    expect_decoded(qusksense({"-v", "-x", hex}), expected);
    // Cut to 8 + its additional length before the library sees it.
    const std::string longer = "70 00 06 00 00 00 00 06 00 00 00 00 29 00 FF FF";
    ProcessResult r = qusksense({"--verbose", "-x", longer});
    EXPECT_EQ(r.status, 0);
    const std::string library = library_lines(longer, 14);
    // Has to stop the test: with a shorter output the subtraction below would wrap round, and
    // substr would throw for a position past the end.
    ASSERT_GE(r.out.size(), library.size());
    EXPECT_EQ(r.out.substr(r.out.size() - library.size()), library);
}

TEST_F(QusksenseRun, BytesPastSixteenWrap) {
    // The line break is written out in the expected text instead of coming from bytes_lines, so
    // that a mistake in that helper cannot hide one in the program. Twenty bytes are one full line
    // and four more.
    const std::string hex = medium_sense(0x12345678, 20);
    ProcessResult r = qusksense({"-x", hex});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  bytes: F0 00 03 12 34 56 78 18 00 00 00 00 11 00 00 00\n"
                         "         00 00 00 00\n"),
              std::string::npos)
        << r.out;
}

// --- Files it refuses, usage, output ------------------------------------------------------

TEST_F(QusksenseRun, RefusesInputsItCannotRead) {
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // One byte past the most it reads: sparse.
    const int fd = open(dir.file("big").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The length alone is set, to 16777217 bytes, without writing any data, so the test takes next
    // to no disk space or time.
    ASSERT_EQ(ftruncate(fd, 16 * 1024 * 1024 + 1), 0);
    close(fd);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The names are relative because qusksense runs in the lab's directory, and the messages
    // repeat them as given. The last case relies on qusk not having run in this test, since a run
    // would leave a sense.dat.
    const std::vector<Case> cases = {
        {{"missing"}, "qusksense: cannot open missing: No such file or directory\n"},
        {{"d"}, "qusksense: d: not a regular file\n"},
        // A FIFO that no one writes: refused at once, not waited for.
        {{"fifo"}, "qusksense: fifo: not a regular file\n"},
        {{"/dev/zero"}, "qusksense: /dev/zero: not a regular file\n"},
        {{"big"}, "qusksense: big: holds more than 16777216 bytes, the most qusksense reads\n"},
        // No sense.dat in the current directory.
        {{}, "qusksense: cannot open sense.dat: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        ProcessResult r = qusksense(c.args);
        // Status 1 is for input that cannot be read; status 2 is kept for usage errors.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // Standard input that cannot be read: a directory in its place.
    ProcessOptions o;
    o.cwd = dir.path();
    // The program's path is the argument after the script, which sh takes as $0. Opening a
    // directory for reading succeeds and only read() fails, so the error comes after the shell's
    // redirection. With exec the status is that of qusksense, not of a shell around it.
    ProcessResult r = run_process("/bin/sh", {"-c", "exec \"$0\" - < .", QUSKSENSE_PATH}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qusksense: cannot read standard input: Is a directory\n");
}

TEST_F(QusksenseRun, BytesThatAreNotWholeBlocksAreSaidSo) {
    // A block, then three bytes that are not sense.
    dir.write("odd.dat", bytes_of(medium_sense(100, 14) + " 01 02 03"));
    ProcessResult r = qusksense({"odd.dat"});
    EXPECT_EQ(r.status, 0);
    // Without -l the message names both lengths that were tried and the one used in the end. With
    // -l 14 it names that length alone.
    EXPECT_EQ(r.err, "qusksense: odd.dat: not whole sense blocks of at most 14 or 20 bytes; "
                     "read as blocks of at most 14\n");
    // The 17 bytes are read as 14 and 3. The rest starts with 01h, no sense format, so its heading
    // gives the size and nothing about an additional length.
    EXPECT_EQ(r.out, medium_record(1, 100, 14) + "\nsense 2: 3 bytes\n" + bytes_lines("01 02 03") +
                         "  format: unknown (01h)\n");
}

TEST_F(QusksenseRun, UsageErrors) {
    std::string too_many;
    // Two digits each time, 264 bytes in all, one over the limit. The limit of 263 equals 8 + 255,
    // the most that a one-byte additional length can stand for.
    for (int i = 0; i < 264; ++i) too_many += "00";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A blank argument counts as no bytes, and three digits are refused because they are not whole
    // bytes. Options are still recognised after -x, which is why -l there gets its own message. A
    // number has to be the whole argument, so "14x" is not taken as 14.
    const std::vector<Case> cases = {
        {{"-x"}, "-x needs the sense bytes"},
        {{"-x", "  "}, "-x needs the sense bytes"},
        {{"-x", "70 zz"}, "'zz' is not hex bytes"},
        {{"-x", "700"}, "'700' is not hex bytes"},
        {{"-x", too_many}, "more than 263 sense bytes"},
        {{"-x", "-l", "14", "70"}, "-l is for a file, not for -x"},
        {{"-l", "0"}, "-l: '0' is not a number from 1 to 263"},
        {{"-l", "264"}, "-l: '264' is not a number from 1 to 263"},
        {{"-l", "14x"}, "-l: '14x' is not a number from 1 to 263"},
        {{"-l"}, "-l needs an argument"},
        {{"--length"}, "--length needs an argument"},
        {{"a", "b"}, "one FILE at most"},
        {{"-q"}, "unknown option '-q'"},
        {{"--nope"}, "unknown option '--nope'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ProcessResult r = qusksense(c.args);
        EXPECT_EQ(r.status, 2);
        // Nothing is decoded before the arguments have been checked: standard output stays empty
        // even where part of the bytes, as in "70 zz", could be read.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage_message(c.message));
    }
    // 263 bytes are taken.
    ProcessResult r = qusksense({"-x", too_many.substr(2)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("sense 1: 263 bytes\n", 0), 0u);
}

TEST_F(QusksenseRun, HelpAndVersion) {
    ProcessResult help = qusksense({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: qusksense [-v] [-l N] [FILE]\n"
                             "       qusksense [-v] -x HEX...\n",
                             0),
              0u)
        << help.out;
    // The spaces around each option are part of the search, so that it finds the option's own line
    // in the list and not a mention elsewhere in the help.
    for (const char* option : {"  -x, --hex ", "  -l, --length N ", "  -v, --verbose ",
                               "  -h, --help ", "  -V, --version "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // The long form has been checked above, so the short one needs only to give the same text.
    EXPECT_EQ(qusksense({"-h"}).out, help.out);
    // Help comes first, whatever else is there.
    EXPECT_EQ(qusksense({"-x", "zz", "--help"}).out, help.out);

    const std::string version = std::string("qusksense (qusk-kit) ") + QUSK_KIT_VERSION + "\n";
    for (const char* option : {"--version", "-V"}) {
        ProcessResult r = qusksense({option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, version);
    }
}

TEST_F(QusksenseRun, OutputThatCannotBeWrittenEndsWithStatus1) {
    ProcessOptions o;
    // /dev/full can be opened like a normal file, but writing to it fails with ENOSPC, as on a
    // full disk.
    o.out_path = "/dev/full";
    // Decoded text, help, version and JSON each have to notice the failed write; a status of 0
    // from one of them would hide lost output from a script.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-x", "70 00 05"},
                                                 {"--help"},
                                                 {"--version"},
                                                 {"--json", "-x", "70 00 05"}}) {
        SCOPED_TRACE(args[0]);
        ProcessResult r = qusksense(args, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qusksense: cannot write the output: No space left on device\n");
    }
}

} // namespace

// --- --json --------------------------------------------------------------------------------

// The text of a --json document, worked out from its members by the text's formats: the same
// input's text is the same fields.
std::string text_of(const OrderedJson& doc) {
    // Members that must be there are read with at(), which throws when one is missing and so fails
    // the test. Those that depend on the sense are asked for with contains() first.
    const OrderedJson& records = doc.at("records");
    if (records.empty()) return "no sense data\n";
    std::string text;
    for (const OrderedJson& r : records) {
        if (!text.empty()) text += "\n";
        const size_t length = r.at("length");
        text += format("sense %zu: %zu bytes", r.at("number").get<size_t>(), length);
        const std::string form = r.at("format");
        const bool sense = form == "fixed" || form == "descriptor";
        // The member is absent when the record ends before byte 7. For a format that is not sense
        // nothing is said about it, so only the size is printed.
        if (sense && !r.contains("additional_length")) {
            text += ", without the additional length (byte 7)";
        } else if (sense) {
            // For 0Ah this is 18. A record of exactly that length gets neither of the two
            // additions below.
            const size_t due = 8 + r.at("additional_length").get<size_t>();
            if (length < due) text += format(", of %zu", due);
            if (length > due) text += format(", %zu of them sense", due);
            text += format(" (additional length %02Xh)", r.at("additional_length").get<unsigned>());
        }
        text += "\n";
        std::string hex;
        // The bytes are numbers in the JSON. They are turned back into spaced hex so that
        // bytes_lines can lay them out as it does for the expected text elsewhere.
        for (const OrderedJson& b : r.at("bytes"))
            hex += format("%s%02X", hex.empty() ? "" : " ", b.get<unsigned>());
        text += bytes_lines(hex);
        const unsigned code = r.at("response_code");
        if (!sense) {
            text += format("  format: %s (%02Xh)\n", form.c_str(), code);
        } else {
            const bool descriptor = form == "descriptor";
            // VALID is part of the fixed format's line only; for a descriptor record the && keeps
            // the member from being looked up at all.
            text += format("  format: %s, %s%s (%02Xh)\n", form.c_str(),
                           r.at("deferred").get<bool>() ? "deferred" : "current",
                           !descriptor && r.at("valid").get<bool>() ? ", VALID" : "", code);
            // Key and codes can be missing separately: "70 00 05" has its key in byte 2 but ends
            // before the codes.
            text += r.contains("sense_key")
                        ? format("  sense key: %02Xh %s\n", r.at("sense_key").get<unsigned>(),
                                 r.at("sense_key_str").get<std::string>().c_str())
                        : "  sense key: not in the record\n";
            text += r.contains("asc")
                        ? format("  asc/ascq: %02Xh/%02Xh %s\n", r.at("asc").get<unsigned>(),
                                 r.at("ascq").get<unsigned>(),
                                 r.at("asc_ascq_str").get<std::string>().c_str())
                        : "  asc/ascq: not in the record\n";
            if (r.contains("information")) {
                const unsigned long long v = r.at("information");
                // The * takes the width from the argument before the value: 16 digits for a
                // descriptor's eight bytes, 8 for the four of the fixed format. 100 in fixed
                // format is "0x00000064 (100)".
                text += format("  information: 0x%0*llX (%llu)\n", descriptor ? 16 : 8, v, v);
            }
            // The presence of filemark stands for all three flags, so the JSON must leave them out
            // when none is set; otherwise an empty "  flags:" line would appear that the text does
            // not have.
            if (r.contains("filemark"))
                text += format("  flags:%s%s%s\n", r.at("filemark").get<bool>() ? " FILEMARK" : "",
                               r.at("eom").get<bool>() ? " EOM" : "",
                               r.at("ili").get<bool>() ? " ILI" : "");
            if (r.contains("command_specific"))
                text += format("  command-specific information: 0x%0*llX\n", descriptor ? 16 : 8,
                               r.at("command_specific").get<unsigned long long>());
            if (r.contains("sense_key_specific")) {
                const OrderedJson& k = r.at("sense_key_specific");
                const std::string kind = k.at("kind");
                // Worked out before the kind is looked at, because field and segment pointers
                // write it alike. It stays empty for the other kinds. The bit is added only if the
                // sense gave one.
                std::string position;
                if (k.contains("field_pointer")) {
                    position = format("byte %u", k.at("field_pointer").get<unsigned>());
                    if (k.contains("bit_pointer"))
                        position += format(" bit %u", k.at("bit_pointer").get<unsigned>());
                }
                text += "  sense-key specific: ";
                if (kind == "field_pointer") {
                    text += std::string("field pointer: ") +
                            (k.at("c_d").get<bool>() ? "CDB " : "parameter data ") + position;
                } else if (kind == "segment_pointer") {
                    text += std::string("segment pointer: ") +
                            (k.at("sd").get<bool>() ? "segment descriptor " : "parameter list ") +
                            position;
                } else if (kind == "progress_indication") {
                    // Out of 65536, in hundredths of a percent and cut, not rounded: 4000h is
                    // 16384 * 10000 / 65536 = 2500, printed as 25.00. The largest value, 65535,
                    // gives a product of 655350000, which fits in 32 bits.
                    const unsigned p = k.at("progress_indication");
                    text += format("progress indication %04Xh, %u.%02u%%", p,
                                   p * 10000 / 65536 / 100, p * 10000 / 65536 % 100);
                } else if (kind == "actual_retry_count") {
                    text +=
                        format("actual retry count %u", k.at("actual_retry_count").get<unsigned>());
                } else if (kind == "unit_attention_condition_queue_overflow") {
                    text += k.at("overflow").get<bool>()
                                ? "unit attention condition queue overflow"
                                : "no unit attention condition queue overflow";
                } else {
                    // A key without a meaning of its own for these bytes: the three are shown as
                    // they are, the first with its top bit still in it, as in "81 02 03".
                    const OrderedJson& b = k.at("bytes");
                    text += format("%02X %02X %02X", b.at(0).get<unsigned>(),
                                   b.at(1).get<unsigned>(), b.at(2).get<unsigned>());
                }
                text += "\n";
            }
        }
        if (r.contains("library_text")) {
            const std::string lib = r.at("library_text");
            text += "  libsgutils2:\n" + lib;
            // The text output ends its last line in either case, so a newline is added only when
            // the library's text has none at its end.
            if (!lib.empty() && lib.back() != '\n') text += "\n";
        }
    }
    return text;
}

// Each input's JSON, put back into the text's lines, is its text; every kind of field and
// sense-key specific meaning, the library's own text, a sense.dat of a run.
TEST_F(QusksenseRun, JsonCarriesTheTextsFields) {
    // In byte 2, 25h is ILI (20h) over key 5 and 82h is FILEMARK (80h) over key 2. A9h in the
    // segment pointer sets the top bit, SD, BPV and bit 1, and 00 10 is byte 16. The last entry is
    // the one with -v, for library_text.
    const std::vector<std::vector<std::string>> inputs = {
        {"-x", "F0 00 03 00 01 02 03 0A 00 00 00 00 11 00 00 00 00 00"},
        {"-x", "72 03 11 00 00 00 00 0C 00 0A 80 00 00 00 00 00 12 34 56 78"},
        {"-x", "70 00 05 00 00 00 00 0A 00 00 00 00 24 00 00 CF 00 02"},
        {"-x", "70 00 25 00 00 00 00 0A 00 00 00 00 00 00 00 80 12 34"}, // ILI
        {"-x", "70 00 82 00 00 00 00 0A AA BB CC DD 04 01 00 80 40 00"}, // FILEMARK, progress
        {"-x", "71 00 01 00 00 00 00 0A 00 00 00 00 18 00 00 80 00 07"}, // deferred, retries
        {"-x", "70 00 0A 00 00 00 00 0A 00 00 00 00 1D 00 00 A9 00 10"}, // segment pointer
        {"-x", "70 00 06 00 00 00 00 0A 00 00 00 00 29 00 00 81 00 00"}, // queue overflow
        {"-x", "70 00 0B 00 00 00 00 0A 00 00 00 00 47 00 00 81 02 03"}, // bytes alone
        {"-x", "7F 01 02"},
        {"-x", "70 00 05"},
        {"-v", "-x", "70 00 05 00 00 00 00 0A 00 00 00 00 24 00 00 CF 00 02"},
    };
    for (const std::vector<std::string>& args : inputs) {
        SCOPED_TRACE(args.back());
        // The program's own text is the reference here; the tests above hold that text to its
        // layout. A field present in only one of the two outputs shows up as a difference.
        const ProcessResult text = qusksense(args);
        std::vector<std::string> with = args;
        // In front of the other options here; the test of bad inputs puts it last, so both places
        // are covered.
        with.insert(with.begin(), "--json");
        const ProcessResult json = qusksense(with);
        EXPECT_EQ(json.status, 0);
        EXPECT_EQ(json.err, "");
        OrderedJson doc;
        // The parser throws on malformed text. Caught here, the failure shows the output itself,
        // and the test stops before it reads an empty document.
        ASSERT_NO_THROW(doc = OrderedJson::parse(json.out)) << json.out;
        EXPECT_EQ(doc.at("schema_version"), 1);
        EXPECT_EQ(doc.at("program"), "qusksense");
        EXPECT_EQ(text_of(doc), text.out);
    }
    // A run's sense.dat, a MEDIUM ERROR at LBA 100; and a sense.dat without sense.
    fault({"medium", "100", "200"});
    ASSERT_EQ(qusk({"1000", "-r", "100", "1"}).status, 2);
    const ProcessResult text = qusksense({});
    const OrderedJson doc = OrderedJson::parse(qusksense({"--json"}).out);
    EXPECT_EQ(text_of(doc), text.out);
    // Read straight from the document, without text_of, so that the number types and values are
    // held to fixed figures too.
    EXPECT_EQ(doc.at("records").at(0).at("sense_key"), 3);
    EXPECT_EQ(doc.at("records").at(0).at("information"), 100);
    dir.write("empty.dat", "");
    // Compared character by character: the order of the members, the indentation by two spaces,
    // and an empty list in place of a missing one when there is no sense.
    EXPECT_EQ(qusksense({"--json", "empty.dat"}).out,
              "{\n  \"schema_version\": 1,\n  \"program\": \"qusksense\",\n  \"records\": []\n}\n");
}

// An input that cannot be read and a usage error: the text's status, nothing on standard
// output.
TEST_F(QusksenseRun, JsonOfABadInputIsNothing) {
    // One input that cannot be opened, then hex that is not hex, no bytes at all and a length out
    // of range. The last is refused for its length, so it does not matter that this lab has no
    // sense.dat.
    const std::vector<std::vector<std::string>> inputs = {
        {"missing.dat"}, {"-x", "7G"}, {"-x"}, {"-l", "0", "sense.dat"}};
    for (const std::vector<std::string>& args : inputs) {
        SCOPED_TRACE(args[0]);
        const ProcessResult text = qusksense(args);
        std::vector<std::string> with = args;
        // After a lone -x this is still taken as an option and not as the missing bytes, so the
        // message stays the same.
        with.push_back("--json");
        const ProcessResult json = qusksense(with);
        // Needed beside the next line, which two statuses of 0 would also satisfy.
        EXPECT_NE(json.status, 0);
        EXPECT_EQ(json.status, text.status);
        // Errors stay plain text on standard error with --json, so a caller has to look at the
        // status before parsing standard output.
        EXPECT_EQ(json.err, text.err);
        EXPECT_EQ(json.out, "");
    }
}
