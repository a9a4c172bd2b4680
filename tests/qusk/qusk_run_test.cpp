// qusk run as a process against a lab, read through the lab's trace: the CDBs of every
// builder, the -pt wrapping, data in and out, sense reports and SENSE.DAT, unit attentions,
// failing calls, the repeat loop's LBAs, sizes, stamps and miscompares, and output that
// cannot be written.
#include "capture.h"
#include "child_process.h"
#include "lab_eio.h"
#include "pass_through_record.h"
#include "text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

unsigned byte_at(const std::string& bytes, size_t i) {
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100;
}

std::string le32(uint32_t v) {
    return {char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24 & 0xff)};
}

// The sense report for a status and the sense bytes returned.
std::string sense_report(unsigned status, const std::string& sense) {
    std::string s = format("Scsi status: %02XH     Sense data (if any):\n", status);
    if (sense.empty()) return s;
    s += "------SK---------------------------ASC-ASCQ\n";
    for (size_t i = 0; i < sense.size(); ++i) s += format("%02X ", byte_at(sense, i));
    return s + "\n\n";
}

// The repeat loop's random draws, worked out from the generator's formula: each draw
// takes state = state * 214013 + 2531011 (mod 2^32), keeps bits 16 to 30 of the new state as
// r, and gives r / 32768 * bound, truncated. The state starts at the -seed value, 1 without.
//   From seed 1: states 2745024, 3357800067, 415139642, so r = 41, 18467, 6334.
//     Below 100: 0.125, 56.36, 19.33 give 0, 56, 19. Below 8: 0.010, 4.51, 1.55 give 0, 4, 1.
//   From seed 7: states 4029102, 3289278137, 3144650392, so r = 61, 17422, 15215.
//     Below 100: 0.186, 53.17, 46.43 give 0, 53, 46.

// The times `part` appears whole in `text`.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A READ(10) or WRITE(10) CDB as the trace shows it.
std::string rw_cdb(unsigned opcode, uint32_t lba, uint32_t count) {
    return format("%02x 00 %02x %02x %02x %02x 00 %02x %02x 00", opcode, lba >> 24,
                  lba >> 16 & 0xff, lba >> 8 & 0xff, lba & 0xff, count >> 8 & 0xff, count & 0xff);
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        w.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return w;
}

// Whether a trace line is the expected one, word by word; an expected "key=*" takes any
// value of that key.
bool trace_matches(const std::string& expected, const std::string& line) {
    const std::vector<std::string> e = words(expected), l = words(line);
    if (e.size() != l.size()) return false;
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i].size() > 1 && e[i].substr(e[i].size() - 2) == "=*") {
            if (l[i].rfind(e[i].substr(0, e[i].size() - 1), 0) != 0) return false;
        } else if (e[i] != l[i]) {
            return false;
        }
    }
    return true;
}

const char* const dump_heading =
    "      00  01  02  03  04  05  06  07   08  09  0A  0B  0C  0D  0E  0F\n"
    "      ---------------------------------------------------------------\n";

// The bytes of the next hex dump in `text` from `*pos`; `*pos` moves past it.
std::string read_dump(const std::string& text, size_t* pos) {
    size_t at = text.find(dump_heading, *pos);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no hex dump in: " << text.substr(*pos);
        return {};
    }
    at += std::string(dump_heading).size();
    std::string bytes;
    for (;;) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        const std::string row = text.substr(at, end - at);
        at = end + 1;
        if (row.empty()) break;
        EXPECT_EQ(row.substr(0, 6), format(" %03X  ", unsigned(bytes.size())));
        for (const std::string& w : words(row.substr(6)))
            if (!w.empty()) bytes += char(std::stoul(w, nullptr, 16));
    }
    *pos = at;
    return bytes;
}

constexpr const char* DISK = "1000"; // adapter 1, bus 0, target 0, LUN 0: 2097152 blocks
constexpr const char* DISK_DEV = "1:0:0:0";

// READ(10) of no blocks past the disk's end: CHECK CONDITION without a data phase; -inc 8
// makes the passes after the first read no blocks at LBA 8, which succeeds.
const std::vector<std::string> read_past_end = {"-x", "28", "0", "0", "3d", "9",
                                                "0",  "0",  "0", "0", "0"};

class QuskRun : public ::testing::Test {
  protected:
    TempDir dir;
    std::string lab = dir.file("lab");

    void SetUp() override { ASSERT_EQ(qusklab({"create"}).status, 0); }

    ProcessOptions options() {
        ProcessOptions o;
        o.cwd = dir.path();
        o.env = {{"SYSTEMDRIVE", "C:"}, {"QUSK_LAB", lab}};
        o.unset = {"systemdrive", "SystemDrive"};
        return o;
    }

    // qusk's standard error is text; its standard output carries the data read, binary.
    ProcessResult qusk(std::vector<std::string> args) {
        ProcessResult r = run_process(QUSK_PATH, args, options());
        r.err = program_text(r.err);
        return r;
    }

    ProcessResult qusklab(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--lab", lab};
        all.insert(all.end(), args.begin(), args.end());
        ProcessResult r = run_process(QUSKLAB_PATH, all);
        r.out = program_text(r.out);
        r.err = program_text(r.err);
        return r;
    }

    // qusk with a disk port name first, expected to end with `status`.
    ProcessResult run(const std::vector<std::string>& options, int status) {
        std::vector<std::string> args = {DISK};
        args.insert(args.end(), options.begin(), options.end());
        ProcessResult r = qusk(args);
        EXPECT_EQ(r.status, delivered_status(status)) << r.err;
        return r;
    }

    void fault(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"fault", DISK_DEV};
        all.insert(all.end(), args.begin(), args.end());
        ProcessResult r = qusklab(all);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::vector<std::string> trace() {
        ProcessResult r = qusklab({"trace"});
        EXPECT_EQ(r.status, 0) << r.err;
        return split_lines(r.out);
    }

    void clear_trace() { ASSERT_EQ(qusklab({"trace", "clear"}).status, 0); }

    // The sense block of one read past the end, from SENSE.DAT: ILLEGAL REQUEST, LBA OUT OF
    // RANGE. The disk's image exists from here on.
    std::string past_end_sense() {
        run(read_past_end, 2);
        const std::string sense = dir.read("sense.dat");
        EXPECT_EQ(sense.size(), 14u);
        EXPECT_EQ(byte_at(sense, 2), 0x05u);
        EXPECT_EQ(byte_at(sense, 12), 0x21u);
        return sense;
    }

    // The trace holds exactly the expected lines; it is emptied for the next check.
    void expect_trace(const std::vector<std::string>& expected) {
        const std::vector<std::string> lines = trace();
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        EXPECT_EQ(lines.size(), expected.size()) << all;
        for (size_t i = 0; i < expected.size() && i < lines.size(); ++i)
            EXPECT_TRUE(trace_matches(expected[i], lines[i]))
                << "expected " << expected[i] << "\n   found " << lines[i];
        clear_trace();
    }
};

