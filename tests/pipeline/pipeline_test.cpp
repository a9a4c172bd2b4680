// The whole pipeline: the lab controller's records, read with `qusk 0000 -vu NAME` and
// decoded by quskdump, carry the values `qusklab show` lists for the controller's model.
// The lab writes the records and quskdump reads them, each from its own layout tables, so a
// wrong offset on either side shows here. So does a device's INQUIRY data through quskdump -inq.
// And quskdump --json of every record agrees with its text, field by field.
#include "child_process.h"
#include "json_text.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A program's text as the cases compare it (under Wine, CR LF made "\n": program_text).
ProcessResult text_of(ProcessResult r) {
    r.out = program_text(r.out);
    r.err = program_text(r.err);
    return r;
}

ProcessResult quskdump(const std::vector<std::string>& args, const ProcessOptions& o = {}) {
    return text_of(run_process(QUSKDUMP_PATH, args, o));
}

// Runs the built programs against a lab made for each test and compares what quskdump prints with
// what qusklab show lists. A test may first change the lab, by reads and writes or by a device
// state, and then calls refresh_show, because the parsing helpers work on that stored text and not
// on the live lab. The decoded helper pipes the output of qusk into quskdump, and the tests
// rebuild the expected lines from the show fields and search for them. Numeric fields of the show
// text are read as hexadecimal through this function, which throws when the text does not start
// with a number.
unsigned hex(const std::string& s) {
    return unsigned(std::stoul(s, nullptr, 16));
}

// The key=value words of one line of `qusklab show`.
using Fields = std::map<std::string, std::string>;

class Pipeline : public ::testing::Test {
  protected:
    TempDir dir;
    // Built from dir, so it must be declared after it: members are initialised in the order of
    // their declaration.
    std::string lab = dir.file("lab");
    // A snapshot, empty until refresh_show has run. Changes made to the lab later do not appear in
    // it.
    std::string show_text;

    // A fatal failure here keeps gtest from running the test body, so no test works on a lab that
    // was not created.
    void SetUp() override { ASSERT_EQ(qusklab({"create"}).status, 0); }

    ProcessResult qusklab(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--lab", lab};
        all.insert(all.end(), args.begin(), args.end());
        return text_of(run_process(QUSKLAB_PATH, all));
    }

    // Its standard output carries the records read, binary; its standard error is text.
    ProcessResult qusk(const std::vector<std::string>& args) {
        ProcessOptions o;
        o.cwd = dir.path();
        o.env = {{"QUSK_LAB", lab}, {"SYSTEMDRIVE", "C:"}};
        ProcessResult r = run_process(QUSK_PATH, args, o);
        r.err = program_text(r.err);
        return r;
    }

    // `qusk 0000 -vu NAME` piped into `quskdump OPTIONS`.
    std::string decoded(const std::string& name, const std::vector<std::string>& options = {}) {
        ProcessResult read = qusk({"0000", "-vu", name});
        EXPECT_EQ(read.status, 0) << name << ": " << read.err;
        ProcessOptions o;
        o.input = read.out;
        ProcessResult dump = quskdump(options, o);
        EXPECT_EQ(dump.status, 0) << name;
        EXPECT_EQ(dump.out.find("error:"), std::string::npos) << name << ":\n" << dump.out;
        return dump.out;
    }

    // Call this after the steps that change the lab and before any field is read. Its ASSERT only
    // leaves this function, so after a failure the calling test goes on with the older text.
    void refresh_show() {
        ProcessResult r = qusklab({"show"});
        ASSERT_EQ(r.status, 0) << r.err;
        show_text = r.out;
    }

    // The show line that starts (after its indent) with `prefix` followed by a blank.
    std::string show_line(const std::string& prefix) const {
        std::istringstream in(show_text);
        std::string line;
        while (std::getline(in, line)) {
            const size_t start = line.find_first_not_of(' ');
            // The blank after the prefix is part of the comparison, so "drive 1" does not match a
            // line for "drive 10". The first matching line is returned.
            if (start != std::string::npos &&
                line.compare(start, prefix.size() + 1, prefix + " ") == 0)
                return line;
        }
        // Returns an empty line after reporting the failure. The fields made from it are empty
        // too, so a later at() throws and ends the test.
        ADD_FAILURE() << "qusklab show has no line " << prefix;
        return "";
    }

