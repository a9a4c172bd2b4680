// qusk's command line run as a process, with no lab: the parse errors and debug lines, every
// way of asking for a help page, and the errors of -vu. The pieces themselves are tested in
// command_line_test.cpp, help_pages_test.cpp and vendor_unique_test.cpp.
#include "child_process.h"
#include "help_pages_text.h"
#include "qusk_process.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// --- the command line --------------------------------------------------------------------------

struct ErrorCase {
    std::vector<std::string> args;
    std::string err;
    int status;
};

TEST(QuskCommandLine, ParseErrors) {
    const ErrorCase cases[] = {
        {{"g:", "-zz"}, "Error 269, Option <-zz> not supported.\n", 269},
        {{"g:", "-V"}, "Error 269, Option <-V> not supported.\n", 269},
        {{"g:", "-v", "-s", "5", "junk"}, "Error 269, Option <junk> not supported.\n", 269},
        {{"g:", "-x", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "0d"},
         "Error 269, Option <0d> not supported.\n",
         269},
        {{"g:", "-s"}, "Error 269, Missing option argument after <-s>.\n", 269},
        {{"g:", "-r", "1"}, "Error 269, Missing option argument after <-r>.\n", 269},
        {{"g:", "-ptrb", "0", "6", "1"},
         "Error 269, Missing option argument after <-ptrb>.\n",
         269},
        {{"g:", "-x"}, "Error 269, Missing option argument after <-x>.\n", 269},
        {{"g:", "-c", "no-such.cdb"}, "Error 260, Couldn't open cdbfile: no-such.cdb\n", 260},
        {{"g:", "-f", "no such.hex"}, "Error 261, Couldn't open txdatafile: no such.hex\n", 261},
        {{"g:", "-b", "none.bin"}, "Error 261, Couldn't open binary data file: none.bin\n", 261},
        {{"g:", "-s", "125953"}, "Error 263, Size too big. Limit=125952.\n", 263},
        {{"g:", "-r", "0", "247"}, "Error 263, Read size too big. Limit=246.\n", 263},
        {{"g:", "-w", "0", "247"}, "Error 263, Write size too big. Limit=246.\n", 263},
        {{"g:", "-trap", "247"}, "Error 263, Trap size too big. Limit=246.\n", 263},
        {{"g:", "-sizerand", "248"}, "Error 263, Random size too big. Limit=247.\n", 263},
        {{"g:", "-ptrb", "0", "6", "1", "125953"}, "Error 263, Size too big. Limit=125952.\n", 263},
        {{"g:", "-ptwb", "0", "6", "0x1ec01"}, "Error 263, Size too big. Limit=125952.\n", 263},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const QuskRun run = qusk(c.args);
        EXPECT_EQ(run.result.status, delivered_status(c.status));
        EXPECT_EQ(run.result.err, c.err);
        EXPECT_EQ(run.result.out, "");
        EXPECT_TRUE(run.sense_exists);
        EXPECT_EQ(run.sense, "");
        EXPECT_FALSE(run.errout_exists);
    }
}

TEST(QuskCommandLine, LongNamesAreShownWhole) {
    const std::string name = std::string(300, 'f') + ".cdb";
    const QuskRun run = qusk({"g:", "-c", name});
    EXPECT_EQ(run.result.status, delivered_status(260));
    EXPECT_EQ(run.result.err, "Error 260, Couldn't open cdbfile: " + name + "\n");
}

TEST(QuskCommandLine, EchoWritesTheWholeCommandLineEachTime) {
    const std::string line = qusk_own_name() + " g: -echo -v -echo -zz \n";
    const QuskRun run = qusk({"g:", "-echo", "-v", "-echo", "-zz"});
    EXPECT_EQ(run.result.err, line + line + "Error 269, Option <-zz> not supported.\n");
    EXPECT_EQ(run.result.status, delivered_status(269));
}