std::string disk_line(const std::string& rest) {
    return std::string("dev=") + DISK_DEV + " " + rest;
}

struct SentCase {
    std::vector<std::string> options;
    std::string sent; // the trace line after dev=
    int status;
    size_t out_size;
};

TEST_F(QuskRun, EveryBuilderSendsItsCdb) {
    dir.write("inq.cdb", "12 00 00 00 24 00\n");
    dir.write("read.cdb", "# READ(10) of LBA 256\n28 00 00 00 01 00 00 00 01 00\n");
    dir.write("read12.cdb", "a8 00 00 00 00 00\n00 00 00 01 00 00\n");
    const SentCase cases[] = {
        {{"-r", "0", "5"},
         "dir=in len=2560 moved=2560 status=00 cdb=" + rw_cdb(0x28, 0, 5),
         0,
         2560},
        {{"-w", "0x10", "2"},
         "dir=out len=1024 moved=1024 status=00 cdb=" + rw_cdb(0x2a, 16, 2),
         0,
         0},
        {{"-r", "2097151", "1"},
         "dir=in len=512 moved=512 status=00 cdb=28 00 00 1f ff ff 00 00 01 00",
         0,
         512},
        {{"-tur"}, "dir=none len=0 moved=0 status=00 cdb=00 00 00 00 00 00", 0, 0},
        {{"-inq"}, "dir=in len=64 moved=* status=00 cdb=12 00 00 00 40 00", 0, size_t(-1)},
        {{"-readcap"}, "dir=in len=8 moved=8 status=00 cdb=25 00 00 00 00 00 00 00 00 00", 0, 8},
        {{"-x", "12", "0", "0", "0", "24", "0", "-in", "-s", "36"},
         "dir=in len=36 moved=36 status=00 cdb=12 00 00 00 24 00",
         0,
         36},
        // 12 bytes give a 12-byte CDB; READ(12) is not a command the disk knows.
        {{"-x", "a8", "0", "0", "0", "0", "0", "0", "0", "0", "1", "0", "0"},
         "dir=none len=0 moved=* status=02 cdb=a8 00 00 00 00 00 00 00 00 01 00 00",
         2,
         0},
        // Any other count is sent as a 10-byte CDB.
        {{"-x", "0", "0", "0"},
         "dir=none len=0 moved=0 status=* cdb=00 00 00 00 00 00 00 00 00 00",
         -1,
         0},
        {{"-c", "inq.cdb", "-in", "-s", "36"},
         "dir=in len=36 moved=36 status=00 cdb=12 00 00 00 24 00",
         0,
         36},
        {{"-c", "read.cdb", "-in", "-s", "512"},
         "dir=in len=512 moved=512 status=00 cdb=28 00 00 00 01 00 00 00 01 00",
         0,
         512},
        {{"-c", "read12.cdb"},
         "dir=none len=0 moved=* status=02 cdb=a8 00 00 00 00 00 00 00 00 01 00 00",
         2,
         0},
        // -c comes before every builder.
        {{"-tur", "-c", "inq.cdb", "-in", "-s", "36"},
         "dir=in len=36 moved=36 status=00 cdb=12 00 00 00 24 00",
         0,
         36},
        // The pass-through builders and the vendor-unique commands, which the plain disk
        // refuses.
        {{"-pttur", "1", "2"},
         "dir=none len=0 moved=* status=02 cdb=21 00 00 12 00 00 00 00 00 00",
         2,
         0},
        {{"-ptinq", "1", "2"},
         "dir=in len=64 moved=* status=02 cdb=21 00 12 12 00 00 00 00 40 00",
         2,
         0},
        {{"-ptreadcap", "1", "f"},
         "dir=in len=8 moved=* status=02 cdb=21 00 25 1f 00 00 00 00 00 00",
         2,
         0},
        {{"-ptrb", "1", "2", "3", "100"},
         "dir=in len=100 moved=* status=02 cdb=21 01 3c 12 03 00 00 00 64 00",
         2,
         0},
        {{"-ptwb", "2", "0", "0x200"},
         "dir=out len=512 moved=* status=02 cdb=21 01 3b 20 00 00 00 02 00 00",
         2,
         0},
        {{"-vu", "enq"},
         "dir=in len=100 moved=* status=02 cdb=20 00 05 00 00 00 00 00 64 00",
         2,
         0},
        {{"-vu", "wrcfg2"},
         "dir=out len=64 moved=* status=02 cdb=20 00 3c 00 00 00 00 00 40 00",
         2,
         0},
        {{"-vu", "flush"},
         "dir=none len=0 moved=* status=02 cdb=20 00 0a 00 00 00 00 00 00 00",
         2,
         0},
        {{"-vu", "getdevst", "1", "0"},
         "dir=in len=12 moved=* status=02 cdb=20 00 14 01 00 00 00 00 0c 00",
         2,
         0},
        // No command option: a 10-byte CDB of zeros without a data phase.
        {{}, "dir=none len=0 moved=0 status=* cdb=00 00 00 00 00 00 00 00 00 00", -1, 0},
    };
    for (const SentCase& c : cases) {
        std::string name;
        for (const std::string& o : c.options) name += o + " ";
        SCOPED_TRACE(name);
        std::vector<std::string> args = {DISK};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ProcessResult r = qusk(args);
        if (c.status >= 0) {
            EXPECT_EQ(r.status, c.status) << r.err;
        }
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        }
        if (c.out_size != size_t(-1)) {
            EXPECT_EQ(r.out.size(), c.out_size);
        }
        expect_trace({disk_line(c.sent)});
    }
}