    Fields fields(const std::string& prefix) const {
        Fields f;
        std::istringstream words(show_line(prefix));
        std::string w;
        // Words are split at blanks, so a value that contains blanks is cut at the first one. When
        // a key appears twice, the later value stays.
        while (words >> w) {
            const size_t eq = w.find('=');
            if (eq != std::string::npos) f[w.substr(0, eq)] = w.substr(eq + 1);
        }
        return f;
    }

    // The present devices of the model, as "C:T".
    std::vector<std::string> devices() const {
        std::vector<std::string> found;
        std::istringstream in(show_text);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("  device ", 0) == 0)
                found.push_back(line.substr(9, line.find(' ', 9) - 9));
        return found;
    }

    // The bytes of a "NAME ROW: xx xx ..." block of the show text (config2, lun map).
    std::vector<unsigned> show_bytes(const std::string& name, unsigned rows, unsigned step,
                                     bool hex_rows) const {
        // With hex_rows the labels are byte offsets, such as 00:, 10: and 20: for a step of 16;
        // without it they are plain row numbers and step has no effect. A missing row adds no
        // bytes, so check the size before indexing the result.
        std::vector<unsigned> bytes;
        for (unsigned r = 0; r < rows; ++r) {
            const std::string line =
                show_line(name + " " + (hex_rows ? format("%02x:", r * step) : format("%u:", r)));
            std::istringstream words(line.substr(line.find(':') + 1));
            std::string w;
            while (words >> w) bytes.push_back(hex(w));
        }
        return bytes;
    }
};

// The newline put in front lets the first line of the text match as well. Whole lines are
// compared, so the last line counts only if it ends in a newline.
bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A macro and not a function, so that a failure is reported at the line of the test. The line
// argument is used twice and is evaluated again for the message on failure, so it should have no
// side effects.
#define EXPECT_LINE(text, line) EXPECT_TRUE(has_line(text, line)) << "missing: [" << (line) << "]"

// Positions are hexadecimal on both sides of the colon, as the expected lines print them with %x.
// For "0:a" the channel is 0 and the target is 10.
int channel(const std::string& pos) {
    return std::stoi(pos.substr(0, pos.find(':')), nullptr, 16);
}
int target(const std::string& pos) {
    return std::stoi(pos.substr(pos.find(':') + 1), nullptr, 16);
}

// "ONLINE(03)" -> the byte.
unsigned state_byte(const std::string& s) {
    // Takes exactly the two digits after the bracket, which leaves out the state's name.
    return hex(s.substr(s.find('(') + 1, 2));
}

// The expected names are written out here rather than shared with the decoder, so that a wrong
// name there shows up as a difference.
const char* pd_state_text(unsigned stat) {
    switch (stat) {
    case 0x00:
        return "DEAD";
    case 0x02:
        return "REBUILD";
    case 0x03:
        return "ONLINE";
    case 0x10:
        return "STANDBY";
    case 0xff:
        return "OFFLINE";
    default:
        return "UNK";
    }
}

// These names end in a blank of their own, and the expected line adds another, so the decoded line
// has two at its end. The essential configuration also has a name for 0x01, which the full
// configuration prints as UNK.
const char* eci_pd_state_text(unsigned stat) {
    switch (stat) {
    case 0x00:
        return "DEAD ";
    case 0x01:
        return "OFFLINE_int ";
    case 0x02:
        return "REBUILD ";
    case 0x03:
        return "ONLINE ";
    case 0x10:
        return "STANDBY ";
    case 0xff:
        return "OFFLINE ";
    default:
        return "unknown_state ";
    }
}

// Some reads and writes first, so that the statistics hold numbers.
void exercise(Pipeline* p,
              const std::function<ProcessResult(const std::vector<std::string>&)>& qusk) {
    (void)p;
    // ErrorTablesAndStatistics relies on these numbers: 3 reads of 8 blocks make 24 blocks, and 2
    // writes of 16 make 32, on drive 0, with one read on drive 1. A change here has to be carried
    // over to the checks there.
    EXPECT_EQ(qusk({"e:", "-r", "0", "8", "-n", "3", "-inc", "8"}).status, 0);
    EXPECT_EQ(qusk({"e:", "-w", "64", "16", "-p", "Z", "-n", "2"}).status, 0);
    EXPECT_EQ(qusk({"f:", "-r", "0", "4"}).status, 0);
}

