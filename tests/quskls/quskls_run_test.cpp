// quskls run as a process against a lab of its own: the default lab's listing worked out from
// its description, the long form, one adapter, sizes and names of a lab written here, the
// lab's faults on the way, and every name it prints reaching its device in qusk.
#include "child_process.h"
#include "json_text.h"
#include "lab_runs.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One line of the listing, in its columns: the address in 13, the type in 8, vendor,
// product and revision in 8, 16 and 4 (each then a blank, two after the revision), the size
// right-aligned in 7, two blanks, the names.
std::string line(const std::string& address, const std::string& type, const std::string& vendor,
                 const std::string& product, const std::string& revision, const std::string& size,
                 const std::string& names) {
    auto left = [](std::string text, size_t width) {
        return text + std::string(width - text.size(), ' ');
    };
    return left(address, 13) + left(type, 8) + left(vendor, 8) + " " + left(product, 16) + " " +
           left(revision, 4) + "  " + std::string(7 - size.size(), ' ') + size + "  " + names +
           "\n";
}

// The long form's second line: claimed, and the first 8 bytes of the INQUIRY data.
std::string long_line(bool claimed, const std::string& header) {
    return std::string("  claimed: ") + (claimed ? "yes" : "no") + "  inquiry header: " + header +
           "\n";
}

// The default lab (docs/lab.md, "The default lab"). Sizes from the blocks of 512 bytes, in decimal
// units to three digits: system drive 0, 12582912 blocks = 6442450944 bytes, 6.44GB; system
// drive 1, 4194304 blocks = 2147483648 bytes, 2.15GB (2.147 rounded); the disk at 1000,
// 2097152 blocks = 1073741824 bytes, 1.07GB. The tape has none. Names: the port names, then
// the claimed disks' PHYSICALDRIVE0 and 1 with e: and f:, the claimed tape's Tape0.
const std::string SYSTEM_DRIVE_0 =
    line("[0:0:0:0]", "disk", "QLAB", "SYSTEM DRIVE 0", "1.00", "6.44GB", "0000 phy0 e:");
const std::string SYSTEM_DRIVE_1 =
    line("[0:0:1:0]", "disk", "QLAB", "SYSTEM DRIVE 1", "1.00", "2.15GB", "0010 phy1 f:");
const std::string DISK =
    line("[1:0:0:0]", "disk", "QLAB", "VIRTUAL DISK", "1.00", "1.07GB", "1000");
const std::string TAPE =
    line("[1:0:5:0]", "tape", "QLAB", "VIRTUAL TAPE", "1.00", "-", "1050 Tape0");

// Disks and system drives: type 0, version 05h, 12h, additional length 5Bh, CmdQue; the
// tape: type 1, removable, no CmdQue.
const std::string DISK_HEADER = "00 00 05 12 5B 00 00 02";
const std::string TAPE_HEADER = "01 80 05 12 5B 00 00 00";

const std::string HINT = "Use 'quskls --help' for help.\n";

class QusklsRun : public LabRuns {
  protected:
    // quskls with QUSK_LAB=lab and QUSK_ISCSI unset, unless `env` sets them.
    ProcessResult quskls(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {}) {
        ProcessOptions o;
        o.cwd = dir.path();
        o.env = {{"QUSK_LAB", lab}};
        for (const auto& [name, value] : env) o.env[name] = value;
        o.unset = {"QUSK_ISCSI"};
        return run_process(QUSKLS_PATH, args, o);
    }
    void create_lab() { ASSERT_EQ(qusklab({"create"}).status, 0); }
    void write_lab(const std::string& conf) {
        create_lab();
        dir.write("lab/lab.conf", conf);
    }
};