TEST_F(QuskRun, ReadCapacityDataAndTheVerboseRecordDump) {
    // A disk at bus 2, target 3, LUN 1: the record carries the address of the port name.
    std::ofstream(lab + "/lab.conf")
        << "adapter 1 scsi\ndevice 1 2 3 1 disk blocks=2048 claimed=no\n";
    ProcessResult r = qusk({"1231", "-readcap", "-v", "-t", "7"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string capacity = bytes_of("00 00 07 FF 00 00 02 00"); // last LBA 2047, 512
    EXPECT_EQ(r.out, capacity);

    size_t pos = r.err.find("I/O size is 8 bytes.\n");
    ASSERT_NE(pos, std::string::npos) << r.err;
    pos = r.err.find("Scsi status: 00h, Bytes returned: ", pos);
    ASSERT_NE(pos, std::string::npos) << r.err;
    const size_t length = r.err.find("h, Data buffer length: 8h\n\n\n", pos);
    ASSERT_NE(length, std::string::npos) << r.err;
    const std::string returned = r.err.substr(pos + 34, length - pos - 34);
    EXPECT_EQ(returned.find_first_not_of("0123456789ABCDEF"), std::string::npos) << returned;

    // The 96 bytes of the record (a 64-bit build's) after the call, then the data read. The fields
    // checked are as qusk sent them (ScsiStatus 00, all 8 bytes moved); the data buffer is an
    // address in qusk, so it is only checked to be set.
    const std::string record = read_dump(r.err, &pos);
#ifdef QUSK_WINE_I686
    // The i686 build's record, 80 bytes: Length 44 (2Ch), ScsiStatus, the address and
    // CdbLength 10; DataIn 1 at 8; DataTransferLength 8 and TimeOutValue 7 at 12; DataBuffer, a
    // 4-byte address, at 20; SenseInfoOffset 48 (30h) at 24, the CDB at 28.
    ASSERT_EQ(record.size(), 80u);
    EXPECT_EQ(record.substr(0, 7), bytes_of("2C 00 00 02 03 01 0A"));
    EXPECT_EQ(record.substr(8, 1), bytes_of("01"));
    EXPECT_EQ(record.substr(12, 8), bytes_of("08 00 00 00 07 00 00 00"));
    EXPECT_EQ(record.substr(24, 14), bytes_of("30 00 00 00 25 00 00 00 00 00 00 00 00 00"));
    EXPECT_NE(record.substr(20, 4), std::string(4, '\0')); // DataBuffer
#else
    ASSERT_EQ(record.size(), PASS_THROUGH_RECORD_SIZE);
    const std::string sent = pass_through_record({.bus = 2,
                                                  .target = 3,
                                                  .lun = 1,
                                                  .cdb = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                  .data_in = 1,
                                                  .length = 8,
                                                  .timeout = 7})
                                 .str();
    const struct {
        const char* fields;
        size_t off, len;
    } fields[] = {
        {"Length, ScsiStatus, PathId, TargetId, Lun, CdbLength", 0, 7},
        {"DataIn", 8, 1},
        {"DataTransferLength, TimeOutValue", 12, 8},
        {"SenseInfoOffset, Cdb", 32, 20},
    };
    for (const auto& f : fields)
        EXPECT_EQ(record.substr(f.off, f.len), sent.substr(f.off, f.len)) << f.fields;
    EXPECT_NE(record.substr(24, 8), std::string(8, '\0')); // DataBuffer
#endif
    EXPECT_EQ(read_dump(r.err, &pos), capacity);
    EXPECT_EQ(pos, r.err.size());
    EXPECT_EQ(trace(),
              std::vector<std::string>{
                  "dev=1:2:3:1 dir=in len=8 moved=8 status=00 cdb=25 00 00 00 00 00 00 00 00 00"});
}

TEST_F(QuskRun, DebugListsTheCdbLengthAndTheOutgoingCdb) {
    ProcessResult r = run({"-r", "0", "5", "-z"}, 0);
    EXPECT_NE(r.err.find("CDB length set to 10. cdbcount=10.\n"
                         "Outgoing CDB: 28 00 00 00 00 00 00 00 05 00 \n"
                         "I/O size is 2560 bytes.\n"),
              std::string::npos)
        << r.err;
    // A wrapped 6-byte CDB keeps its count: six bytes of the wrapped form are listed.
    r = run({"-x", "8", "0", "0", "0", "1", "0", "-pt", "1", "2", "-z"}, 2);
    EXPECT_NE(r.err.find("CDB length set to 10. cdbcount=6.\nOutgoing CDB: 21 00 08 12 00 00 \n"),
              std::string::npos)
        << r.err;
}

TEST_F(QuskRun, PassThroughWrapping) {
    const SentCase cases[] = {
        {{"-r", "0", "5", "-pt", "1", "2"},
         "dir=in len=2560 moved=* status=02 cdb=21 00 28 12 00 00 00 00 05 00",
         2,
         0},
        {{"-pt", "1", "2", "-w", "0x01020304", "3"},
         "dir=out len=1536 moved=* status=02 cdb=21 00 2a 12 01 02 03 04 03 00",
         2,
         0},
        {{"-x", "8", "0", "0", "0", "1", "0", "-pt", "1", "2"},
         "dir=none len=0 moved=* status=02 cdb=21 00 08 12 00 00 00 00 01 00",
         2,
         0},
        // A 6-byte CDB keeps its byte 1 and brings bytes 2 to 5 along.
        {{"-x", "8", "1", "2", "3", "4", "5", "-pt", "2", "f"},
         "dir=none len=0 moved=* status=02 cdb=21 01 08 2f 02 03 00 00 04 05",
         2,
         0},
        {{"-tur", "-pt", "0", "3"},
         "dir=none len=0 moved=* status=02 cdb=21 00 00 03 00 00 00 00 00 00",
         2,
         0},
        {{"-inq", "-pt", "1", "2"},
         "dir=in len=64 moved=* status=02 cdb=21 00 12 12 00 00 00 00 40 00",
         2,
         0},
    };
    for (const SentCase& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        ProcessResult r = run(c.options, c.status);
        EXPECT_EQ(r.out, "");
        expect_trace({disk_line(c.sent)});
    }
    // A read or write with a nonzero status says so.
    ProcessResult r = run({"-r", "0", "5", "-pt", "1", "2"}, 2);
    EXPECT_TRUE(ends_with(r.err, "Nonzero status found at LBA 0x00000000 (0).\n")) << r.err;
    clear_trace();

    // Nothing else can be wrapped: no command is sent.
    const std::string refused =
        "Error 269, QUSK doesn't support 10 byte passthru CDBs in this way. Use -x or -c "
        "directly.\n";
    const std::vector<std::string> refusals[] = {
        {"-readcap", "-pt", "1", "2"},
        {"-x", "28", "0", "0", "0", "0", "0", "0", "0", "1", "0", "-pt", "1", "2"},
        {"-vu", "enq", "-pt", "1", "2"},
        {"-pt", "1", "2", "-pttur", "1", "2"},
        {"-pt", "1", "2"},
    };
    for (const std::vector<std::string>& options : refusals) {
        SCOPED_TRACE(options[0]);
        r = run(options, 269);
        EXPECT_EQ(r.err, refused);
        expect_trace({});
    }
}

TEST_F(QuskRun, DataOutFromFilesAndBackIn) {
    std::string pattern;
    for (int i = 0; i < 1024; ++i) pattern += char(i * 7 & 0xff);
    dir.write("two.bin", pattern);
    dir.write("short.bin", pattern.substr(0, 100));
    dir.write("data.hex", "0000: de ad be ef\n");
    const std::string zeros(512, '\0');

    // -b without -s: the file's length is the transfer length.
    ProcessResult r = run({"-w", "100", "2", "-b", "two.bin"}, 0);
    EXPECT_EQ(r.err, "");
    r = run({"-r", "100", "2"}, 0);
    EXPECT_EQ(r.out, pattern);
    expect_trace({disk_line("dir=out len=1024 moved=1024 status=00 cdb=" + rw_cdb(0x2a, 100, 2)),
                  disk_line("dir=in len=1024 moved=1024 status=00 cdb=" + rw_cdb(0x28, 100, 2))});

    // -s larger than the file: the file's bytes, then the zero-filled buffer.
    r = run({"-w", "200", "1", "-s", "512", "-b", "short.bin", "-v"}, 0);
    EXPECT_NE(r.err.find("I/O size is 512 bytes.\nSending 512 bytes...\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(run({"-r", "200", "1"}, 0).out, pattern.substr(0, 100) + zeros.substr(100));

    // -f: the hex bytes, with -s the rest of the block from the buffer.
    run({"-w", "300", "1", "-f", "data.hex", "-s", "512"}, 0);
    EXPECT_EQ(run({"-r", "300", "1"}, 0).out, bytes_of("DE AD BE EF") + zeros.substr(4));
    expect_trace({disk_line("dir=out len=512 moved=512 status=00 cdb=" + rw_cdb(0x2a, 200, 1)),
                  disk_line("dir=in len=512 moved=512 status=00 cdb=" + rw_cdb(0x28, 200, 1)),
                  disk_line("dir=out len=512 moved=512 status=00 cdb=" + rw_cdb(0x2a, 300, 1)),
                  disk_line("dir=in len=512 moved=512 status=00 cdb=" + rw_cdb(0x28, 300, 1))});

    // -f without -s: the count of hex bytes is the transfer length, as -v shows.
    r = run({"-vu", "wrcfg2", "-f", "data.hex", "-v"}, 2);
    EXPECT_NE(r.err.find("I/O size is 64 bytes.\nSending 4 bytes...\n"), std::string::npos)
        << r.err;
    expect_trace({disk_line("dir=out len=4 moved=* status=02 cdb=20 00 3c 00 00 00 00 00 40 00")});
}

TEST_F(QuskRun, FilesWithoutACommandOrData) {
    dir.write("eight.cdb", "12 00 00 00 24 00 00 00\n");
    dir.write("thirteen.cdb", "12 00 00 00 24 00 00 00 00 00 00 00 00\n");
    dir.write("empty.cdb", "");
    dir.write("words.hex", "no data here\n");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-c", "eight.cdb"}, "Error 266, Error parsing cdbfile.\n"},
        {{"-c", "thirteen.cdb"}, "Error 266, Error parsing cdbfile.\n"},
        {{"-c", "empty.cdb"}, "Error 266, Error parsing cdbfile.\n"},
        {{"-w", "0", "1", "-f", "words.hex"}, "Error 267, couldn't parse datafile.\n"},
    };
    for (const auto& [options, err] : cases) {
        SCOPED_TRACE(options[1]);
        ProcessResult r = run(options, std::stoi(err.substr(6, 3)));
        EXPECT_EQ(r.err, err);
        expect_trace({});
    }
}

TEST_F(QuskRun, CheckConditionReportsAndSenseDat) {
    const std::string sense = "F0 00 03 00 00 12 34 0C 00 00 00 00 11 00 00 80 00 01 AA BB 01 02";
    fault({"check", sense});
    // 14 bytes asked, 14 returned.
    ProcessResult r = run({"-tur"}, 2);
    EXPECT_EQ(r.err, sense_report(2, bytes_of(sense).substr(0, 14)));
    EXPECT_EQ(dir.read("sense.dat"), bytes_of(sense).substr(0, 14));
    // -esense asks for 20.
    r = run({"-tur", "-esense"}, 2);
    EXPECT_EQ(r.err, sense_report(2, bytes_of(sense).substr(0, 20)));
    EXPECT_EQ(dir.read("sense.dat"), bytes_of(sense).substr(0, 20));
    expect_trace({disk_line("dir=none len=0 moved=0 status=02 cdb=00 00 00 00 00 00"),
                  disk_line("dir=none len=0 moved=0 status=02 cdb=00 00 00 00 00 00")});
}

TEST_F(QuskRun, SenseDatHoldsEverySenseBlockInOrder) {
    const std::string first = "70 00 02 00 00 00 00 0A 00 00 00 00 04 01";
    const std::string second = "70 00 04 00 00 00 00 0A 00 00 00 00 44 00";
    fault({"check", first, "--count", "1"});
    fault({"check", second, "--count", "1"});
    // The third pass succeeds: the run ends with its status.
    ProcessResult r = run({"-tur", "-n", "3"}, 0);
    EXPECT_EQ(r.err, sense_report(2, bytes_of(first)) + sense_report(2, bytes_of(second)));
    EXPECT_EQ(dir.read("sense.dat"), bytes_of(first) + bytes_of(second));
    EXPECT_EQ(trace().size(), 3u);
}

TEST_F(QuskRun, StatusWithoutSenseData) {
    // A command the disk does not know: ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE.
    ProcessResult r = run({"-x", "ff", "0", "0", "0", "0", "0"}, 2);
    const std::string sense = dir.read("sense.dat");
    ASSERT_EQ(sense.size(), 14u);
    EXPECT_EQ(byte_at(sense, 0), 0x70u);
    EXPECT_EQ(byte_at(sense, 2), 0x05u);
    EXPECT_EQ(byte_at(sense, 12), 0x20u);
    EXPECT_EQ(byte_at(sense, 13), 0x00u);
    EXPECT_EQ(r.err, sense_report(2, sense));

    // The same with its sense withheld: the status line only, nothing in SENSE.DAT.
    fault({"nosense"});
    r = run({"-x", "ff", "0", "0", "0", "0", "0"}, 2);
    EXPECT_EQ(r.err, "Scsi status: 02H     Sense data (if any):\n");
    EXPECT_EQ(dir.read("sense.dat"), "");
    ASSERT_EQ(qusklab({"clear"}).status, 0);

    // BUSY comes without sense.
    fault({"busy"});
    r = run({"-tur"}, 8);
    EXPECT_EQ(r.err, "Scsi status: 08H     Sense data (if any):\n");
    EXPECT_EQ(dir.read("sense.dat"), "");
}

TEST_F(QuskRun, UnitAttentionIsRetried) {
    fault({"ua", "2"});
    ProcessResult r = run({"-tur"}, 0);
    const std::string sense = dir.read("sense.dat");
    ASSERT_EQ(sense.size(), 28u);
    EXPECT_EQ(byte_at(sense, 2), 0x06u);
    EXPECT_EQ(byte_at(sense, 12), 0x29u);
    const std::string retry = "Unit attention found, retrying...\n";
    EXPECT_EQ(r.err, sense_report(2, sense.substr(0, 14)) + retry +
                         sense_report(2, sense.substr(14)) + retry);
    const std::string tur = "dir=none len=0 moved=0 status=%s cdb=00 00 00 00 00 00";
    expect_trace({disk_line(format(tur.c_str(), "02")), disk_line(format(tur.c_str(), "02")),
                  disk_line(format(tur.c_str(), "00"))});

    // A read is sent again whole, and its data reaches standard output.
    fault({"ua", "1"});
    r = run({"-r", "8", "5"}, 0);
    EXPECT_EQ(r.out.size(), 2560u);
    EXPECT_NE(r.err.find(retry), std::string::npos);
    expect_trace({disk_line("dir=in len=2560 moved=* status=02 cdb=" + rw_cdb(0x28, 8, 5)),
                  disk_line("dir=in len=2560 moved=2560 status=00 cdb=" + rw_cdb(0x28, 8, 5))});
}

TEST_F(QuskRun, UnitAttentionNotRetried) {
    // -u: the first unit attention ends the command.
    fault({"ua", "2"});
    ProcessResult r = run({"-tur", "-u"}, 2);
    EXPECT_EQ(r.err, sense_report(2, dir.read("sense.dat")));
    EXPECT_EQ(trace().size(), 1u);
    ASSERT_EQ(qusklab({"reset"}).status, 0);

    // Sense byte 2 is compared whole: with the ILI bit it is 26h, not a unit attention.
    fault({"ua", "1", "--ili"});
    r = run({"-tur"}, 2);
    EXPECT_EQ(byte_at(dir.read("sense.dat"), 2), 0x26u);
    EXPECT_EQ(r.err, sense_report(2, dir.read("sense.dat")));
    EXPECT_EQ(trace().size(), 1u);
    ASSERT_EQ(qusklab({"reset"}).status, 0);

    // A CHECK CONDITION with two sense bytes after a unit attention: sense byte 2 in the
    // record is still the unit attention's, but this command did not return it.
    fault({"ua", "1"});
    fault({"check", "70 00", "--count", "1"});
    r = run({"-tur"}, 2);
    const std::string sense = dir.read("sense.dat");
    ASSERT_EQ(sense.size(), 16u);
    EXPECT_EQ(byte_at(sense, 2), 0x06u);
    EXPECT_EQ(r.err, sense_report(2, sense.substr(0, 14)) + "Unit attention found, retrying...\n" +
                         sense_report(2, bytes_of("70 00")));
    EXPECT_EQ(trace().size(), 2u);
}

// A fault's error number 5 (EIO) as the device layer reports it (lab_eio.h); the trace keeps
// the lab's errno value on both platforms.
TEST_F(QuskRun, FailingPassThroughCall) {
    const std::string eio_line = format("Error %d, status zero. ", EIO_REPORTED);
    fault({"fail", "5"});
    ProcessResult r = run({"-tur"}, 512 + EIO_REPORTED);
    EXPECT_EQ(r.err, eio_line + EIO_TEXT + "\n");
    EXPECT_EQ(r.out, "");
    expect_trace({disk_line("dir=none len=0 moved=* status=failed errno=5 cdb=00 00 00 00 00 00")});

    // In the -mtav style the line goes to standard output without the system text; what
    // went to standard error before is in errout.dat.
    r = run({"-mtav", "-v", "-tur"}, 512 + EIO_REPORTED);
    EXPECT_EQ(r.out, eio_line);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(program_text(dir.read("errout.dat"))
                  .rfind("Opening SCSI1:, Bus number=0, SCSI Target ID=0, LUN=0\n", 0),
              0u);
    ASSERT_EQ(qusklab({"clear"}).status, 0);

    fault({"fail", "1117"});
#ifdef QUSK_UNDER_WINE
    // A number that is no errno value the lab knows a code for: ERROR_GEN_FAILURE (31,
    // "General failure." in Wine's message table).
    r = run({"-tur"}, 512 + 31);
    EXPECT_EQ(r.err, "Error 31, status zero. General failure.\n");
#else
    // A number the system has no text for.
    r = run({"-tur"}, 512 + 1117);
    EXPECT_EQ(r.err, "Error 1117, status zero. Format message failed.  Error: 22\n");
#endif
    ASSERT_EQ(qusklab({"clear"}).status, 0);

    // SENSE.DAT keeps what the passes before the failure wrote.
    const std::string sense = "70 00 05 00 00 00 00 0A 00 00 00 00 24 00";
    fault({"check", sense, "--count", "1"});
    fault({"fail", "EIO"});
    r = run({"-tur", "-n", "3"}, 512 + EIO_REPORTED);
    EXPECT_EQ(r.err, sense_report(2, bytes_of(sense)) + eio_line + EIO_TEXT + "\n");
    EXPECT_EQ(dir.read("sense.dat"), bytes_of(sense));
}

TEST_F(QuskRun, LoopCountZeroSendsNothing) {
    ProcessResult r = run({"-r", "0", "5", "-n", "0"}, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_trace({});
}

TEST_F(QuskRun, IncrementSteps) {
    run({"-w", "1000", "16", "-p", "X", "-n", "3", "-inc", "16"}, 0);
    const std::string w = "dir=out len=8192 moved=8192 status=00 cdb=";
    expect_trace({disk_line(w + rw_cdb(0x2a, 1000, 16)), disk_line(w + rw_cdb(0x2a, 1016, 16)),
                  disk_line(w + rw_cdb(0x2a, 1032, 16))});
    ProcessResult r = run({"-r", "1000", "48", "-p", "X"}, 0);
    EXPECT_EQ(r.out, std::string(48 * 512, 'X'));
    EXPECT_EQ(r.err, "");
}

TEST_F(QuskRun, RandomLbas) {
    // The first pass writes at the LBA given; each later one at 5000 plus a draw below 100
    // (worked out above).
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<uint32_t> lbas; // of the passes in turn
    };
    const Case cases[] = {
        {"seed 1: draws 0, 56",
         {"-lbarand", "5000", "100", "-n", "3", "-w", "0", "8"},
         {0, 5000, 5056}},
        // -seed starts the generator; -inc runs first, so the random LBA is the one used.
        {"seed 7: draws 0, 53, 46",
         {"-lbarand", "5000", "100", "-n", "4", "-w", "0", "8", "-seed", "7", "-inc", "16"},
         {0, 5000, 5053, 5046}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c.options, 0);
        std::vector<std::string> expected;
        for (const uint32_t lba : c.lbas)
            expected.push_back(
                disk_line("dir=out len=4096 moved=4096 status=00 cdb=" + rw_cdb(0x2a, lba, 8)));
        expect_trace(expected);
    }
}

TEST_F(QuskRun, RandomSizes) {
    ProcessResult r = run({"-sizerand", "8", "-n", "4", "-r", "0", "8"}, 0);
    // The first pass reads the count given; each later one a draw below 8 from seed 1 (worked
    // out above): 0, 4, 1.
    std::vector<std::string> expected;
    size_t total = 0;
    for (const uint32_t count : {8u, 0u, 4u, 1u}) {
        const uint32_t len = count * 512;
        total += len;
        expected.push_back(disk_line(
            format("dir=%s len=%u moved=%u status=00 cdb=", len ? "in" : "none", len, len) +
            rw_cdb(0x28, 0, count)));
    }
    EXPECT_EQ(r.out.size(), total);
    expect_trace(expected);
}

TEST_F(QuskRun, PassThroughFormSteppingAndSizes) {
    // The wrapped command's LBA is bytes 4 to 7, its block count byte 8 alone: byte 7, the
    // LBA's low byte, is left to the LBA.
    run({"-x", "8", "0", "0", "0", "1", "0", "-pt", "1", "2", "-inc", "3", "-sizerand", "8", "-n",
         "3"},
        2);
    // After the first pass, LBA 3 with a count of 0 and LBA 6 with 4: the draws below 8 from
    // seed 1 (worked out above).
    std::vector<std::string> expected = {
        disk_line("dir=none len=0 moved=* status=02 cdb=21 00 08 12 00 00 00 00 01 00")};
    for (const auto& [lba, count] : {std::pair{3u, 0u}, {6u, 4u}})
        expected.push_back(disk_line(format("dir=%s len=%u moved=* status=02 cdb=21 00 08 12 00 "
                                            "00 00 %02x %02x 00",
                                            count ? "in" : "none", count * 512, lba, count)));
    expect_trace(expected);
}

TEST_F(QuskRun, LbaStampsWrittenAndVerified) {
    const std::string fill(508, 'A');
    run({"-w", "0", "2", "-p", "A", "-lba"}, 0);
    ProcessResult r = run({"-r", "0", "2", "-p", "A", "-lba"}, 0);
    EXPECT_EQ(r.out, le32(0) + fill + le32(1) + fill);
    EXPECT_EQ(r.err, "");

#ifndef QUSK_UNDER_WINE
    // Pattern FF, written and verified like any other. (Not under Wine: Wine gives a Windows
    // program its arguments through the Unix locale's character set, where a lone byte FFh is
    // no character, and qusk.exe would get "?".)
    run({"-w", "10", "3", "-p", "\xff"}, 0);
    r = run({"-r", "10", "3", "-p", "\xff"}, 0);
    EXPECT_EQ(r.out, std::string(3 * 512, '\xff'));
    EXPECT_EQ(r.err, "");
#endif

    // The time stamp overwrites bytes 1 to 3 of the LBA stamp: read back with -lba, the
    // stamp is wrong.
    run({"-w", "20", "1", "-p", "A", "-lba", "-timestamp"}, 0);
    r = run({"-r", "20", "1", "-p", "A", "-lba"}, 300);
    EXPECT_EQ(r.err.rfind("LBA stamp incorrect: expected: 0x00000014 found: 0x", 0), 0u) << r.err;
    EXPECT_TRUE(ends_with(
        r.err, "\nError 300, Miscompare (2) detected at LBA 20 (0x00000014) offset 0. Exit\n"))
        << r.err;
}

TEST_F(QuskRun, Miscompares) {
    const std::string fill(508, 'A');
    run({"-w", "100", "2", "-p", "A", "-lba"}, 0);

    // Without -lba the stamp is data that differs from the pattern.
    ProcessResult r = run({"-r", "100", "2", "-p", "A"}, 300);
    EXPECT_EQ(r.err, "Error 300, Miscompare (1) detected at LBA 100 (0x00000064) offset 0. Exit\n");
    // The data was written out before the check.
    EXPECT_EQ(r.out, le32(100) + fill + le32(101) + fill);

    // A wrong stamp in block 1.
    dir.write("stamp.bin", le32(0x12345678) + fill);
    run({"-w", "101", "1", "-b", "stamp.bin"}, 0);
    r = run({"-r", "100", "2", "-p", "A", "-lba"}, 300);
    EXPECT_EQ(r.err,
              "LBA stamp incorrect: expected: 0x00000065 found: 0x12345678\n"
              "Error 300, Miscompare (2) detected at LBA 101 (0x00000065) offset 512. Exit\n");

    // A byte of block 1: the offset counts from the start of the transfer.
    dir.write("byte.bin", le32(101) + std::string(84, 'A') + "B" + std::string(423, 'A'));
    run({"-w", "101", "1", "-b", "byte.bin"}, 0);
    r = run({"-r", "100", "2", "-p", "A", "-lba"}, 300);
    EXPECT_EQ(r.err,
              "Error 300, Miscompare (1) detected at LBA 101 (0x00000065) offset 600. Exit\n");
}

TEST_F(QuskRun, MediumErrorEndsTheLoop) {
    fault({"medium", "5", "5"});
    ProcessResult r = run({"-r", "0", "4", "-inc", "4", "-n", "5"}, 2);
    const std::string sense = dir.read("sense.dat");
    ASSERT_EQ(sense.size(), 14u);
    EXPECT_EQ(byte_at(sense, 2) & 0x0f, 0x03u);
    EXPECT_EQ(byte_at(sense, 12), 0x11u);
    EXPECT_EQ(r.err, sense_report(2, sense) + "Nonzero status found at LBA 0x00000004 (4).\n");
    EXPECT_EQ(r.out.size(), 2048u); // pass 1 only
    expect_trace({disk_line("dir=in len=2048 moved=2048 status=00 cdb=" + rw_cdb(0x28, 0, 4)),
                  disk_line("dir=in len=2048 moved=* status=02 cdb=" + rw_cdb(0x28, 4, 4))});
}

TEST_F(QuskRun, ShortTransferLowersTheNextPass) {
    // The count moved is what the next pass asks for. A plain read goes on; with -v each pass
    // that moved less than its 5 blocks says so, the second one too.
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        fault({"short", "1000", "--count", "1"});
        std::vector<std::string> options = {"-r", "0", "5", "-n", "2"};
        if (verbose) options.push_back("-v");
        ProcessResult r = run(options, 0);
        EXPECT_EQ(r.out.size(), 2000u);
        expect_trace({disk_line("dir=in len=2560 moved=1000 status=00 cdb=" + rw_cdb(0x28, 0, 5)),
                      disk_line("dir=in len=1000 moved=1000 status=00 cdb=" + rw_cdb(0x28, 0, 5))});
        if (!verbose) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        for (const unsigned pass : {1u, 2u})
            EXPECT_EQ(occurrences(r.err, format("\nShort transfer in pass %u at LBA 0x00000000 "
                                                "(0): 1000 of 2560 bytes moved.\n",
                                                pass)),
                      1u)
                << r.err;
        EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    }
}

// Blocks 0 to `count` - 1 from `lba` on as -w with -p C -lba writes them.
std::string stamped_blocks(char pattern, uint32_t lba, uint32_t count) {
    std::string blocks;
    for (uint32_t k = 0; k < count; ++k) blocks += le32(lba + k) + std::string(508, pattern);
    return blocks;
}

// A write that moved less than its blocks, or a read that did while its data is checked
// (-p) or stamped (-lba), ends the run with 275 after the data that moved reached standard
// output; a CHECK CONDITION with a residual is a status, not a short transfer.
TEST_F(QuskRun, ShortTransfersOfDataThatIsCheckedEndTheRun) {
    run({"-w", "0", "32", "-p", "Q", "-lba"}, 0);
    run({"-w", "100", "8", "-p", "Q"}, 0);
    clear_trace();
    const std::string line = "Error 275, Short transfer in pass %u at LBA 0x%08X (%u): %u of %u "
                             "bytes moved.\n";
    const std::string first_1000 = stamped_blocks('Q', 0, 8).substr(0, 1000);
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> faults;
        std::vector<std::string> options;
        int status;
        std::string out;
        std::string after_sense; // standard error after the sense report, if there is one
        std::string err_end;     // and its end
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {"a write moves 1 byte: no second pass",
         {{"short", "1", "--count", "1"}},
         {"-w", "0", "8", "-p", "Q", "-lba", "-n", "2"},
         275,
         "",
         "",
         format(line.c_str(), 1, 0, 0, 1, 4096),
         {"dir=out len=4096 moved=1 status=00 cdb=" + rw_cdb(0x2a, 0, 8)}},
        {"a read with -p",
         {{"short", "1000", "--count", "1"}},
         {"-r", "100", "8", "-p", "Q"},
         275,
         std::string(1000, 'Q'),
         "",
         format(line.c_str(), 1, 100, 100, 1000, 4096),
         {"dir=in len=4096 moved=1000 status=00 cdb=" + rw_cdb(0x28, 100, 8)}},
        {"a read with -lba, with -v",
         {{"short", "1000", "--count", "1"}},
         {"-r", "0", "8", "-lba", "-v"},
         275,
         first_1000,
         "",
         format(line.c_str(), 1, 0, 0, 1000, 4096),
         {"dir=in len=4096 moved=1000 status=00 cdb=" + rw_cdb(0x28, 0, 8)}},
        {"-mtav: the error line follows the data on standard output",
         {{"short", "1000", "--count", "1"}},
         {"-mtav", "-r", "100", "8", "-p", "Q"},
         275,
         std::string(1000, 'Q') + format(line.c_str(), 1, 100, 100, 1000, 4096),
         "",
         "",
         {"dir=in len=4096 moved=1000 status=00 cdb=" + rw_cdb(0x28, 100, 8)}},
        {"a unit attention's resend asks for the whole length again",
         {{"ua", "1"}, {"short", "1000", "--count", "1"}},
         {"-r", "0", "8", "-p", "Q", "-lba"},
         275,
         first_1000,
         "Unit attention found, retrying...\n",
         format(line.c_str(), 1, 0, 0, 1000, 4096),
         {"dir=in len=4096 moved=* status=02 cdb=" + rw_cdb(0x28, 0, 8),
          "dir=in len=4096 moved=1000 status=00 cdb=" + rw_cdb(0x28, 0, 8)}},
        {"-s below the blocks: a pass asks for its blocks",
         {},
         {"-r", "0", "8", "-p", "Q", "-lba", "-s", "1024"},
         275,
         stamped_blocks('Q', 0, 2),
         "",
         format(line.c_str(), 1, 0, 0, 1024, 4096),
         {"dir=in len=1024 moved=1024 status=00 cdb=" + rw_cdb(0x28, 0, 8)}},
        // Counts 8, 0 and 9 (draws below 16 from seed 1: 0.02 and 9.02 give 0 and 9).
        {"the third pass of a loop",
         {{"short", "4096"}},
         {"-w", "0", "8", "-p", "Q", "-lba", "-n", "3", "-inc", "8", "-sizerand", "16"},
         275,
         "",
         "",
         format(line.c_str(), 3, 16, 16, 4096, 4608),
         {"dir=out len=4096 moved=4096 status=00 cdb=" + rw_cdb(0x2a, 0, 8),
          "dir=none len=0 moved=0 status=00 cdb=" + rw_cdb(0x2a, 8, 0),
          "dir=out len=4608 moved=4096 status=00 cdb=" + rw_cdb(0x2a, 16, 9)}},
        {"a medium error is a status",
         {{"medium", "4", "4"}},
         {"-w", "0", "8", "-p", "Q", "-lba"},
         2,
         "",
         "",
         "Nonzero status found at LBA 0x00000000 (0).\n",
         {"dir=out len=4096 moved=2048 status=02 cdb=" + rw_cdb(0x2a, 0, 8)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::vector<std::string>& f : c.faults) fault(f);
        ProcessResult r = run(c.options, c.status);
#ifdef QUSK_UNDER_WINE
        // The line after the data (-mtav) is text: on Windows its line end is CR LF.
        const std::string out =
            ends_with(c.out, "\n") ? c.out.substr(0, c.out.size() - 1) + "\r\n" : c.out;
#else
        const std::string& out = c.out;
#endif
        EXPECT_EQ(r.out, out);
        const std::string sense = dir.read("sense.dat");
        if (c.options.back() == "-v")
            EXPECT_TRUE(ends_with(r.err, c.err_end)) << r.err;
        else
            EXPECT_EQ(r.err,
                      (sense.empty() ? "" : sense_report(2, sense) + c.after_sense) + c.err_end);
        EXPECT_EQ(occurrences(r.err + r.out, "Short transfer"), c.status == 275 ? 1u : 0u);
        std::vector<std::string> expected;
        for (const std::string& t : c.trace) expected.push_back(disk_line(t));
        expect_trace(expected);
        ASSERT_EQ(qusklab({"clear"}).status, 0);
    }
}

TEST_F(QuskRun, RecalcStoresTheConfig2Checksum) {
    // 0x1234 + 0x0F00 + 0x0001 = 0x2135; the old word is BEEFh.
    std::string record(64, '\0');
    record[0] = 0x34, record[1] = 0x12;
    record[10] = 0x00, record[11] = 0x0F;
    record[60] = 0x01;
    record[62] = char(0xEF), record[63] = char(0xBE);
    dir.write("cfg2.bin", record);
    dir.write("short.bin", record.substr(0, 12)); // words 0 to 5, the rest zero
    dir.write("cfg2.hex", "34 12 00 00 00 00 00 00 00 00 00 0f\n");
    const std::string lines =
        "Old config2 checksum was 0000BEEF\nNew config2 checksum is  00002135\n";
    const std::string short_lines =
        "Old config2 checksum was 00000000\nNew config2 checksum is  00002134\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-vu", "wrcfg2", "-b", "cfg2.bin", "-recalc", "-z"}, lines},
        {{"-recalc", "-z", "-b", "short.bin", "-vu", "wrcfg2"}, short_lines},
        {{"-vu", "wrcfg2", "-f", "cfg2.hex", "-recalc", "-z"}, short_lines},
    };
    for (const auto& [options, expected] : cases) {
        SCOPED_TRACE(options[3]);
        ProcessResult r = run(options, 2);
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    }
    // Only for wrcfg2, only with a data file, only with -recalc.
    const std::vector<std::string> without[] = {
        {"-vu", "wrcfg", "-b", "cfg2.bin", "-recalc", "-z"},
        {"-vu", "wrcfg2", "-recalc", "-z"},
        {"-vu", "wrcfg2", "-b", "cfg2.bin", "-z"},
    };
    for (const std::vector<std::string>& options : without) {
        ProcessResult r = run(options, 2);
        EXPECT_EQ(r.err.find("config2 checksum"), std::string::npos) << r.err;
    }
}