// The device grid records: every present device of the record's grid, from its own line.
struct GridRead {
    // The two sizes are exclusive limits: 5 channels and 7 targets cover channels 0 to 4 and
    // targets 0 to 6. Devices of the lab beyond them have no place in that record, and the tests
    // skip them.
    const char* name;
    int channels, targets;
};

TEST_F(Pipeline, FullConfigurationsCarryTheModel) {
    // qusk is a protected member, which the free function cannot call, so the test passes it in as
    // a lambda. The transfers must come before refresh_show, or the stored text would lack what
    // they changed.
    exercise(this, [&](auto a) { return qusk(a); });
    refresh_show();
    const GridRead reads[] = {
        {"rdfull", 5, 16}, {"rdfull6", 6, 16}, {"rdcfg", 5, 7}, {"rdbcfg", 5, 7}};
    for (const GridRead& g : reads) {
        SCOPED_TRACE(g.name);
        const std::string out = decoded(g.name);
        for (const std::string& pos : devices()) {
            if (channel(pos) >= g.channels || target(pos) >= g.targets) continue;
            const Fields d = fields("device " + pos);
            const unsigned stat = state_byte(d.at("state"));
            const uint32_t size = hex(d.at("size"));
            // The state is formatted first and then padded as a whole to 10 characters, so
            // "03/ONLINE" gets one blank more. The search below puts a newline in front, which
            // ties the row to the start of a line.
            std::string row = format("%x:%x %02x/%s %02x %02x %-10s ", channel(pos), target(pos),
                                     1u, "Prs", hex(d.at("type")), hex(d.at("cfgstat")),
                                     format("%02x/%s", stat, pd_state_text(stat)).c_str());
            EXPECT_NE(out.find("\n" + row), std::string::npos) << row;
            std::string tail = format("%02x %02x %02x %08x", hex(d.at("per")), hex(d.at("off")),
                                      hex(d.at("errcnt")), size);
            // Sizes are in blocks, 2048 to the megabyte: 00010000 is followed by ",65536.,32M". A
            // device of size 0 prints the hexadecimal number alone.
            if (size != 0) tail += format(",%d.,%dM", int(size), int(size / 2048));
            EXPECT_NE(out.find(tail + "\n"), std::string::npos) << tail;
        }
        const Fields drives = fields("system drives:");
        // The blank after the number is part of the search, so a longer number that begins with
        // the same digits does not match.
        EXPECT_NE(out.find("n_sysdrvs=" + drives.at("n_sysdrvs") + " "), std::string::npos);
        for (unsigned i = 0; i < hex(drives.at("n_sysdrvs")); ++i) {
            const std::string line = show_line(format("drive %u", i));
            const Fields f = fields(format("drive %u", i));
            // The level and the cache mode stand in the line as plain words and not as key=value
            // pairs, so they are taken from the text. stoi stops at the first character that is
            // not a digit.
            const unsigned level = unsigned(std::stoi(line.substr(line.find("RAID ") + 5)));
            const bool back = line.find("write-back") != std::string::npos;
            const std::string members = f.at("members");
            // Members are separated by commas, so "0:0,0:1,0:2" has two commas and three members.
            const unsigned n = unsigned(std::count(members.begin(), members.end(), ',') + 1);
            const uint32_t blocks = hex(f.at("size"));
            // The byte in brackets joins the RAID level with 0x80 for write-back: level 5 with
            // write-back prints as R5/WB(85), and with write-through as R5/WT(05).
            const std::string summary =
                format("LUN %x: %-12s R%x/W%c(%02x) ", i, f.at("state").c_str(), level,
                       back ? 'B' : 'T', level | (back ? 0x80 : 0));
            EXPECT_NE(out.find("\n" + summary), std::string::npos) << summary;
            EXPECT_NE(out.find(format(" n_vdrvs=%02x (%dMB)\n", n, int(blocks >> 11))),
                      std::string::npos)
                << "drive " << i;
            // The span line lists the members' positions.
            std::string span = "       span=0 ns=01";
            // Turns the commas into blanks. After the last member find gives npos, which is
            // replaced by the length of the text, so that k moves past the end and the loop stops.
            for (size_t k = 0, next; k < members.size(); k = next + 1) {
                next = members.find(',', k);
                if (next == std::string::npos) next = members.size();
                span += ' ';
                span.append(members, k, next - k);
            }
            // The " st=" right after the list makes sure that the decoder shows no further member
            // behind the expected ones.
            EXPECT_NE(out.find("\n" + span + " st="), std::string::npos) << span;
        }
        // Holds for rdfull and rdfull6. The label, the version and the second configuration are
        // looked for only in these two reads.
        if (std::string(g.name).rfind("rdfull", 0) == 0) {
            const std::string label = show_line("label:");
            // The label's name is taken from between its quotes, since fields() would cut it at
            // the first blank. The 6 is the length of the text name=" that stands before it.
            const std::string name =
                label.substr(label.find("name=\"") + 6, label.find('"', label.find("name=\"") + 6) -
                                                            label.find("name=\"") - 6);
            const Fields l = fields("label:");
            // The format gives exactly 64 characters: a shorter name is padded with blanks on its
            // left, a longer one is cut.
            EXPECT_LINE(out, format(" name     =<%64.64s>", name.c_str()));
            EXPECT_LINE(out, " config_id=" + l.at("config_id"));
            EXPECT_LINE(out, format(" seq_num  =%08x", hex(l.at("seq_num"))));
            EXPECT_NE(out.find(" version=" + fields("header:").at("version") + " "),
                      std::string::npos);
            const std::vector<unsigned> c2 = show_bytes("config2", 4, 16, true);
            EXPECT_LINE(out, format(" phy.blk_factor:   0x%02x or %dKB", c2[6], int(c2[6] << 13)));
        }
    }
}

