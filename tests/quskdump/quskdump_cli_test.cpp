// quskdump run as a process: options, input, the choice of dump by option and by size,
// and the exit statuses.
#include "child_process.h"
#include "record.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

// The arguments are passed as a vector and the input becomes standard input, so binary bytes and
// blanks need no quoting. Both output streams come back as LF text on either platform, which lets
// the tests compare them with plain "\n" strings.
ProcessResult quskdump(const std::vector<std::string>& args, const std::string& input = "") {
    ProcessOptions o;
    o.input = input;
    ProcessResult r = run_process(QUSKDUMP_PATH, args, o);
#ifdef QUSK_UNDER_WINE
    // quskdump.exe under Wine: its text comes with CRLF line ends.
    r.out = lf_line_ends(r.out);
    r.err = lf_line_ends(r.err);
#endif
    return r;
}

#ifndef QUSK_UNDER_WINE
// quskdump with its standard output redirected by the shell (`redirect`), which is then
// replaced by quskdump.
ProcessResult quskdump_redirected(const std::string& redirect, const std::vector<std::string>& args,
                                  const std::string& input) {
    // With sh -c the first word after the script becomes $0, here the program path, and the rest
    // become "$@", so the quoted arguments arrive unchanged. Only the redirection is pasted in as
    // shell text, because the shell has to parse it. Thanks to exec, the status that comes back is
    // that of quskdump and not of a shell around it.
    std::vector<std::string> sh_args = {"-c", "exec \"$0\" \"$@\" " + redirect, QUSKDUMP_PATH};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    ProcessOptions o;
    o.input = input;
    return run_process("/bin/sh", sh_args, o);
}
#endif

std::string zeros(size_t n) {
    // The count constructor is needed here: a string built from a C literal would stop at the
    // first zero byte.
    return std::string(n, '\0');
}

// The title lines of a dump's output ("XX - ..."), in order.
std::vector<std::string> titles(const std::string& out) {
    // A title needs a capital first, then capitals or digits, then " - ", so "C2 - ..." and "ENQ3
    // - ..." match, while rows such as "0:6 01/Prs" and messages starting with "error:" do not.
    static const std::regex title("^[A-Z][A-Z0-9]* - .*");
    std::vector<std::string> found;
    size_t start = 0;
    while (start < out.size()) {
        size_t nl = out.find('\n', start);
        // A last line without a newline is still taken: its end becomes the end of the text, and
        // start then moves past it, which ends the loop.
        if (nl == std::string::npos) nl = out.size();
        std::string line = out.substr(start, nl - start);
        if (std::regex_match(line, title)) found.push_back(line);
        start = nl + 1;
    }
    return found;
}

const std::string HD = "HD - Full Configuration Header";
const std::string SD = "SD - System Drives";
const std::string PD =
    "PD - Phys Drives - cols=C:T pres type cfgstat stat death per off errcnt size";
const std::string C2 = "C2 - Controller Parameters";
const std::string LB = "LB - Full Configuration Label";

// The titles must be in the order of the output, because the whole vector is compared.
struct SizeCase {
    size_t size;
    std::vector<std::string> titles;
};

