// trvxsize run as a process: NEB and PELOV lines in, Tervix drive size lines out.
#include "child_process.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

ProcessResult trvxsize(const std::string& input, const std::vector<std::string>& args = {}) {
    ProcessOptions o;
    o.input = input;
    ProcessResult r = run_process(TRVXSIZE_PATH, args, o);
#ifdef QUSK_UNDER_WINE
    // trvxsize.exe under Wine: its text comes with CRLF line ends.
    r.out = lf_line_ends(r.out);
    r.err = lf_line_ends(r.err);
#endif
    return r;
}

// What a successful translation prints before the drive size lines. Standard output is compared as
// a whole, so a blank changed here makes those comparisons fail. An input with an illegal unit
// gives its error line without this text.
const std::string header = "# Drive Size File Format:\n"
                           "#  @ = @, required, all other lines are ignored\n"
                           "#  v = vendor,   8 chars, left-justified\n"
                           "#  M = model,   12 chars, left-justified\n"
                           "#  r = revision, 4 chars, left-justified\n"
                           "#  : = colon, required, separator\n"
                           "#  c = capacity, in MegaBytes, right-justified\n"
                           "#  m = m, required, means MegaBytes\n"
                           "#  x = ignored\n"
                           "#  ? = in v, M, or r fields = don't care\n"
                           "#vvvvvvvvMMMMMMMMMMMMrrrr:ccccccccccmxxxxxxxxxxxxx...\n";

// An NEB line from its fields, each checked against its column width.
std::string neb(char mark, const std::string& vendor, const std::string& product,
                const std::string& rev, const std::string& capacity, char unit,
                const std::string& comment = "") {
    // The widths put the unit in column 40: 1 + 8 + 16 + 4 + 1 + 10 characters come before it.
    // These are EXPECTs because ASSERT needs a function returning void; a wrong width is reported
    // and the line is built all the same.
    EXPECT_EQ(vendor.size(), 8u);
    EXPECT_EQ(product.size(), 16u);
    EXPECT_EQ(rev.size(), 4u);
    EXPECT_EQ(capacity.size(), 10u);
    return std::string(1, mark) + vendor + product + rev + "|" + capacity + unit + comment;
}

// A PELOV line from its fields.
std::string pelov(const std::string& product, const std::string& capacity,
                  const std::string& comment = "") {
    // 1 + 16 + 1 + 6 characters come first, so the blank falls in column 24 and MB in 25 and 26,
    // as the usage text lays them out.
    EXPECT_EQ(product.size(), 16u);
    EXPECT_EQ(capacity.size(), 6u);
    return "@" + product + "=" + capacity + " MB" + comment;
}

// One input line and the output line expected for it. `in` has no newline either; the loops add
// it.
struct LineCase {
    const char* what;
    std::string in;
    std::string out; // the drive size line, without its newline
};