TEST_F(Pipeline, ControllerParameters) {
    refresh_show();
    const std::vector<unsigned> c2 = show_bytes("config2", 4, 16, true);
    // Four rows of 16 bytes. The checks below index as far as byte 63, so a missing row has to
    // stop the test here.
    ASSERT_EQ(c2.size(), 64u);
    const std::string out = decoded("rdcfg2", {"-c2", "-r"});
    EXPECT_LINE(out, format(" phy.blk_factor:   0x%02x or %dKB", c2[6], int(c2[6] << 13)));
    EXPECT_LINE(out, format(" phy.rc_rate:      0x%02x or %d.", c2[8], int(c2[8])));
    EXPECT_LINE(out, format(" sxf.tag_limit:    0x%02x or %d.", c2[18], int(c2[18])));
    EXPECT_LINE(out, format(" hcf.maxIOP:       0x%02x or %d.", c2[38], int(c2[38])));
    EXPECT_LINE(out, format(" bios_ctl:         0x%02x", c2[52]));
    // The checksum is the last word, low byte first, and it is signed. A negative value prints
    // with its sign extended to 32 bits: bytes 01 80 make 0x8001 and print as 0xffff8001, which is
    // why the line below converts it in two steps.
    const int16_t sum = int16_t(c2[62] | c2[63] << 8);
    EXPECT_LINE(out, format(" chksum:           0x%04x", uint32_t(int32_t(sum))));
    // The stored checksum is the sum of the 31 words before it.
    unsigned total = 0;
    // The words are also read low byte first, from bytes 0 to 61; the checksum itself is not
    // added. Carries beyond 16 bits are dropped in the comparison.
    for (int w = 0; w < 31; ++w) total += c2[size_t(2 * w)] | c2[size_t(2 * w + 1)] << 8;
    EXPECT_EQ(total & 0xffff, unsigned(uint16_t(sum)));
}