// -mtav: standard error goes to errout.dat from that option on, and the error line goes to
// standard output.
TEST(QuskCommandLine, MtavRedirectsAtOnce) {
    QuskRun run = qusk({"g:", "-echo", "-mtav", "-z", "-s", "5", "-zz"});
    EXPECT_EQ(run.result.status, delivered_status(269));
    EXPECT_EQ(run.result.err, qusk_own_name() + " g: -echo -mtav -z -s 5 -zz \n");
    EXPECT_EQ(run.result.out, "Error 269, Option <-zz> not supported.\n");
    EXPECT_TRUE(run.errout_exists);
    EXPECT_EQ(run.errout, "size=5.\n");
    EXPECT_EQ(run.sense, "");

    run = qusk({"g:", "-mtav", "-echo", "-s", "125953"});
    EXPECT_EQ(run.result.status, delivered_status(263));
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, "Error 263, Size too big. Limit=125952.\n");
    EXPECT_EQ(run.errout, qusk_own_name() + " g: -mtav -echo -s 125953 \n");
}

// -z echoes each option's result; the run is ended by an unknown option right after, so
// the whole of standard error is the parse's.
TEST(QuskCommandLine, DebugLines) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-s", "36"}, "size=36.\n"},
        {{"-s", "125952"}, "size=125952.\n"},
        {{"-n", "3"}, "n=3.\n"},
        {{"-n", "-1"}, "n=-1.\n"},
        {{"-sleep", "10"}, "sleep=10.\n"},
        {{"-sleeprand", "20"}, "sleeprand=20.\n"},
        {{"-seed", "7"}, "seed=7.\n"},
        {{"-lbarand", "5000", "100"}, "lbarand= lbabase 5000. lbarand 100.\n"},
        {{"-sizerand", "247"}, "sizerand=247.\n"},
        {{"-inc", "16"}, "inc=16.\n"},
        {{"-trap", "246"}, "trap=246.\n"},
        {{"-t", "3600"}, "t=3600.\n"},
        {{"-p", "X"}, "p='X'\n"},
        {{"-pt", "1", "f"}, "pt= ptchan 0x01 pttgt 0x0f\n"},
        {{"-pttur", "1", "2"}, "pttur= ptchan 0x01 pttgt 0x02\n"},
        {{"-ptinq", "0x12", "3"}, "ptinq= ptchan 0x12 pttgt 0x03\n"},
        {{"-ptreadcap", "0", "6"}, "ptreadcap= ptchan 0x00 pttgt 0x06\n"},
        {{"-ptrb", "0", "6", "1", "0x200"}, "ptrb= ptchan 0x00 pttgt 0x06 ptbuf 0x01 count 512.\n"},
        {{"-ptwb", "0", "6", "300"}, "ptwb= ptchan 0x00 pttgt 0x06 count 300.\n"},
        {{"-r", "5", "2"}, "r= lba 5. count 2.\n"},
        {{"-r", "0", "246"}, "r= lba 0. count 246.\n"},
        {{"-w", "1000", "16"}, "w= lba 1000. count 16.\n"},
        {{"-vu", "enq"}, "vu=<enq> vulen=100. vudir=1.\n"},
        {{"-x", "12", "0", "0", "0", "24", "0"}, "x= 12 00 00 00 24 00  :end cdb. cdbcount=6.\n"},
        {{"-x", "-in"}, "x=  :end cdb. cdbcount=0.\n"},
        {{"-tur"}, "tur= 00 00 00 00 00 00  :end cdb. cdbcount=6.\n"},
        {{"-inq"}, "inq= 12 00 00 00 40 00  :end cdb. cdbcount=6.\n"},
        {{"-readcap"}, "readcap= 25 00 00 00 00 00 00 00 00 00  :end cdb. cdbcount=10.\n"},
        {{"-x", "1", "2", "3", "-tur"},
         "x= 01 02 03  :end cdb. cdbcount=3.\n"
         "tur= 00 00 00 00 00 00  :end cdb. cdbcount=6.\n"},
        // options that echo nothing
        {{"-v", "-in", "-out", "-u", "-lba", "-esense", "-unsafe"}, ""},
    };
    for (const auto& [options, lines] : cases) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> args = {"g:", "-z"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("-zz");
        const QuskRun run = qusk(args);
        EXPECT_EQ(run.result.err, lines + "Error 269, Option <-zz> not supported.\n");
        EXPECT_EQ(run.result.status, delivered_status(269));
    }
}

TEST(QuskCommandLine, DebugLinesOnlyAfterZ) {
    QuskRun run = qusk({"g:", "-s", "36", "-tur", "-z", "-n", "2", "-zz"});
    EXPECT_EQ(run.result.err, "n=2.\nError 269, Option <-zz> not supported.\n");
    // No line for an option whose limit refuses it.
    run = qusk({"g:", "-z", "-s", "125953"});
    EXPECT_EQ(run.result.err, "Error 263, Size too big. Limit=125952.\n");
}