TEST_F(QusklsRun, ListsTheDefaultLab) {
    // A lab that is not there yet is made, as qusk makes it.
    const ProcessResult r = quskls({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, SYSTEM_DRIVE_0 + SYSTEM_DRIVE_1 + DISK + TAPE);
}

TEST_F(QusklsRun, LongFormAddsClaimedAndTheInquiryHeader) {
    for (const char* option : {"-l", "--long"}) {
        SCOPED_TRACE(option);
        const ProcessResult r = quskls({option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, SYSTEM_DRIVE_0 + long_line(true, DISK_HEADER) + SYSTEM_DRIVE_1 +
                             long_line(true, DISK_HEADER) + DISK + long_line(false, DISK_HEADER) +
                             TAPE + long_line(true, TAPE_HEADER));
    }
}

TEST_F(QusklsRun, OneAdapter) {
    create_lab();
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-a", "1"}, DISK + TAPE},
        {{"--adapter", "0"}, SYSTEM_DRIVE_0 + SYSTEM_DRIVE_1},
        {{"--adapter=1", "-l"},
         DISK + long_line(false, DISK_HEADER) + TAPE + long_line(true, TAPE_HEADER)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProcessResult r = quskls(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
    }
    const ProcessResult r = quskls({"-a", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "quskls: adapter 2 (\\\\.\\SCSI2:): " + std::string(std::strerror(ENOENT)) + "\n");
}

// Sizes to three digits with their carries, a port name at the highest bus, target and LUN,
// inquiry strings of the description's own, and adapters walked until the first missing one:
// adapter 2 only with -a.
TEST_F(QusklsRun, SizesNamesAndAdaptersOfALab) {
    write_lab("adapter 0 scsi\n"
              "device 0 0 0 0 disk blocks=1 claimed=yes\n"
              "device 0 0 1 0 disk blocks=2 claimed=yes\n"
              "device 0 0 2 0 disk blocks=1952149 claimed=no\n"
              "device 0 0 3 0 disk blocks=19521485 claimed=no\n"
              "device 0 7 15 7 tape claimed=yes vendor=ACME product=\"TAPE DRIVE X\" revision=9z\n"
              "adapter 2 scsi\n"
              "device 2 1 4 0 disk blocks=4294967295 claimed=yes vendor=BIG product=DISK\n");
    // 1 block: 512B. 2: 1024 bytes, 1.02kB. 1952149: 999500288 bytes, 999.5MB, which rounds
    // to 1000MB and so is 1.00GB. 19521485: 9995000320 bytes, 9.995GB rounds to 10.00GB, one
    // digit too many: 10.0GB. 4294967295: 2199023255040 bytes, 2.20TB.
    const std::string adapter0 =
        line("[0:0:0:0]", "disk", "QLAB", "VIRTUAL DISK", "1.00", "512B", "0000 phy0 e:") +
        line("[0:0:1:0]", "disk", "QLAB", "VIRTUAL DISK", "1.00", "1.02kB", "0010 phy1 f:") +
        line("[0:0:2:0]", "disk", "QLAB", "VIRTUAL DISK", "1.00", "1.00GB", "0020") +
        line("[0:0:3:0]", "disk", "QLAB", "VIRTUAL DISK", "1.00", "10.0GB", "0030") +
        line("[0:7:15:7]", "tape", "ACME", "TAPE DRIVE X", "9z", "-", "07f7 Tape0");
    ProcessResult r = quskls({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, adapter0);
    // The third claimed disk: PHYSICALDRIVE2 and g:.
    r = quskls({"-a", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, line("[2:1:4:0]", "disk", "BIG", "DISK", "1.00", "2.20TB", "2140 phy2 g:"));
}

// Every name a line shows opens, in qusk, the device of that line: its INQUIRY names the same
// product. Tape0 is \\.\Tape0, which qusk opens as hba0 -tape.
TEST_F(QusklsRun, EveryNameReachesItsDeviceInQusk) {
    const ProcessResult r = quskls({});
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    std::string text;
    size_t names_seen = 0;
    while (std::getline(lines, text)) {
        const std::string product = text.substr(13 + 8 + 9, 16);
        std::istringstream names(text.substr(13 + 8 + 9 + 17 + 6 + 9));
        std::string name;
        while (names >> name) {
            SCOPED_TRACE(text + ": " + name);
            std::vector<std::string> args = {name, "-inq"};
            if (name.rfind("Tape", 0) == 0) args = {"hba" + name.substr(4), "-tape", "-inq"};
            const ProcessResult inq = qusk(args);
            EXPECT_EQ(inq.status, 0) << inq.err;
            ASSERT_GE(inq.out.size(), 32u);
            EXPECT_EQ(inq.out.substr(16, 16), product);
            ++names_seen;
        }
    }
    // The default lab's names: four port names, phy0 and phy1, e: and f:, Tape0.
    EXPECT_EQ(names_seen, 9u);
}

// --names: each device's address and names, one blank between each, worked out from the
// default lab as above; -l still adds its second line. No command reaches a device: a
// pending unit attention stays pending and the trace stays empty.
TEST_F(QusklsRun, NamesOnlySendNoCommand) {
    create_lab();
    ASSERT_EQ(qusklab({"trace", "clear"}).status, 0);
    ASSERT_EQ(qusklab({"fault", "1000", "ua", "1"}).status, 0);
    const std::string names = "[0:0:0:0] 0000 phy0 e:\n"
                              "[0:0:1:0] 0010 phy1 f:\n"
                              "[1:0:0:0] 1000\n"
                              "[1:0:5:0] 1050 Tape0\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--names"}, names},
        {{"-n", "-a", "1"}, "[1:0:0:0] 1000\n[1:0:5:0] 1050 Tape0\n"},
        {{"-l", "-n", "-a", "1"},
         "[1:0:0:0] 1000\n" + long_line(false, DISK_HEADER) + "[1:0:5:0] 1050 Tape0\n" +
             long_line(true, TAPE_HEADER)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProcessResult r = quskls(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(qusklab({"trace"}).out, "");
    const std::string show = qusklab({"show"}).out;
    EXPECT_NE(show.find("\n  device 1:0:0:0: unit attention (sense key 6, 29h/00h), once more\n"),
              std::string::npos)
        << show;
}

// Faults of the lab on the way: a unit attention is taken once and the READ CAPACITY sent
// again; a device that does not answer it has no size; an adapter whose inquiry data fails is
// reported and the others are listed, one that does not open is reported and ends the walk
// (status 1); a name whose open fails is left out, and so are the names
// after it in its walk (the drive letters are each tried).
TEST_F(QusklsRun, LabFaultsOnTheWay) {
    const std::string no_size =
        line("[1:0:0:0]", "disk", "QLAB", "VIRTUAL DISK", "1.00", "-", "1000");
    const std::string eio = std::strerror(EIO), eacces = std::strerror(EACCES);
    const struct {
        std::vector<std::string> fault;
        int status;
        std::string out, err;
    } cases[] = {
        {{"fault", "1000", "ua", "1"}, 0, SYSTEM_DRIVE_0 + SYSTEM_DRIVE_1 + DISK + TAPE, ""},
        {{"fault", "1000", "ua", "2"}, 0, SYSTEM_DRIVE_0 + SYSTEM_DRIVE_1 + no_size + TAPE, ""},
        {{"fault", "1000", "busy"}, 0, SYSTEM_DRIVE_0 + SYSTEM_DRIVE_1 + no_size + TAPE, ""},
        {{"fail-query", "inquiry", "EIO", "--count", "1"},
         1,
         DISK + TAPE,
         "quskls: adapter 0 (\\\\.\\SCSI0:): cannot read its inquiry data: " + eio + "\n"},
        {{"fail-open", "\\\\.\\SCSI1:", "EACCES", "--count", "1"},
         1,
         SYSTEM_DRIVE_0 + SYSTEM_DRIVE_1,
         "quskls: adapter 1 (\\\\.\\SCSI1:): " + eacces + "\n"},
        {{"fail-open", "\\\\.\\PHYSICALDRIVE0", "EIO"},
         0,
         line("[0:0:0:0]", "disk", "QLAB", "SYSTEM DRIVE 0", "1.00", "6.44GB", "0000 e:") +
             line("[0:0:1:0]", "disk", "QLAB", "SYSTEM DRIVE 1", "1.00", "2.15GB", "0010 f:") +
             DISK + TAPE,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault[0] + " " + c.fault[1] + " " + c.fault[2]);
        ASSERT_EQ(qusklab({"reset"}).status, 0);
        ASSERT_EQ(qusklab(c.fault).status, 0);
        const ProcessResult r = quskls({});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // The unit attentions were taken: none is left.
    ASSERT_EQ(qusklab({"reset"}).status, 0);
    ASSERT_EQ(qusklab({"fault", "1000", "ua", "1"}).status, 0);
    ASSERT_EQ(quskls({}).status, 0);
    EXPECT_NE(qusklab({"show"}).out.find("\nFaults: none\n"), std::string::npos);
}

// A lab that cannot be used fails the first adapter, which ends the walk: the lab's message,
// under quskls's name, then quskls's.
TEST_F(QusklsRun, ALabThatCannotBeUsed) {
    const ProcessResult r = quskls({}, {{"QUSK_LAB", ""}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quskls lab: no lab directory: QUSK_LAB is empty\n"
                     "quskls: adapter 0 (\\\\.\\SCSI0:): " +
                         std::string(std::strerror(EINVAL)) + "\n");
}

TEST_F(QusklsRun, OutputThatCannotBeWritten) {
    create_lab();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--version"}, {"--help"}, {"--json"}}) {
        SCOPED_TRACE(args.empty() ? "(listing)" : args[0]);
        ProcessOptions o;
        o.env = {{"QUSK_LAB", lab}};
        o.out_path = "/dev/full";
        const ProcessResult r = run_process(QUSKLS_PATH, args, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "quskls: cannot write standard output: " +
                             std::string(std::strerror(ENOSPC)) + "\n");
    }
}

TEST_F(QusklsRun, BothBackendsNamed) {
    const ProcessResult r = quskls({}, {{"QUSK_ISCSI", "iscsi://127.0.0.1/iqn.2026-12.example:t"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quskls: QUSK_LAB and QUSK_ISCSI are both set: unset one of them\n");
    EXPECT_FALSE(dir.exists("lab"));
}

// Every byte of `text` printable ASCII or a newline.
::testing::AssertionResult terminal_safe(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '\n' && (c < 0x20 || c > 0x7e))
            return ::testing::AssertionFailure() << format("byte %02X at %zu of:\n", c, i) << text;
    }
    return ::testing::AssertionSuccess();
}

// A device whose INQUIRY strings hold terminal controls (a title set, the screen cleared,
// DEL, LF, CR, backspace) and one whose product holds a zero byte: every program shows each
// byte outside 20h-7Eh as '?' and ends a string at a zero byte, so the columns stay as they are.
TEST_F(QusklsRun, AHostileDevicesStringsReachNoTerminalRaw) {
    write_lab("adapter 1 scsi\n"
              "device 1 0 0 0 disk blocks=2048 claimed=no vendor=\\x1b]0;X\\x07 "
              "product=\\x1b[2J revision=\\x7f\\x0a\\x0d\\x08\n"
              "device 1 0 1 0 tape claimed=yes product=AB\\x00CD\\x1b\n");
    // The blank-padded fields: vendor ESC ] 0 ; X BEL and two blanks, product ESC [ 2 J and
    // twelve blanks, revision DEL LF CR BS; the tape's product AB, NUL, CD, ESC and blanks.
    const std::string disk_text = "?]0;X?  ?[2J            ????";
    const std::string disk_row = " 0    0  0     N    " + disk_text + " 00 00 05 12 5B 00 00 02 \n";
    const std::string table = "InquiryData\n"
                              "Bus TID LUN Claimed String                       Inquiry Header\n"
                              "--- --- --- ------- ---------------------------- "
                              "-----------------------\n" +
                              disk_row +
                              " 0    1  0     Y    QLAB    AB 01 80 05 12 5B 00 00 00 \n\n";
    ProcessResult r = qusk({"hba1", "-rescan"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, table);
    EXPECT_EQ(r.err, "");
    r = qusk({"hba1", "-v", "-n", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Opening <\\\\.\\SCSI1:>\n" + table);

    // 2048 blocks of 512 bytes: 1048576 bytes, 1.05MB.
    r = quskls({"-a", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, line("[1:0:0:0]", "disk", "?]0;X?", "?[2J", "????", "1.05MB", "1000") +
                         line("[1:0:1:0]", "tape", "QLAB", "AB", "1.00", "-", "1010 Tape0"));

    r = qusklab({"show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(terminal_safe(r.out));
    EXPECT_NE(r.out.find("    vendor \"?]0;X?\", product \"?[2J\", revision \"????\"\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    vendor \"QLAB\", product \"AB\", revision \"1.00\"\n"),
              std::string::npos)
        << r.out;
}

// An adapter with more devices than qusk's 2048-byte inquiry buffer holds (42 on one bus):
// 48 tapes, targets 0 to 5 with LUNs 0 to 7. qusk's table lists the first 42 in address order
// and says how many it left out; a command reaches a device left out; quskls, which asks for
// 64 KiB of inquiry data, lists all of them.
TEST_F(QusklsRun, AnAdapterWithMoreDevicesThanQusksInquiryBufferHolds) {
    std::string conf = "adapter 1 scsi\n";
    for (unsigned i = 0; i < 48; ++i)
        conf +=
            format("device 1 0 %u %u tape claimed=no product=T%u.%u\n", i / 8, i % 8, i / 8, i % 8);
    write_lab(conf);
    std::string table = "InquiryData\n"
                        "Bus TID LUN Claimed String                       Inquiry Header\n"
                        "--- --- --- ------- ---------------------------- "
                        "-----------------------\n";
    std::string listing;
    for (unsigned i = 0; i < 48; ++i) {
        const std::string product = format("T%u.%u", i / 8, i % 8);
        if (i < 42)
            table += format(" 0   %2x  %x     N    QLAB    %-16s1.00 01 80 05 12 5B 00 00 00 \n",
                            i / 8, i % 8, product.c_str());
        listing += line(format("[1:0:%u:%u]", i / 8, i % 8), "tape", "QLAB", product, "1.00", "-",
                        format("10%x%x", i / 8, i % 8));
    }
    table += "\n";
    const std::string notice = "qusk: devices not listed: 6 (they did not fit the 2048-byte "
                               "inquiry data; commands still reach them)\n";
    ProcessResult r = qusk({"hba1", "-rescan"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, table);
    EXPECT_EQ(r.err, notice);
    r = qusk({"1000", "-v", "-n", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Opening SCSI1:, Bus number=0, SCSI Target ID=0, LUN=0\n" + table + notice);

    // The last device, left out of the table, answers: its INQUIRY names it (product at 16).
    r = qusk({"1057", "-inq"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(16, 16), "T5.7            ");
    r = qusk({"1057", "-tur"});
    EXPECT_EQ(r.status, 0) << r.err;

    r = quskls({"-a", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, listing);
}

} // namespace

// --json: the same listing as one document. Each device's object, put back into the text's
// columns, is the text's line of the same lab; with -l its second line too. Strings are the
// text's (a byte outside 20h-7Eh as '?'), so a vendor of bytes 80h-FFh stays valid JSON.
namespace {

// The text's lines of a --json document, worked out from its members.
std::string lines_of(const OrderedJson& doc, bool long_form) {
    std::string text;
    for (const OrderedJson& adapter : doc.at("adapters")) {
        for (const OrderedJson& d : adapter.at("devices")) {
            const OrderedJson& a = d.at("address");
            EXPECT_EQ(a.at("adapter"), adapter.at("adapter"));
            std::string names;
            for (const OrderedJson& n : d.at("names")) {
                if (!names.empty()) names += ' ';
                names += n.get<std::string>();
            }
            text += line(format("[%u:%u:%u:%u]", a.at("adapter").get<unsigned>(),
                                a.at("bus").get<unsigned>(), a.at("target").get<unsigned>(),
                                a.at("lun").get<unsigned>()),
                         d.at("type_name"), d.at("vendor"), d.at("product"), d.at("revision"),
                         d.at("size").is_null() ? "-" : d.at("size").get<std::string>(),
                         names.empty() ? "-" : names);
            if (!long_form) continue;
            std::string header;
            for (const OrderedJson& b : d.at("inquiry_header"))
                header += format("%s%02X", header.empty() ? "" : " ", b.get<unsigned>());
            text += long_line(d.at("claimed"), header);
        }
    }
    return text;
}

} // namespace

TEST_F(QusklsRun, JsonCarriesTheListingsFields) {
    write_lab("adapter 0 scsi\n"
              "device 0 0 0 0 disk blocks=2048 claimed=yes vendor=\\x80\\xc3\\xff "
              "product=\\xe2\\x82 revision=\\xf0\\x9f\\x98\n"
              "device 0 0 3 0 tape claimed=yes\n"
              "adapter 1 scsi\n"
              "device 1 0 0 0 disk blocks=2 claimed=no\n");
    const struct {
        std::vector<std::string> args;
        bool long_form;
    } cases[] = {{{}, false}, {{"-l"}, true}, {{"-a", "1", "--long"}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
        const ProcessResult text = quskls(c.args);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const ProcessResult json = quskls(args);
        EXPECT_EQ(json.status, 0);
        EXPECT_EQ(json.err, "");
        OrderedJson doc;
        ASSERT_NO_THROW(doc = OrderedJson::parse(json.out)) << json.out;
        EXPECT_EQ(doc.at("schema_version"), 1);
        EXPECT_EQ(doc.at("program"), "quskls");
        EXPECT_EQ(lines_of(doc, c.long_form), text.out);
    }
    // Worked out by hand: the bytes 80h-FFh each a '?', the names of the default walk.
    const OrderedJson doc = OrderedJson::parse(quskls({"--json"}).out);
    const OrderedJson& disk = doc.at("adapters").at(0).at("devices").at(0);
    EXPECT_EQ(disk.at("vendor"), "???");
    EXPECT_EQ(disk.at("product"), "??");
    EXPECT_EQ(disk.at("revision"), "???");
    EXPECT_EQ(disk.at("size"), "1.05MB");
    EXPECT_EQ(disk.at("names"), OrderedJson({"0000", "phy0", "e:"}));
    EXPECT_EQ(doc.at("adapters").at(1).at("adapter"), 1);
}

// A failure gives the status of the text, and standard output holds a whole document (the
// devices listed before it) or, for a usage error, nothing.
TEST_F(QusklsRun, JsonOfAFailureIsAWholeDocumentOrNothing) {
    create_lab();
    ProcessResult text = quskls({"-a", "2"});
    ProcessResult json = quskls({"-a", "2", "--json"});
    EXPECT_EQ(json.status, text.status);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, text.err);
    OrderedJson doc;
    ASSERT_NO_THROW(doc = OrderedJson::parse(json.out)) << json.out;
    EXPECT_EQ(doc.at("adapters"), OrderedJson::array());

    text = quskls({"-a", "x"});
    json = quskls({"--json", "-a", "x"});
    EXPECT_EQ(json.status, 2);
    EXPECT_EQ(json.status, text.status);
    EXPECT_EQ(json.out, "");
}