#ifndef QUSK_UNDER_WINE
// Not under Wine: these cases give qusk a standard output or a file that cannot be written
// (/dev/full, a closed descriptor, RLIMIT_FSIZE) and stop it with a signal, which a Windows
// program under Wine does not meet as a Linux one does.

// Standard output that takes nothing: data read ends the run at once with the existing line;
// text (help pages, the rescan table, the address line) fails at the end of the run. Either
// way the run does not end with a status the shell sees as 0.
TEST_F(QuskRun, OutputThatCannotBeWrittenEndsTheRunWith273) {
    const std::string data = format("stdout write wasn't full length, was %lld bytes.\n", 0LL);
    const std::string text = "Error writing stdout.\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{DISK, "-r", "0", "1"}, data},
        {{DISK, "-r", "0", "8"}, data},
        {{DISK, "-r", "0", "1", "-n", "3"}, data}, // one pass: the loop ends with it
        {{DISK, "-inq"}, data},
        {{"0000", "-vu", "enq"}, data},
        {{"-h"}, text},
        {{"hba1", "-rescan"}, text},
        {{DISK, "-getadd"}, text},
    };
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        ProcessOptions o = options();
        o.out_path = "/dev/full";
        ProcessResult r = run_process(QUSK_PATH, args, o);
        EXPECT_EQ(r.status, delivered_status(273));
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(trace().size(), err == data ? 1u : 0u);
        clear_trace();
    }

    // Standard output closed: the data cannot go anywhere, least of all into sense.dat,
    // which would otherwise be opened on descriptor 1.
    const ProcessResult closed = run_process(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" >&-", QUSK_PATH, DISK, "-r", "0", "1"}, options());
    EXPECT_EQ(closed.status, delivered_status(273));
    EXPECT_EQ(closed.err, data);
    EXPECT_EQ(dir.read("sense.dat"), "");
    clear_trace();

    // The count is what reached standard output: here a file that takes 1000 bytes.
    ASSERT_EQ(qusklab({"trace", "off"}).status, 0);
    ProcessOptions o = options();
    o.file_size_limit = 1000;
    ProcessResult r = run_process(QUSK_PATH, {DISK, "-r", "0", "4"}, o);
    EXPECT_EQ(r.status, delivered_status(273));
    EXPECT_EQ(r.err, format("stdout write wasn't full length, was %lld bytes.\n", 1000LL));
    EXPECT_EQ(r.out, std::string(1000, '\0'));
}