TEST_F(Pipeline, EnquiryRecords) {
    exercise(this, [&](auto a) { return qusk(a); });
    refresh_show();
    const std::string enq = decoded("enq");
    const Fields counts = fields("counts:");
    EXPECT_LINE(enq, "n_sysdrvs       =" + counts.at("n_sysdrvs"));
    // The hexadecimal digits are copied from the show text as they stand, so the two programs must
    // also agree on the number of digits. The decimal value is worked out here.
    EXPECT_LINE(enq, format("n_dead_devs     =%s %d.", counts.at("n_dead_devs").c_str(),
                            int(hex(counts.at("n_dead_devs")))));
    const Fields e = fields("enquiry:");
    const unsigned fw = hex(e.at("fw_ver"));
    // The high byte is the major and the low byte the minor number, both printed in decimal: a
    // word of 0x0508 would read "0508 (5.08)".
    EXPECT_LINE(enq, format("fw_ver          =%04x (%d.%02d)", fw, int(fw >> 8), int(fw & 0xff)));
    EXPECT_LINE(
        enq, format("max_iop         =%s %d.", e.at("max_iop").c_str(), int(hex(e.at("max_iop")))));
    EXPECT_LINE(enq, "rbld_state      =" + e.at("rbld_state"));
    for (unsigned i = 0; i < hex(counts.at("n_sysdrvs")); ++i) {
        const uint32_t size = hex(fields(format("drive %u", i)).at("size"));
        EXPECT_LINE(enq, format("sdrvsiz[%d]      =%08x (%dMB)", int(i), size, int(size >> 11)));
    }

    // ENQ3 with -r shows every field: each scalar of the show's enquiry 3 lines.
    const std::string e3 = decoded("enq3", {"-r"});
    std::istringstream in(show_text);
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        // The show text spreads enquiry 3 over several lines with the same heading. It is 12
        // characters long, and the words are read from there on.
        if (line.rfind("  enquiry 3:", 0) != 0) continue;
        std::istringstream words(line.substr(12));
        std::string w;
        while (words >> w) {
            const size_t eq = w.find('=');
            if (eq == std::string::npos) continue; // a further byte of an array
            const std::string name = w.substr(0, eq), value = w.substr(eq + 1);
            // Arrays print on lines of their own shape ("id[4]         =00 00 00 00 NU").
            static const std::vector<std::string> arrays = {"id",  "cf", "hd",       "al", "pm0",
                                                            "pm1", "ci", "mac_addr", "ms"};
            if (std::find(arrays.begin(), arrays.end(), name) != arrays.end()) continue;
            // The name is padded to 14 characters and the value is used as the show text gives it.
            // The newline in the search keeps one name from matching at the end of another.
            const std::string label = format("%-14s=", name.c_str()) + value;
            EXPECT_NE(e3.find("\n" + label), std::string::npos) << label;
            ++checked;
        }
    }
    // Without this, a changed heading in the show text would leave the loop with nothing to
    // compare and the test would still pass.
    EXPECT_GE(checked, 30);
}

TEST_F(Pipeline, EssentialConfigurationInEveryGrid) {
    // Done before refresh_show, so the snapshot and the records read afterwards both hold the
    // changed state. It gives the decoder a state other than ONLINE to name.
    ASSERT_EQ(qusk({"0000", "-vu", "startdev", "0", "1", "0"}).status, 0); // a dead member
    refresh_show();
    const GridRead reads[] = {{"geteci", 5, 7}, {"egeteci", 5, 16}, {"egeteci6", 6, 16}};
    for (const GridRead& g : reads) {
        SCOPED_TRACE(g.name);
        const std::string out = decoded(g.name);
        for (const std::string& pos : devices()) {
            if (channel(pos) >= g.channels || target(pos) >= g.targets) continue;
            const unsigned stat = state_byte(fields("device " + pos).at("state"));
            EXPECT_LINE(out, format("pd_state[%x][%x].pd_state_cfg  = %02x %s ", channel(pos),
                                    target(pos), stat, eci_pd_state_text(stat)));
        }
        for (unsigned i = 0; i < hex(fields("counts:").at("n_sysdrvs")); ++i) {
            const unsigned s = state_byte(fields(format("drive %u", i)).at("state"));
            // As with the device states, each name brings its own trailing blank. Here 0x04 stands
            // for CRITICAL, a state that the device tables above do not have.
            const char* name = s == 0x03   ? "ONLINE "
                               : s == 0x04 ? "CRITICAL "
                               : s == 0xff ? "OFFLINE "
                                           : "unknown_state ";
            EXPECT_LINE(out, format("lun_state[%x].lun_state_cfg  = %02x %s ", i, s, name));
        }
    }
    // The dead device and its critical drive.
    EXPECT_EQ(fields("device 0:1").at("state"), "DEAD(00)");
    // Guards the loops above: if startdev had changed nothing, they would still agree with each
    // other but would not have covered a dead device or a critical drive.
    EXPECT_EQ(fields("drive 0").at("state"), "CRITICAL(04)");
}