// The capacity field is ten characters wide and counts megabytes. Gigabytes lose their three
// leftmost characters and gain three zeros: "         2" becomes "      2000" and 1234567890
// becomes 4567890000. Kilobytes are divided by 1000, not 1024, and the rest is dropped: 2150 gives
// 2 and 2048000 gives 2048. The model keeps 12 of the 16 product characters, so "M2954ESP SUN4.2G"
// is cut to "M2954ESP SUN" and the revision follows directly.
TEST(Trvxsize, ConvertsEachFormatAndUnit) {
    const LineCase cases[] = {
        {"NEB gigabytes", neb('+', "SEAGATE ", "ST32550N        ", "0021", "         2", 'g'),
         "@SEAGATE ST32550N    0021:      2000m"},
        {"NEB gigabytes drop the three leftmost characters",
         neb('-', "IBM     ", "DDRS-34560D     ", "DC1B", "1234567890", 'G', " comment"),
         "@IBM     DDRS-34560D DC1B:4567890000m"},
        {"NEB blank unit is gigabytes",
         neb('+', "QUANTUM ", "ATLAS II        ", "????", "        18", ' ', "x"),
         "@QUANTUM ATLAS II    ????:     18000m"},
        {"NEB megabytes", neb('+', "SEAGATE ", "ST15150N        ", "????", "       500", 'M'),
         "@SEAGATE ST15150N    ????:       500m"},
        {"NEB megabytes, lower case, wide",
         neb('+', "FUJITSU ", "M2954ESP SUN4.2G", "2545", "1234567890", 'm'),
         "@FUJITSU M2954ESP SUN2545:1234567890m"},
        {"NEB kilobytes", neb('+', "MICROP  ", "3243-19         ", "1128", "      2150", 'k'),
         "@MICROP  3243-19     1128:         2m"},
        {"NEB kilobytes, upper case",
         neb('+', "HP      ", "C3010           ", "5153", "   2048000", 'K', " ; comment"),
         "@HP      C3010       5153:      2048m"},
        {"NEB wild cards copy as they are",
         neb('+', "????????", "????????????????", "????", "         9", 'g'),
         "@????????????????????????:      9000m"},
        {"PELOV", pelov("ST34371W        ", "  4095", " (SCA)"),
         "@????????ST34371W    ????:      4095m"},
        {"PELOV uses only 12 product characters", pelov("VERY LONG PRODUC", "123456"),
         "@????????VERY LONG PR????:    123456m"},
    };
    for (const LineCase& c : cases) {
        // Names the case in a failure message, as the loop goes on after a failed EXPECT.
        SCOPED_TRACE(c.what);
        ProcessResult r = trvxsize(c.in + "\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, header + c.out + "\n");
        EXPECT_EQ(r.err, "");
    }
}

// The output line stops where the input stops. For the capacity "  40", four characters of six,
// the four padding blanks and those four are written but no m follows; with all six, "  4095", the
// m is there although the input lacks MB. An input that ends inside the product does not get as
// far as the wild revision and the colon.
TEST(Trvxsize, ShortPelovLinesEndTheOutputLineInsideTheField) {
    const LineCase cases[] = {
        {"ends inside the product", "@ST3", "@????????ST3"},
        {"mark alone", "@", "@????????"},
        {"ends before the capacity", "@ST34371W        =", "@????????ST34371W    ????:    "},
        {"ends inside the capacity", "@ST34371W        =  40",
         "@????????ST34371W    ????:      40"},
        {"capacity without its MB", "@ST34371W        =  4095",
         "@????????ST34371W    ????:      4095m"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessResult r = trvxsize(c.in + "\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, header + c.out + "\n");
    }
}

TEST(Trvxsize, IllegalUnitPrintsOnlyTheErrorLine) {
    // Every input line counts, comments and blank lines included.
    const std::string good = neb('+', "SEAGATE ", "ST32550N        ", "0021", "         2", 'g');
    ProcessResult r = trvxsize("# a comment\n" + good + "\n\n" +
                               neb('+', "SEAGATE ", "ST32550N        ", "0021", "         2", 'a') +
                               "\n" + good + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "#trvxsize: Illegal capacity format character, <a>, line 4.\n");
    EXPECT_EQ(r.err, "");

    // An NEB line that ends before column 40 has no unit character at all.
    const std::string short_lines[] = {"+SEAGATE ST3", "+", good.substr(0, 40)};
    for (const std::string& line : short_lines) {
        SCOPED_TRACE(line);
        r = trvxsize(line + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "#trvxsize: Illegal capacity format character, <>, line 1.\n");
    }
}

// A colon line is a normal end: the drive before it is converted and the status is 0. SECOND would
// add an output line and +bad would give status 1, so reading either one fails the test.
TEST(Trvxsize, ColonEndsTheInput) {
    const std::string a = pelov("FIRST           ", "   100");
    const std::string b = pelov("SECOND          ", "   200");
    // Nothing after the colon line is converted, not even an illegal unit.
    ProcessResult r = trvxsize(a + "\n:end of list\n" + b + "\n+bad\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header + "@????????FIRST       ????:       100m\n");
}

// A mark counts in column 0, so the blanks before @indented make that line one to ignore. Equal
// drives are not merged: two lines in, two lines out.
TEST(Trvxsize, OtherLinesArePassedOverAndDuplicatesKept) {
    const std::string a = pelov("SAME            ", "   512");
    ProcessResult r = trvxsize("\n# comment\n  @indented\nxyz\n" + a + "\n" + a + "\n");
    EXPECT_EQ(r.status, 0);
    const std::string line = "@????????SAME        ????:       512m\n";
    EXPECT_EQ(r.out, header + line + line);
}

// An input without drives is not an error, so the status is 0.
TEST(Trvxsize, EmptyInputGivesTheHeaderOnly) {
    ProcessResult r = trvxsize("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header);
}

TEST(Trvxsize, TableHoldsAThousandLines) {
    // 1000 drive lines are kept; the 1001st and everything after it are never read, so an
    // illegal unit there does not stop the translation.
    std::string in, expected = header;
    // A comment goes before each drive, 2000 lines in all, so a limit that counted input lines
    // instead of drives would cut the output short.
    for (int i = 0; i < 1000; ++i) {
        char cap[8];
        // %6d gives the six characters pelov checks for, 7 becoming "     7", and cap has room for
        // them and the terminator. The four blanks in the expected line widen this to the ten of
        // the output field.
        std::snprintf(cap, sizeof cap, "%6d", i);
        in += "# drive " + std::to_string(i) + "\n" + pelov("MODEL           ", cap) + "\n";
        expected += std::string("@????????MODEL       ????:    ") + cap + "m\n";
    }
    in += pelov("EXTRA           ", "     1") + "\n+bad unit line\n";
    ProcessResult r = trvxsize(in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
}

TEST(Trvxsize, LongLinesAndCrLf) {
    // A line longer than any line buffer converts from its own columns, once.
    const std::string long_comment = " " + std::string(400, 'x');
    const std::string line =
        neb('+', "SEAGATE ", "ST15150N        ", "????", "       500", 'M', long_comment);
    ProcessResult r = trvxsize(line + "\n" + pelov("ST34371W        ", "  4095") + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header + "@SEAGATE ST15150N    ????:       500m\n"
                              "@????????ST34371W    ????:      4095m\n");

    // CR LF line ends convert like LF; a CR where the unit belongs is the end of the line.
    r = trvxsize(neb('+', "SEAGATE ", "ST15150N        ", "????", "       500", 'M') + "\r\n" +
                 "@ST3\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header + "@SEAGATE ST15150N    ????:       500m\n@????????ST3\n");
    r = trvxsize(neb('+', "SEAGATE ", "ST15150N        ", "????", "       500", 'M').substr(0, 40) +
                 "\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "#trvxsize: Illegal capacity format character, <>, line 1.\n");

    // A CR in the unit column that does not end the line is the unit character.
    r = trvxsize(neb('+', "SEAGATE ", "ST15150N        ", "????", "       500", 'M').substr(0, 40) +
                 "\rx\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "#trvxsize: Illegal capacity format character, <\r>, line 1.\n");

    // A last line without a newline is converted too.
    r = trvxsize("@ST3");
    EXPECT_EQ(r.out, header + "@????????ST3\n");
}

// Natively only, the tests that watch the process (its memory, through a pipe) and its failed
// writes: they use Linux's /proc, shell redirections and error texts.
#ifndef QUSK_UNDER_WINE
// The peak resident memory of a running process in kilobytes (VmHWM), -1 when not found.
long peak_memory_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Writes all of `data`. One write to a pipe may take just a part, so `done` moves on by what was
// taken and the rest is tried again. It blocks while the pipe is full, so the reader sets the
// pace. False means a failure other than EINTR, such as EPIPE once the reader is gone and SIGPIPE
// is ignored.
bool write_all(int fd, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

TEST(Trvxsize, AnEndlessLineIsReadInBoundedMemory) {
    // An NEB line with a 64 MiB comment, then a PELOV line, through a pipe. Its peak memory
    // is read while trvxsize still waits for the rest: by then it has read all of the long
    // line but what the pipe holds. Keeping the line would take more than the limit twice.
    constexpr size_t COMMENT_BYTES = size_t(64) << 20;
    constexpr long LIMIT_KB = 32 * 1024;
    TempDir io;
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(io.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(in[0], STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
        execl(TRVXSIZE_PATH, TRVXSIZE_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(in[0]);
    const auto old_sigpipe = std::signal(SIGPIPE, SIG_IGN); // a write to a dead reader fails
    bool written =
        write_all(in[1], neb('+', "SEAGATE ", "ST15150N        ", "????", "       500", 'M'));
    const std::string chunk(1 << 16, 'x');
    for (size_t n = 0; written && n < COMMENT_BYTES; n += chunk.size())
        written = write_all(in[1], chunk);
    const long peak_kb = peak_memory_kb(pid);
    written = written && write_all(in[1], "\n") &&
              write_all(in[1], pelov("ST34371W        ", "  4095") + "\n");
    close(in[1]);
    std::signal(SIGPIPE, old_sigpipe);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);

    EXPECT_TRUE(written);
    EXPECT_GT(peak_kb, 0);
    EXPECT_LT(peak_kb, LIMIT_KB);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(io.read("stdout"), header + "@SEAGATE ST15150N    ????:       500m\n"
                                          "@????????ST34371W    ????:      4095m\n");
}
#endif

// Compared character for character with what -h prints, so the blanks at the line ends count and
// must survive editing.
const char* const usage_text =
    "trvxsize :: NEB to Tervix Drive Size File translation utility\n"
    "Usage:  trvxsize [-h] < input > output\n"
    "  Options:\n"
    "   -h      : Shows help - exits.\n"
    "  Input Formats:\n"
    "    NEB FORMAT (NEB 2.10 and above) \n"
    "         0..0    + or - :                                   \n"
    "         1..28   vendor ID, product ID, Revision. ? is wild.\n"
    "        29..29   any character as a separator.              \n"
    "        30..39   capacity in decimal.                       \n"
    "        40..40   capacity format. g,G,' ' = GB; m,M = MB; k,K = KB\n"
    "        41..nn   comment                                    \n"
    "    PELOV FORMAT     \n"
    "         0..0      @                             \n"
    "         1..16     SCSI product string           \n"
    "        17..17     any character for separator   \n"
    "        18..23     capacity in MB                \n"
    "        24..24     blank for readability         \n"
    "        25..26     MB for readability            \n"
    "        27..nn     comment                       \n"
    "  Output Format:\n"
    "    Tervix Format:                            \n"
    "        @ = @, required, all other lines are ignored   \n"
    "        v = vendor,   8 chars, left-justified          \n"
    "        M = model,   12 chars, left-justified          \n"
    "        r = revision, 4 chars, left-justified          \n"
    "        : = colon, required, separator                 \n"
    "        c = capacity, in MegaBytes, right-justified    \n"
    "        m = m, required, means MegaBytes               \n"
    "        x = ignored                                    \n"
    "        ? = in v, M, or r fields = wild card character \n"
    "        0123456787901234567879012345678790123\n"
    "        vvvvvvvvMMMMMMMMMMMMrrrr:ccccccccccmxxxxxxxxxxxxx...\n"
    "  Notes:\n"
    "    Input stops at the first line beginning with a colon (:).\n"
    "    Pelov format's vendor and revision convert to wild.\n"
    "    GB converts to MB. E.g.: 2g = 2000m\n"
    "    KB converts to MB with LOSS OF CAPACITY. E.g.: 2150k = 2m\n"
    "    Duplicate output lines are not removed and output is not sorted.\n"
    "    Errors appear on stdout behind #s.\n"
    "\n"
    "  Version 1.01 97/12/16\n";

TEST(Trvxsize, CommandLine) {
    const std::string input = pelov("ST34371W        ", "  4095") + "\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"-h"}, 1, usage_text, ""},
        {{"-h", "-h"}, 1, usage_text, ""},
        {{"-x", "y"}, 1, usage_text, ""},
        {{"-H"}, 0, "", "trvxsize: Option -H not supported. Use '-h' for list of options.\n"},
        {{"input.txt"},
         0,
         "",
         "trvxsize: Option input.txt not supported. Use '-h' for list of options.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ProcessResult r = trvxsize(input, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Natively only (see above).
#ifndef QUSK_UNDER_WINE
// trvxsize with its standard output redirected by the shell (`redirect`), which is then
// replaced by trvxsize.
ProcessResult trvxsize_redirected(const std::string& redirect, const std::string& input,
                                  const std::vector<std::string>& args) {
    std::vector<std::string> sh_args = {"-c", "exec \"$0\" \"$@\" " + redirect, TRVXSIZE_PATH};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    ProcessOptions o;
    o.input = input;
    return run_process("/bin/sh", sh_args, o);
}

// On /dev/full every write fails with ENOSPC; a closed standard output fails with EBADF.
TEST(Trvxsize, AFailedWriteEndsWithStatus1AndAMessage) {
    const std::string full = "> /dev/full", closed = ">&-";
    const std::string no_space =
        std::string("trvxsize: cannot write the output: ") + std::strerror(ENOSPC) + "\n";
    const std::string bad_fd =
        std::string("trvxsize: cannot write the output: ") + std::strerror(EBADF) + "\n";
    const std::string unsupported =
        "trvxsize: Option -H not supported. Use '-h' for list of options.\n";
    const std::string drive = pelov("ST34371W        ", "  4095") + "\n";
    struct Case {
        const char* what;
        std::string redirect; // of standard output
        std::string input;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"a translation", full, drive, {}, 1, no_space},
        {"the header alone", full, "", {}, 1, no_space},
        {"an illegal unit", full, "+SEAGATE ST3\n", {}, 1, no_space},
        {"the usage text", full, "", {"-h"}, 1, no_space},
        {"a translation, standard output closed", closed, drive, {}, 1, bad_fd},
        // Nothing is written to standard output: it ends as it always does.
        {"an unsupported option", full, "", {"-H"}, 0, unsupported},
        {"an unsupported option, standard output closed", closed, "", {"-H"}, 0, unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessResult r = trvxsize_redirected(c.redirect, c.input, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

#endif

} // namespace