// A parse that succeeds goes on to the device: only the leading lines are the parse's.
TEST(QuskCommandLine, DebugLinesLeadAnAcceptedParse) {
    const QuskRun run = qusk({"g:", "-z", "-x", "12", "0", "0", "0", "24", "0", "-in", "-s", "36"});
    EXPECT_EQ(run.result.err.rfind("x= 12 00 00 00 24 00  :end cdb. cdbcount=6.\nsize=36.\n", 0),
              0u)
        << run.result.err;
}

// --- the help pages ----------------------------------------------------------------------------

struct HelpCase {
    std::vector<std::string> args;
    int page;
};

// Status 256, as a Linux parent sees it (delivered_status).
TEST(HelpPages, EveryHelpRequestPrintsItsPageAndEndsWith256) {
    const HelpCase cases[] = {
        {{}, 0},
        {{"/?"}, 0},
        {{"-h"}, 0},
        {{"-h1"}, 1},
        {{"-h2"}, 2},
        {{"-h2x"}, 2}, // the port-name position looks at the third character only
        {{"-h1", "-zz"}, 1},
        {{"g:", "-h"}, 0},
        {{"g:", "-h1"}, 1},
        {{"g:", "-h2"}, 2},
        {{"g:", "-v", "-h1"}, 1},
        {{"g:", "-h2", "-zz"}, 2}, // nothing after the help option is parsed
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const QuskRun run = qusk(c.args);
        EXPECT_EQ(run.result.status, delivered_status(256));
        EXPECT_EQ(run.result.out, *PAGES[c.page]);
        EXPECT_EQ(run.result.err, "");
        EXPECT_TRUE(run.sense_exists);
        EXPECT_EQ(run.sense, "");
    }
}

TEST(HelpPages, WrongHelpRequestsAreUnsupportedOptions) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-h3"}, "-h3"},         {{"-hx1"}, "-hx1"},     {{"g:", "/?"}, "/?"},
        {{"g:", "-h2x"}, "-h2x"}, {{"g:", "-h3"}, "-h3"}, {{"g:", "-H"}, "-H"},
    };
    for (const auto& [args, shown] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const QuskRun run = qusk(args);
        EXPECT_EQ(run.result.status, delivered_status(269));
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.result.err, "Error 269, Option <" + shown + "> not supported.\n");
        EXPECT_EQ(run.sense, "");
    }
}

// Options before a help option have already acted.
TEST(HelpPages, OptionsBeforeTheHelpOptionHaveActed) {
    QuskRun run = qusk({"g:", "-echo", "-h2"});
    EXPECT_EQ(run.result.status, delivered_status(256));
    EXPECT_EQ(run.result.out, PAGE2);
    EXPECT_EQ(run.result.err, qusk_own_name() + " g: -echo -h2 \n");

    run = qusk({"g:", "-mtav", "-h1"});
    EXPECT_EQ(run.result.status, delivered_status(256));
    EXPECT_EQ(run.result.out, PAGE1);
    EXPECT_TRUE(run.errout_exists);

    run = qusk({"g:", "-c", "no-such.cdb", "-h"});
    EXPECT_EQ(run.result.status, delivered_status(260));
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "Error 260, Couldn't open cdbfile: no-such.cdb\n");
}

// --- vendor-unique commands --------------------------------------------------------------------

TEST(QuskVendorUnique, Errors) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"g:", "-vu", "GETDEVST"}, "Error 270, Unrecognized vendor unique command <GETDEVST>.\n"},
        {{"g:", "-vu", "enq6"}, "Error 270, Unrecognized vendor unique command <enq6>.\n"},
        {{"g:", "-vu", "getdevst", "1"}, "Error 269, Missing option argument after <getdevst>.\n"},
        {{"g:", "-vu", "getdevst", "1", "0", "-v"},
         "Error 269, Missing option argument after <getdevst>.\n"},
        {{"g:", "-vu", "rebuildctrl", "1", "2"},
         "Error 269, Missing option argument after <rebuildctrl>.\n"},
        {{"g:", "-vu", "wrlcd"}, "Error 269, Missing option argument after <wrlcd>.\n"},
        {{"g:", "-vu"}, "Error 269, Missing option argument after <-vu>.\n"},
        {{"g:", "-vu", "enq", "-zz"}, "Error 269, Option <-zz> not supported.\n"},
    };
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const QuskRun run = qusk(args);
        EXPECT_EQ(run.result.status, delivered_status(err.find("Error 270") == 0 ? 270 : 269));
        EXPECT_EQ(run.result.err, err);
        EXPECT_EQ(run.result.out, "");
        EXPECT_TRUE(run.sense_exists);
        EXPECT_EQ(run.sense, "");
    }
}