TEST_F(Pipeline, ErrorTablesAndStatistics) {
    exercise(this, [&](auto a) { return qusk(a); });
    refresh_show();
    const GridRead errs[] = {{"geterrs", 5, 7}, {"egeterrs", 5, 16}, {"egeterrs6", 6, 16}};
    for (const GridRead& g : errs) {
        SCOPED_TRACE(g.name);
        const std::string out = decoded(g.name);
        for (const std::string& pos : devices()) {
            if (channel(pos) >= g.channels || target(pos) >= g.targets) continue;
            const Fields d = fields("device " + pos);
            // The counters are compared as text, so the digits and their number have to be the
            // same in both programs.
            EXPECT_LINE(out, format(" %x:%x pari=%s soft=%s hard=%s misc=%s", channel(pos),
                                    target(pos), d.at("pari").c_str(), d.at("soft").c_str(),
                                    d.at("hard").c_str(), d.at("misc").c_str()));
        }
    }
    const GridRead stats[] = {{"getpdstats", 5, 7}, {"epdstat", 5, 16}, {"epdstat6", 6, 16}};
    unsigned read_commands = 0;
    for (const GridRead& g : stats) {
        SCOPED_TRACE(g.name);
        const std::string out = decoded(g.name);
        for (const std::string& pos : devices()) {
            if (channel(pos) >= g.channels || target(pos) >= g.targets) continue;
            const Fields d = fields("device " + pos);
            EXPECT_NE(
                out.find(format(" %x:%x rds=%s rdsecs=%s wts=%s wtsecs=%s rsvd=", channel(pos),
                                target(pos), d.at("rds").c_str(), d.at("rdsecs").c_str(),
                                d.at("wts").c_str(), d.at("wtsecs").c_str())),
                std::string::npos)
                << pos;
            // Adds up only the six-channel record, because the same devices appear in the smaller
            // grids too and would be counted more than once.
            if (g.channels == 6) read_commands += hex(d.at("rds"));
        }
    }
    EXPECT_GT(read_commands, 0u); // the reads of exercise() reached the member devices

    const std::string sds = decoded("getsdstats");
    for (unsigned i = 0; i < hex(fields("counts:").at("n_sysdrvs")); ++i) {
        const Fields f = fields(format("drive %u", i));
        // The columns are joined with three blanks, and the newline in front ties the row to its
        // drive number, which is padded to two places.
        EXPECT_NE(sds.find(format("\n%2x   %s   %s   %s   %s   %s   ", i, f.at("reads").c_str(),
                                  f.at("read_secs").c_str(), f.at("writes").c_str(),
                                  f.at("write_secs").c_str(), f.at("read_hits").c_str())),
                  std::string::npos)
            << "drive " << i;
    }
    // exercise(): three reads and two writes of 8 and 16 blocks on drive 0, one read on 1.
    EXPECT_EQ(hex(fields("drive 0").at("reads")), 3u);
    // Exact values work because SetUp made a new lab for this test and exercise() is the only step
    // here that reads or writes the drives.
    EXPECT_EQ(hex(fields("drive 0").at("read_secs")), 24u);
    EXPECT_EQ(hex(fields("drive 0").at("writes")), 2u);
    EXPECT_EQ(hex(fields("drive 0").at("write_secs")), 32u);
    EXPECT_EQ(hex(fields("drive 1").at("reads")), 1u);
}

TEST_F(Pipeline, SmallRecords) {
    refresh_show();
    // System drive information.
    const std::string sdi = decoded("getsdi");
    for (unsigned i = 0; i < hex(fields("counts:").at("n_sysdrvs")); ++i) {
        const std::string line = show_line(format("drive %u", i));
        const Fields f = fields(format("drive %u", i));
        const uint32_t size = hex(f.at("size"));
        const unsigned s = state_byte(f.at("state"));
        // This record's decoder shortens the state names to four letters, so the longer names of
        // the other tests cannot be used.
        const char* name = s == 0xff ? "OFFL" : s == 0x03 ? "ONLI" : s == 0x04 ? "CRIT" : "unkn";
        const unsigned level = unsigned(std::stoi(line.substr(line.find("RAID ") + 5)));
        const bool back = line.find("write-back") != std::string::npos;
        // The level appears twice: its low three bits in decimal after the R, and the whole level
        // with the write-back bit 0x80 in the brackets.
        EXPECT_NE(sdi.find(format("SD%x: size=%08x %4dMB %s(%02x) R%d/W%c(%02x) ", i, size,
                                  int(size >> 11), name, s, int(level & 7), back ? 'B' : 'T',
                                  level | (back ? 0x80 : 0))),
                  std::string::npos)
            << "drive " << i;
    }

    // MS status.
    const std::string mss = decoded("getmsstat");
    const Fields m = fields("ms status:");
    EXPECT_LINE(mss, "Format         =" + m.at("Format"));
    EXPECT_LINE(mss, "SysDrive       =" + m.at("SysDrive"));
    EXPECT_LINE(mss, "Length         =" + m.at("Length") + "."); // decimal in both
    EXPECT_LINE(mss, "State          =" + m.at("State"));
    EXPECT_NE(mss.find("ControllerInfo =" + m.at("ControllerInfo") + " "), std::string::npos);

    // The LUN map: each bit from the top prints its position.
    const std::vector<unsigned> map = show_bytes("lun map", 8, 0, false);
    ASSERT_EQ(map.size(), 32u);
    const std::string lm = decoded("rdlunmap");
    for (unsigned row = 0; row < 8; ++row) {
        std::string line = format("     %x  ", row);
        for (unsigned c = 0; c < 4; ++c) {
            // Bit 7 is printed first and is called 0, bit 0 comes last and is called 7, and a
            // clear bit gives a dot: the byte 0x81 prints as "0......7". A blank follows each
            // byte.
            for (int bit = 7; bit >= 0; --bit)
                line += (map[row * 4 + c] >> bit & 1) ? char('0' + (7 - bit)) : '.';
            line += ' ';
        }
        EXPECT_LINE(lm, line);
    }

    // The LCD read is 80 bytes, four lines of 20 (the decoder takes the 88-byte form).
    ProcessResult lcd = qusk({"0000", "-vu", "rdlcd"});
    EXPECT_EQ(lcd.status, 0);
    std::string lines;
    for (int i = 1; i <= 4; ++i) {
        const std::string l = show_line(format("lcd %d:", i));
        // Takes 20 characters after the bar whatever they are, so blanks that pad a line are kept
        // and the four lines make up the full 80 bytes.
        lines += l.substr(l.find('|') + 1, 20);
    }
    EXPECT_EQ(lcd.out, lines);
}