// With no dump option every size of the size table selects its dump.
TEST(QuskdumpSelection, EverySizeOfTheTableSelectsItsDump) {
    const std::string MSS = "MSS - MS_Status", LM = "LM - Complex LUN Map",
                      SDI = "SDI - System Drive Information (use -c2 to dump config2)",
                      INQ = "INQ - Inquiry", LCD = "LCD - LCD Display", ENQ = "ENQ - Enquire",
                      E3 = "ENQ3 - Enquiry 3", ERR = "ERR - Error Table",
                      ECI = "ECI - Essential Configuration Information",
                      SDS = "SDS - System Drive Statistics",
                      PDS = "PDS - Physical Drive Statistics";
    // Several dumps have three sizes, one for each grid shape of 35, 80 or 96 positions. The error
    // table takes 4 bytes per position (140, 320, 384) and the drive statistics 32 (1120, 2560,
    // 3072). The full configuration has 3508 fixed bytes plus 12 per position, which gives 3928,
    // 4468 and 4660. The 3784-byte form is only the 3364 bytes of system drives and a 5x7 grid of
    // 420.
    const SizeCase cases[] = {
        {20, {MSS}},
        {32, {LM}},
        {64, {SDI}},
        {65, {INQ}},
        {88, {LCD}},
        {100, {ENQ}},
        {128, {E3}},
        {140, {ERR}},
        {320, {ERR}},
        {384, {ERR}},
        {184, {ECI}},
        {364, {ECI}},
        {428, {ECI}},
        {288, {SDS}},
        {1120, {PDS}},
        {2560, {PDS}},
        {3072, {PDS}},
        {3784, {SD, PD}},
        {3928, {HD, SD, PD, C2, LB}},
        {4468, {HD, SD, PD, C2, LB}},
        {4660, {HD, SD, PD, C2, LB}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.size);
        ProcessResult r = quskdump({}, zeros(c.size));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(titles(r.out), c.titles);
        // A dump that printed its title and then refused the size would pass the title check, so
        // the text is searched for messages as well.
        EXPECT_EQ(r.out.find("error:"), std::string::npos);
    }
}