// SENSE.DAT on a file system that takes only `limit` bytes of a file: each block is written
// as it is reported, a block that does not fit whole is left out and said so, and a run that
// would end with GOOD ends with 273.
TEST_F(QuskRun, SenseBlocksThatCannotBeWritten) {
    const std::string sense = past_end_sense();
    ASSERT_EQ(qusklab({"trace", "off"}).status, 0); // the lab writes nothing more
    struct Case {
        long long limit;
        std::vector<std::string> loop;
        size_t reports;
        size_t kept; // blocks in SENSE.DAT
        int status;
    };
    const Case cases[] = {
        {20, {"-n", "3"}, 3, 1, 2},               // the second block would cross the limit
        {0, {"-n", "2", "-inc", "8"}, 1, 0, 273}, // the second pass succeeds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        std::vector<std::string> args = {DISK};
        args.insert(args.end(), read_past_end.begin(), read_past_end.end());
        args.insert(args.end(), c.loop.begin(), c.loop.end());
        ProcessOptions o = options();
        o.file_size_limit = c.limit;
        // Standard error through a pipe, which the limit does not reach.
        StartedProcess p = start_process(QUSK_PATH, args, o);
        ProcessResult r = finish_process(p);
        EXPECT_EQ(r.status, delivered_status(c.status));
        std::string err;
        for (size_t i = 0; i < c.reports; ++i)
            err += sense_report(2, sense) + (i < c.kept ? "" : "Error writing sensefile.\n");
        EXPECT_EQ(r.err, err);
        std::string blocks;
        for (size_t i = 0; i < c.kept; ++i) blocks += sense;
        EXPECT_EQ(dir.read("sense.dat"), blocks);
    }
}