// A device's INQUIRY: qusk's -inq asks for 64 bytes and gets the first 64 of the 96 bytes of
// standard data, which quskdump -inq decodes.
TEST_F(Pipeline, DeviceInquiry) {
    const ProcessResult inquiry = qusk({"e:", "-inq"});
    ASSERT_EQ(inquiry.status, 0) << inquiry.err;
    // Type 0, version 05h, HiSup and format 2, additional length 5Bh, CmdQue; the texts; zeros
    // to byte 57; the version descriptors SAM-3 0060h, SPC-3 0300h, SBC-2 0320h.
    const std::string texts = "QLAB    SYSTEM DRIVE 0  1.00";
    EXPECT_EQ(inquiry.out, std::string("\x00\x00\x05\x12\x5B\x00\x00\x02", 8) + texts +
                               std::string(22, '\0') + std::string("\x00\x60\x03\x00\x03\x20", 6));
    ProcessOptions o;
    o.input = inquiry.out;
    const ProcessResult dump = quskdump({"-inq"}, o);
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, "INQ - Inquiry\n"
                        " data:     00 00 05 12 5b 00 00 02 \n"
                        " vendor:   <QLAB    >\n"
                        " product:  <SYSTEM DRIVE 0  >\n"
                        " revision: <1.00>\n");
}

} // namespace