TEST(QuskdumpSelection, SizesOutsideTheTableFitNoDump) {
    // 3856 is the save format, decoded only with -cf or section options; input beyond
    // the buffer is cut at 5684 bytes.
    const std::pair<int, int> cases[] = {
        {1, 1}, {63, 63}, {3856, 3856}, {5684, 5684}, {6000, 5684}};
    // The message reports the number of bytes kept and not the number sent, so 6000 bytes appear
    // as 5684. The 63-byte case is one short of a valid size and shows that sizes must match
    // exactly.
    for (auto [size, shown] : cases) {
        SCOPED_TRACE(size);
        ProcessResult r = quskdump({}, zeros(size_t(size)));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "error: binary input size (" + std::to_string(shown) +
                             ".) does not fit a dump type\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(QuskdumpSelection, EmptyInputPrintsNothing) {
    // Empty input ends quietly with status 0 even when a dump was asked for by option; no size
    // message appears.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-enq"}, {"-env"}}) {
        ProcessResult r = quskdump(args, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST(QuskdumpSelection, ExplicitOptionOverridesTheSize) {
    // 64 bytes are taken as SDI by size; -c2 decodes them as controller parameters.
    ProcessResult r = quskdump({"-c2"}, zeros(64));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(titles(r.out), std::vector<std::string>{C2});
    // -inq decodes a 64-byte INQUIRY reply, which by size would be SDI.
    r = quskdump({"-inq"}, zeros(64));
    EXPECT_EQ(titles(r.out), std::vector<std::string>{"INQ - Inquiry"});
}

TEST(QuskdumpSelection, SectionsRunOnceInFixedOrder) {
    // The options come in the order LB, HD, SD, SD, but the output is HD, SD, LB: each option only
    // marks its section, and the order on the command line has no effect.
    ProcessResult r = quskdump({"-lb", "-hd", "-sd", "-sd"}, zeros(4660));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(titles(r.out), (std::vector<std::string>{HD, SD, LB}));

    // A non-section dump beside a section dump is ignored.
    r = quskdump({"-enq", "-sd"}, zeros(4660));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(titles(r.out), std::vector<std::string>{SD});
    EXPECT_EQ(r.err, "");
}

TEST(QuskdumpSelection, TwoNonSectionDumpsAreIllegal) {
    // Here -cf counts as a non-section dump. The 100 input bytes would be an Enquire by size, so
    // the empty output shows that a conflict does not fall back to choosing by size. The message
    // goes to standard error, yet the status stays 0.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-enq", "-e3"}, {"-cf", "-eci"}, {"-env", "-inq", "-mss"}}) {
        ProcessResult r = quskdump(args, zeros(100));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quskdump: Illegal dump-type options.\n");
    }
    // The same option twice is one dump type.
    ProcessResult r = quskdump({"-enq", "-enq"}, zeros(100));
    EXPECT_EQ(titles(r.out), std::vector<std::string>{"ENQ - Enquire"});
}

TEST(QuskdumpSelection, SaveFormatDumps) {
    ProcessResult r = quskdump({"-cf"}, zeros(3856));
    EXPECT_EQ(r.status, 0);
    // The save format yields neither the header nor the label section, so HD and LB are absent.
    EXPECT_EQ(titles(r.out), (std::vector<std::string>{SD, PD, C2}));

    // The 3784-byte form has no controller parameters: the second step refuses it after
    // the first has printed.
    r = quskdump({"-cf"}, zeros(3784));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(titles(r.out), (std::vector<std::string>{SD, PD}));
    const std::string refusal = "error: binary input is wrong size (3784.)\n";
    // Without this check a shorter output would make the subtraction below wrap around, and substr
    // would throw instead of giving a readable failure.
    ASSERT_GE(r.out.size(), refusal.size());
    EXPECT_EQ(r.out.substr(r.out.size() - refusal.size()), refusal);
}

TEST(QuskdumpSelection, ASizeErrorInALaterSectionKeepsTheEarlierOutput) {
    // -lb accepts only the full forms: HD and SD print, then LB refuses 3784 bytes.
    ProcessResult r = quskdump({"-hd", "-sd", "-lb"}, zeros(3784));
    EXPECT_EQ(r.status, 0);
    // The output printed before the refusal is kept, and the refusal goes to standard output as
    // its last line, with status 0.
    EXPECT_EQ(titles(r.out), (std::vector<std::string>{HD, SD}));
    const std::string refusal = "error: binary input is wrong size (3784.)\n";
    ASSERT_GE(r.out.size(), refusal.size());
    EXPECT_EQ(r.out.substr(r.out.size() - refusal.size()), refusal);

    // The header section needs its own 8 bytes, so 5 bytes are refused with a message that names
    // both sizes, and no title comes before it.
    r = quskdump({"-hd"}, zeros(5));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "error: binary input file has wrong size (5.) s/b (8.)\n");
}

TEST(QuskdumpSelection, DuplexChangesNothing) {
    // This is the largest full form: an 8-byte header and 3364 bytes of system drives put the 6x16
    // grid at 3372. Target 6 of channel 0 therefore starts at 3372 + 72 = 3444, and its state byte
    // is at 3447.
    Record full(4660);
    // One present online device at channel 0, target 6 of the 6x16 grid.
    full.u8(3372 + 12 * 6, 1).u8(3372 + 12 * 6 + 3, 0x03);
    ProcessResult plain = quskdump({}, full.str());
    ProcessResult duplex = quskdump({"-d"}, full.str());
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(duplex.status, 0);
    // This makes the comparison below meaningful: the row for target 6 must be in the plain output
    // before the two outputs can be usefully equal.
    EXPECT_NE(plain.out.find("\n0:6 01/Prs "), std::string::npos);
    EXPECT_EQ(plain.out, duplex.out);
}

TEST(QuskdumpInput, ReadsTheNamedFileAndALaterBReplacesAnEarlier) {
    TempDir dir;
    dir.write("enq.bin", zeros(100));
    dir.write("mss.bin", zeros(20));
    // Standard input holds 20 bytes, which would be taken as MS_Status. The Enquire title proves
    // that the file was read in its place.
    ProcessResult r = quskdump({"-b", dir.file("enq.bin")}, zeros(20));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(titles(r.out), std::vector<std::string>{"ENQ - Enquire"});

    // The files differ in size, so the title tells which one was decoded: 20 bytes for the second,
    // 100 for the first.
    r = quskdump({"-b", dir.file("enq.bin"), "-b", dir.file("mss.bin")});
    EXPECT_EQ(titles(r.out), std::vector<std::string>{"MSS - MS_Status"});
}

// The input is binary: bytes that text handling would change pass unchanged.
TEST(QuskdumpInput, InputIsReadAsBinary) {
    Record mss(20);
    // In text mode on Windows a CR LF pair would shrink to one byte and shift the fields after it,
    // and 0x1a would end the input. The byte 0xff could be mistaken for end of file if it were
    // held in a signed char. Each of the four lands in its own field, and the last is printed in
    // decimal as 255.
    mss.u8(0, '\r').u8(1, '\n').u8(2, 0x1a).u8(3, 0xff);
    ProcessResult r = quskdump({}, mss.str());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Format         =0d\nLUN            =0a\nSysDrive       =1a\n"
                         "Length         =255.\n"),
              std::string::npos);
}