// A CHECK CONDITION loop ended by SIGTERM: SENSE.DAT holds whole blocks, every block that was
// reported and at most the one whose report the signal cut short.
TEST_F(QuskRun, AStoppedSenseLoopLeavesWholeBlocks) {
    const std::string sense = past_end_sense();
    const std::string report = sense_report(2, sense);
    std::vector<std::string> args = {DISK};
    args.insert(args.end(), read_past_end.begin(), read_past_end.end());
    args.insert(args.end(), {"-n", "1000000"});
    StartedProcess p = start_process(QUSK_PATH, args, options());
    std::string five;
    for (int i = 0; i < 5; ++i) five += report;
    const bool running = read_error_until(p, five);
    kill(p.pid, SIGTERM);
    ProcessResult r = finish_process(p);
    ASSERT_TRUE(running) << r.err;
    EXPECT_EQ(r.status, -1) << "the loop ended before the signal";

    const std::string file = dir.read("sense.dat");
    ASSERT_EQ(file.size() % sense.size(), 0u) << file.size();
    const size_t blocks = file.size() / sense.size();
    for (size_t i = 0; i < blocks; ++i)
        ASSERT_EQ(file.substr(i * sense.size(), sense.size()), sense);
    const size_t reported = occurrences(r.err, report);
    EXPECT_GE(reported, 5u);
    EXPECT_GE(blocks, reported);
    EXPECT_LE(blocks, reported + 1);
}

#endif

} // namespace