// quskdump --json: every record the lab produces, decoded to text and to JSON from the same
// bytes; the JSON parsed and walked through the text field by field (json_text.h).
namespace {

struct JsonRead {
    const char* name; // qusk -vu NAME
    std::vector<std::string> options;
};

class PipelineJson : public Pipeline {
  protected:
    // The text and the parsed JSON of one read, and the walk of the one through the other.
    void agree(const std::string& bytes, const std::vector<std::string>& options) {
        ProcessOptions o;
        o.input = bytes;
        const ProcessResult text = quskdump(options, o);
        std::vector<std::string> json_options = options;
        json_options.push_back("--json");
        const ProcessResult json = quskdump(json_options, o);
        EXPECT_EQ(json.status, text.status);
        EXPECT_EQ(json.err, text.err);
        OrderedJson doc;
        ASSERT_NO_THROW(doc = OrderedJson::parse(json.out)) << json.out;
        EXPECT_EQ(doc.at("schema_version"), 1);
        EXPECT_EQ(doc.at("program"), "quskdump");
        EXPECT_FALSE(doc.at("records").empty() && !doc.contains("error")) << json.out;
        JsonTextWalk walk{text.out, 0, {}};
        walk.records(doc);
        for (const std::string& f : walk.failures) ADD_FAILURE() << f;
        EXPECT_TRUE(walk.failures.empty()) << text.out << "\n" << json.out;
    }
};

TEST_F(PipelineJson, EveryRecordAgreesWithItsText) {
    exercise(this, [&](auto a) { return qusk(a); });
    ASSERT_EQ(qusk({"0000", "-vu", "startdev", "0", "1", "0"}).status, 0); // a dead member
    const JsonRead reads[] = {
        {"rdfull", {}},
        {"rdfull", {"-r"}},
        {"rdfull", {"-hd", "-lb"}},
        {"rdfull6", {"-hd", "-sd", "-pd", "-c2", "-lb", "-r"}},
        {"rdcfg", {}},
        {"rdbcfg", {"-r"}},
        {"rdcfg2", {"-c2"}},
        {"rdcfg2", {"-c2", "-r"}},
        {"enq", {}},
        {"enq", {"-r"}},
        {"enq3", {}},
        {"enq3", {"-r"}},
        {"geteci", {}},
        {"egeteci", {"-r"}},
        {"egeteci6", {}},
        {"geterrs", {}},
        {"egeterrs", {}},
        {"egeterrs6", {}},
        {"getpdstats", {}},
        {"epdstat", {}},
        {"epdstat6", {}},
        {"getsdstats", {}},
        {"getsdi", {}},
        {"getsdi", {"-r"}},
        {"getmsstat", {}},
        {"rdlunmap", {}},
        {"rdlcd", {}},       // 80 bytes: the size message
        {"rdlcd", {"-lcd"}}, // the same, by its option
        {"getsde", {}},      // a size no dump has
    };
    for (const JsonRead& r : reads) {
        std::string trace = r.name;
        for (const std::string& o : r.options) trace += " " + o;
        SCOPED_TRACE(trace);
        const ProcessResult read = qusk({"0000", "-vu", r.name});
        ASSERT_EQ(read.status, 0) << read.err;
        agree(read.out, r.options);
    }
    // A device's inquiry data, and the LCD text in the record form the decoder takes.
    SCOPED_TRACE("-inq");
    const ProcessResult inquiry = qusk({"e:", "-inq"});
    ASSERT_EQ(inquiry.status, 0) << inquiry.err;
    agree(inquiry.out, {"-inq"});
    const ProcessResult lcd = qusk({"0000", "-vu", "rdlcd"});
    std::string record;
    for (size_t l = 0; l < 4; ++l) record += lcd.out.substr(l * 20, 20) + std::string(2, '\0');
    agree(record, {});
}

// A label of bytes 80h-FFh: the text shows each as '?', as it shows any byte outside
// 20h-7Eh, and the JSON, which must be UTF-8, carries the same and still parses.
TEST_F(PipelineJson, ALabelOfNonUtf8BytesStaysValidJson) {
    std::string label;
    for (int i = 0; i < 64; ++i) label += char(0x80 + 2 * i);
    label += std::string(8, '\0');
    dir.write("label.bin", label);
    ASSERT_EQ(qusk({"0000", "-vu", "wrcod", "-b", "label.bin"}).status, 0);
    const ProcessResult read = qusk({"0000", "-vu", "rdfull"});
    ASSERT_EQ(read.status, 0);
    ProcessOptions o;
    o.input = read.out;
    const ProcessResult json = quskdump({"-lb", "--json"}, o);
    EXPECT_EQ(json.status, 0);
    OrderedJson doc;
    ASSERT_NO_THROW(doc = OrderedJson::parse(json.out)) << json.out;
    EXPECT_EQ(doc.at("records").at(0).at("name"), std::string(64, '?'));
}

} // namespace

// quskdump --json with a command line it refuses: the text's status and message, nothing on
// standard output; with empty input, a document without records.
TEST(QuskdumpJson, RefusedCommandLinesPrintNoDocument) {
    const std::vector<std::vector<std::string>> refused = {
        {"--json", "-zz"}, {"-b", "/nonexistent/x", "--json"}, {"--json", "-b"}};
    for (const std::vector<std::string>& args : refused) {
        SCOPED_TRACE(args[1]);
        std::vector<std::string> text_args;
        for (const std::string& a : args)
            if (a != "--json") text_args.push_back(a);
        const ProcessResult text = quskdump(text_args);
        const ProcessResult json = quskdump(args);
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(json.status, text.status);
        EXPECT_EQ(json.err, text.err);
        EXPECT_EQ(json.out, "");
    }
    const ProcessResult empty = quskdump({"--json"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "{\n  \"schema_version\": 1,\n  \"program\": \"quskdump\",\n"
                         "  \"records\": []\n}\n");
}