struct ErrorCase {
    std::vector<std::string> args;
    // The complete text expected on standard error, including its newline.
    std::string err;
};

TEST(QuskdumpOptions, CommandLineErrorsEndWithStatus1) {
    // Option names are case sensitive, so -SD is refused although -sd exists, and a bare word is
    // refused like an unknown option. When -b is the last argument, it has no file name to take.
    const ErrorCase cases[] = {
        {{"-zz"}, "Option <-zz> not supported. Use -h for usage.\n"},
        {{"-SD"}, "Option <-SD> not supported. Use -h for usage.\n"},
        {{"-enq", "x"}, "Option <x> not supported. Use -h for usage.\n"},
        {{"-b"}, "Missing option argument after <-b>.\n"},
        {{"-sd", "-b"}, "Missing option argument after <-b>.\n"},
        // The file is tried at once: a later bad option is never reached.
        {{"-b", "/nonexistent/cfg.bin", "-zz"},
         "Couldn't open binary data file: /nonexistent/cfg.bin\n"},
        // -i does not stop the parse.
        {{"-i", "-zz"}, "Option <-zz> not supported. Use -h for usage.\n"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // These 100 bytes would be a valid Enquire, so the empty output shows that no dump starts
        // once the command line has failed.
        ProcessResult r = quskdump(c.args, zeros(100));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// The text is compared byte for byte, so the blanks at the ends of some lines are part of it and
// must survive any reformatting.
const char* const usage_text =
    "quskdump :: qusk support utility\n"
    "Usage:  quskdump options [< input] > output\n"
    "  Options:\n"
    "    /?        : shows help - exits.\n"
    "    -h        : shows Help - exits.\n"
    "    -b   file : name of Binary file containing config data. stdin is default.\n"
    "    -r        : Raw dump, outputs more info on most dumps.\n"
    "    -d        : modifies -pd for duplex controllers, target 6 not shown.\n"
    "    -i        : prints structure size Information.\n"
    "  Config Dump Types:\n"
    "         * No dump option gets           opcode, opcode-name, vu-name\n"
    "           all at once.                  0x61, OP_RDCFG_FULL, rdfull\n"
    "                                         0x07, OP_RDCFG,      rdcfg\n"
    "                                         0x38, OP_RDBCFG,     rdbcfg\n"
    "                                         0x3d, OP_RDCFG2,     rdcfg2\n"
    "    -hd       : full config HeaDer    \n"
    "    -sd       : System Drives         \n"
    "    -pd       : Physical Drives       \n"
    "    -c2       : Config2              (explicit option)\n"
    "    -lb       : full config LaBel     \n"
    "  Utility Dump Types:\n"
    "    -cf       : pelov save format\n"
    "    -e3       : Enq3,                    0x1c, OP_E3_RD\n"
    "    -eci      : Essential Ctrlr Info,    0x67, OP_EGETECI\n"
    "    -err      : ERRor table,             0x63, OP_EGETERRS\n"
    "    -lm       : Lun Map                  0x59, OP_READ_LUN_MAP\n"
    "    -lcd      : LCD read                 0x40, OP_LCDRD\n"
    "    -pds      : Phys Drive Statistics,   0x64, OP_EPDSTAT\n"
    "    -sdi      : System Drive Info,       0x19, OP_ENQ2  \n"
    "    -enq      : Enquire,                 0x05, OP_ENQ  \n"
    "    -mss      : MS Status,               0x55, OP_MSSTATUS\n"
    "    -sds      : SD Statistics,           0x3e, OP_SDSTAT   \n"
    "    -inq      : SCSI Inquiry, 65(0x41) bytes  \n"
    "    -env      : Environmental Status  \n"
    "  Examples:\n"
    "    >quskdump -sd -b xxx.cfg\n"
    "    >cat xxx.cff | quskdump\n"
    "  Notes:\n"
    "    The order of the options is not important.\n"
    "    The size of the input is used to determine the dump type when possible.\n"
    "    The Full Config data has 5 dump types. Use explicit dump types to dump\n"
    "    selected sections of it.                                                   \n"
    "quskdump :: Version 2.17 99/02/18\n";

TEST(QuskdumpOptions, HelpPrintsUsageAndEndsWithStatus1) {
    // Help wins over a dump option given before it, and it stops the parse: in the last case -zz
    // is never reported. The text goes to standard output, although the status is 1.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-h"}, {"/?"}, {"-enq", "-h"}, {"-h", "-zz"}}) {
        ProcessResult r = quskdump(args, zeros(100));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_text);
        EXPECT_EQ(r.err, "");
    }
}

// The sub-structure sizes add up to the full size: 8 + 3364 + 1152 + 64 + 72 = 4660. A change to
// one structure therefore has to show in both parts of the listing.
const std::string size_listing = "Dump Structure Sizes:\n"
                                 " FULL_SIZE      =4660.\n"
                                 " FULL_SIZE_5x16 =4468.\n"
                                 " FULL_SIZE_5x7  =3928.\n"
                                 " C2_SIZE        =64.\n"
                                 " SDI_SIZE       =64.\n"
                                 " E3_SIZE        =128.\n"
                                 " LM_SIZE        =32.\n"
                                 " OCFIG_SIZE     =3784.\n"
                                 " ECI_SIZE       =428.\n"
                                 " ECI_5x16_SIZE  =364.\n"
                                 " ECI_5x7_SIZE   =184.\n"
                                 " ERR_SIZE       =384.\n"
                                 " ERR_5x16_SIZE  =320.\n"
                                 " ERR_5x7_SIZE   =140.\n"
                                 " PDS_SIZE       =3072.\n"
                                 " PDS_5x16_SIZE  =2560.\n"
                                 " PDS_5x7_SIZE   =1120.\n"
                                 " ENQUIRE_SIZE   =100.\n"
                                 " MSS_SIZE       =20.\n"
                                 " INQ_SIZE       =65.\n"
                                 " SDS_SIZE       =288.\n"
                                 " LCD_SIZE       =88.\n"
                                 " CFG_SIZE       =3856.\n"
                                 "Sub-Structure Sizes:\n"
                                 " FullCfgHdr     =8.\n"
                                 " SYS_DRIVES     =3364.\n"
                                 " P_D_E 6x16     =1152.\n"
                                 " CONFIG2        =64.\n"
                                 " CONFIG_LABEL   =72.\n";

TEST(QuskdumpOptions, SizeListing) {
    // The second case holds two dump types that would be illegal together, but the listing is
    // printed in place of that message, and the input is not dumped.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-i"}, {"-enq", "-e3", "-i", "-r"}}) {
        ProcessResult r = quskdump(args, zeros(100));
        EXPECT_EQ(r.status, 0);
        // The listing goes to standard error and leaves standard output empty, which is why a
        // failed standard output does not affect it in the write tests below.
        EXPECT_EQ(r.err, size_listing);
        EXPECT_EQ(r.out, "");
    }
}