TEST(QuskVendorUnique, DebugLineLeadsTheRun) {
    const ProcessResult r = qusk({"g:", "-z", "-vu", "getdevst", "1", "0"}).result;
    EXPECT_EQ(r.err.rfind("vu=<getdevst> vulen=12. vudir=1.\n", 0), 0u) << r.err;
    const ProcessResult w = qusk({"g:", "-z", "-vu", "wrlcd", "0x114", "-zz"}).result;
    EXPECT_EQ(w.err, "Error 269, Missing option argument after <wrlcd>.\n");
    const ProcessResult e = qusk({"g:", "-z", "-vu", "wrlcd", "0x114"}).result;
    EXPECT_EQ(e.err.rfind("vu=<wrlcd> vulen=20. vudir=2.\n", 0), 0u) << e.err;
}

#ifdef QUSK_UNDER_WINE
// --- on Windows ----------------------------------------------------------------------------

// iSCSI is not built for Windows: an environment that names it stops the run before any
// device is opened. QUSK_LAB names the lab, made at the first open as on Linux; a path it does
// not have fails as on the system, with ERROR_FILE_NOT_FOUND (2, "File not found." in Wine's
// message table) and status 512 + 2.
TEST(QuskOnWindows, TheLabIsThereAndIscsiIsNot) {
    struct Case {
        std::map<std::string, std::string> env;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{{"QUSK_ISCSI", "iscsi://127.0.0.1/iqn.2001-04.com.example:disk/0"}},
         274,
         "qusk: QUSK_ISCSI is set: iSCSI is not available on Windows\n"},
        {{{"QUSK_LAB", "lab"}}, 514, "Error 2, Error opening g:. (\\\\.\\g:) \nFile not found.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const QuskRun run = qusk({"g:", "-inq"}, c.env);
        EXPECT_EQ(run.result.status, delivered_status(c.status));
        EXPECT_EQ(run.result.err, c.err);
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.sense, "");
    }
}

// QUSK_LAB chooses the lab, made at the first open: system drive 0 (e:) of its controller has
// 0xC00000 blocks of 512 bytes (6 GiB), so READ CAPACITY's data is its last LBA, 00BFFFFFh, and
// the block length, 200h, big-endian.
TEST(QuskOnWindows, TheLabIsChosen) {
    const QuskRun run = qusk({"e:", "-readcap"}, {{"QUSK_LAB", "lab"}, {"SYSTEMDRIVE", "C:"}});
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, std::string("\x00\xbf\xff\xff\x00\x00\x02\x00", 8));
}

// On Windows the parent gets the whole exit status: cmd's ERRORLEVEL after qusk.exe.
TEST(QuskOnWindows, TheExitStatusIsTheWholeNumber) {
    struct Case {
        std::string args;
        std::map<std::string, std::string> env;
        const char* errorlevel;
    };
    const Case cases[] = {
        {"-h", {}, "256\r\n"},
        {"g: -zz", {}, "269\r\n"},
        {"g: -s 125953", {}, "263\r\n"},
        {"g: -inq",
         {{"QUSK_ISCSI", "iscsi://127.0.0.1/iqn.2001-04.com.example:disk/0"}},
         "274\r\n"},
        {"g: -inq", {{"QUSK_LAB", "lab"}}, "514\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        ProcessOptions o;
        o.cwd = dir.path();
        o.env = c.env;
        const std::string line = qusk_own_name() + " " + c.args + " >NUL 2>NUL & echo !ERRORLEVEL!";
        const ProcessResult r = run_process(QUSK_WINE_CMD, {"/v:on", "/c", line}, o);
        EXPECT_EQ(r.out, c.errorlevel); // cmd itself ends with that ERRORLEVEL's low 8 bits
    }
}
#endif

} // namespace