// Natively only, the failed writes: the shell's redirections and the C library's error texts
// are Linux's.
#ifndef QUSK_UNDER_WINE
// An illegal environmental page: page code 7 with one element.
std::string illegal_env_page() {
    Record env(12);
    env.u8(0, 1).u8(8, 7).u8(11, 1);
    // The page contains zero bytes, so it is returned as a string with its full length of 12 and
    // can be passed on as input unchanged.
    return env.str();
}

struct WriteFailureCase {
    // Names the case in a failure message; it takes no part in the run.
    const char* what;
    std::string redirect; // of standard output
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
};

// Every way out checks that standard output was written: one that printed anything there
// ends with status 1 and the message, one that printed nothing there ends as it always does.
// On /dev/full every write fails with ENOSPC; a closed standard output fails with EBADF.
TEST(QuskdumpOutput, AFailedWriteEndsWithStatus1AndAMessage) {
    // The first opens a device that accepts no data, while the second starts the program with no
    // standard output at all, so the same check is reached with two different error numbers.
    const std::string full = "> /dev/full", closed = ">&-";
    // The expected text is built with strerror, so it follows the C library of the machine that
    // runs the test and not a fixed wording.
    const std::string no_space =
        std::string("quskdump: cannot write the output: ") + std::strerror(ENOSPC) + "\n";
    const std::string bad_fd =
        std::string("quskdump: cannot write the output: ") + std::strerror(EBADF) + "\n";
    // The first group prints something to standard output, so the write error replaces even a
    // status of 0, as with a size message. In the last group nothing is printed there: empty input
    // and the size listing keep status 0, two dump types keep 0 with their own message, and a bad
    // option keeps its usual 1.
    const WriteFailureCase cases[] = {
        {"a dump chosen by size", full, {}, zeros(100), 1, no_space},
        {"a dump chosen by option", full, {"-enq"}, zeros(100), 1, no_space},
        // Writes fail long before the end; the last flush fails too.
        {"an output many stream buffers long", full, {"-r", "-eci"}, zeros(428), 1, no_space},
        {"a size that fits no dump", full, {}, zeros(63), 1, no_space},
        {"a size message", full, {"-hd"}, zeros(5), 1, no_space},
        {"a size message after a section", full, {"-cf"}, zeros(3784), 1, no_space},
        {"an illegal environmental page", full, {"-env"}, illegal_env_page(), 1, no_space},
        {"the usage text", full, {"-h"}, zeros(100), 1, no_space},
        // --json writes its document at the end, on every way out.
        {"a dump as JSON", full, {"--json", "-enq"}, zeros(100), 1, no_space},
        {"a size message as JSON", full, {"-hd", "--json"}, zeros(5), 1, no_space},
        {"an illegal page as JSON", full, {"--json", "-env"}, illegal_env_page(), 1, no_space},
        {"a dump, standard output closed", closed, {"-enq"}, zeros(100), 1, bad_fd},
        {"an empty input", full, {}, "", 0, ""},
        {"the size listing", full, {"-i"}, zeros(100), 0, size_listing},
        {"the size listing, standard output closed", closed, {"-i"}, zeros(100), 0, size_listing},
        {"two dump types",
         full,
         {"-enq", "-e3"},
         zeros(100),
         0,
         "quskdump: Illegal dump-type options.\n"},
        {"a command-line error",
         full,
         {"-zz"},
         zeros(100),
         1,
         "Option <-zz> not supported. Use -h for usage.\n"},
    };
    for (const WriteFailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessResult r = quskdump_redirected(c.redirect, c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        // Standard error must hold exactly this text, so a failed write is reported once and not
        // again for each lost buffer. Standard output is not compared, because the redirection
        // leaves nothing to capture.
        EXPECT_EQ(r.err, c.err);
    }
}
#endif

} // namespace
