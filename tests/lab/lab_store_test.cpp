// The lab's description and faults files: parsing, names, and the error texts.
#include "lab_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Runs the lab's text functions on strings held in memory, without opening a file or starting a
// process. Description text goes through the parser into a Lab, whose adapters and devices are
// then compared field by field or passed on to the functions that name devices and write inquiry
// bytes. Faults go both ways: a list is formatted, compared with the exact text, parsed back and
// compared again. Refused input must give EINVAL and the whole message, with source name and line
// number, so a change of wording in the parsers has to be made here too. The tests share only
// constants, so they can run in any order.
const std::string SOURCE = "lab/lab.conf";

// Two adapters on lines 1 and 2, so a case's own lines start at line 3.
const std::string HEAD = "adapter 0 raid\nadapter 1 scsi\n";

// Uses EXPECT because gtest's ASSERT macros return without a value and so can't stand in a
// function that returns one. A refused text is therefore recorded as a failure with the parser's
// message, and the caller still gets the lab as the parser left it.
Lab parse_ok(const std::string& text) {
    Lab lab;
    LabError failure;
    EXPECT_TRUE(parse_lab_description(text, SOURCE, &lab, &failure)) << failure.message;
    return lab;
}

TEST(LabDescription, DefaultLab) {
    const Lab lab = parse_ok(default_lab_description());
    // The counts are asserted, not just expected, because the lines below index into these
    // vectors: a wrong size has to end the test before an element that isn't there is read.
    ASSERT_EQ(lab.adapters.size(), 2u);
    const Adapter& raid = lab.adapters[0];
    EXPECT_EQ(raid.number, 0u);
    EXPECT_EQ(raid.kind, AdapterKind::raid);
    EXPECT_EQ(raid.channels, 6u);
    EXPECT_EQ(raid.targets, 16u);
    ASSERT_EQ(raid.devices.size(), 2u);
    // Drive number, target and product suffix all follow the index: system drive 1 sits at target
    // 1 and is called "SYSTEM DRIVE 1".
    for (unsigned i = 0; i < 2; ++i) {
        const Device& sd = raid.devices[i];
        EXPECT_EQ(sd.type, DeviceType::sysdrive);
        EXPECT_EQ(sd.drive, i);
        EXPECT_EQ(sd.bus, 0u);
        EXPECT_EQ(sd.target, i);
        EXPECT_EQ(sd.lun, 0u);
        EXPECT_TRUE(sd.claimed);
        EXPECT_EQ(sd.vendor, "QLAB");
        EXPECT_EQ(sd.product, "SYSTEM DRIVE " + std::to_string(i));
        EXPECT_EQ(sd.revision, "1.00");
    }
    // RAID 5 over four 2048 MB disks keeps three disks of data; RAID 1 over two keeps one.
    EXPECT_EQ(raid.devices[0].blocks, 3u * 2048 * 2048);
    // 2 * 2048 * 1024 is 4194304 blocks, the same as the 2048 * 2048 of a single disk: 2048 MB at
    // 2048 blocks of 512 bytes each.
    EXPECT_EQ(raid.devices[1].blocks, 2u * 2048 * 1024);

    const Adapter& scsi = lab.adapters[1];
    EXPECT_EQ(scsi.kind, AdapterKind::scsi);
    ASSERT_EQ(scsi.devices.size(), 2u);
    EXPECT_EQ(scsi.devices[0].type, DeviceType::disk);
    EXPECT_EQ(scsi.devices[0].target, 0u);
    EXPECT_FALSE(scsi.devices[0].claimed);
    EXPECT_EQ(scsi.devices[0].product, "VIRTUAL DISK");
    EXPECT_EQ(scsi.devices[1].type, DeviceType::tape);
    EXPECT_EQ(scsi.devices[1].target, 5u);
    EXPECT_TRUE(scsi.devices[1].claimed);
    EXPECT_EQ(scsi.devices[1].product, "VIRTUAL TAPE");

    // Without the C++ escapes these are \\.\e: and \\.\PHYSICALDRIVE0. The order counts, as the
    // vectors are compared whole: the letter comes first.
    EXPECT_EQ(device_names(raid.devices[0]),
              (std::vector<std::string>{"\\\\.\\e:", "\\\\.\\PHYSICALDRIVE0"}));
    EXPECT_EQ(device_names(raid.devices[1]),
              (std::vector<std::string>{"\\\\.\\f:", "\\\\.\\PHYSICALDRIVE1"}));
    // The unclaimed disk has no name of its own; it can be reached only through its adapter, whose
    // name below carries the adapter's number, 1.
    EXPECT_TRUE(device_names(scsi.devices[0]).empty());
    EXPECT_EQ(device_names(scsi.devices[1]), (std::vector<std::string>{"\\\\.\\Tape0"}));
    EXPECT_EQ(adapter_name(scsi), "\\\\.\\SCSI1:");
}

struct GoodLine {
    std::string line; // after HEAD; the one device it declares
    unsigned adapter, bus, target, lun;
    DeviceType type;
    bool claimed;
    // Stays 0 for a tape, whose line takes no blocks key.
    uint64_t blocks;
    std::string vendor, product, revision;
};

TEST(LabDescription, GoodLines) {
    // The less obvious cases: 0x100000000 is 4294967296, the largest block count accepted. "16
    // CHARACTERS OK" is exactly as long as a product may be. An empty revision in quotes stays
    // empty and doesn't fall back to 1.00. A # inside quotes starts no comment, and a quoted part
    // joins the text before it, so X"Y Z" reads as XY Z.
    const GoodLine cases[] = {
        // Defaults: claimed, vendor QLAB, a product by type, revision 1.00.
        {"device 1 0 0 0 disk blocks=8", 1, 0, 0, 0, DeviceType::disk, true, 8, "QLAB",
         "VIRTUAL DISK", "1.00"},
        {"device 1 2 3 4 tape", 1, 2, 3, 4, DeviceType::tape, true, 0, "QLAB", "VIRTUAL TAPE",
         "1.00"},
        {"device 0 0 1 0 sysdrive drive=7 blocks=16", 0, 0, 1, 0, DeviceType::sysdrive, true, 16,
         "QLAB", "SYSTEM DRIVE 7", "1.00"},
        // Hexadecimal numbers, the largest of each range, quotes, tabs, a comment.
        {"device\t1 0x7 0x0E 7 disk blocks=0x100000000 claimed=no # spare", 1, 7, 14, 7,
         DeviceType::disk, false, 0x100000000, "QLAB", "VIRTUAL DISK", "1.00"},
        {"device 1 0 15 0 disk blocks=1 vendor=\"AB CD\" product=\"16 CHARACTERS OK\" "
         "revision=\"\"",
         1, 0, 15, 0, DeviceType::disk, true, 1, "AB CD", "16 CHARACTERS OK", ""},
        {"device 1 0 0 0 tape product=\"#1 TAPE\" vendor=X\"Y Z\"", 1, 0, 0, 0, DeviceType::tape,
         true, 0, "XY Z", "#1 TAPE", "1.00"},
        // A CR LF line end.
        {"device 1 0 0 0 disk blocks=2 claimed=yes\r", 1, 0, 0, 0, DeviceType::disk, true, 2,
         "QLAB", "VIRTUAL DISK", "1.00"},
    };
    for (const GoodLine& c : cases) {
        SCOPED_TRACE(c.line);
        const Lab lab = parse_ok(HEAD + c.line + "\n");
        // A case may declare its device on either adapter of HEAD, so the devices of both are
        // gathered. Exactly one must turn up, and its adapter field then tells whether it went to
        // the right place.
        std::vector<Device> devices;
        for (const Adapter& a : lab.adapters)
            devices.insert(devices.end(), a.devices.begin(), a.devices.end());
        ASSERT_EQ(devices.size(), 1u);
        const Device& d = devices[0];
        EXPECT_EQ(d.adapter, c.adapter);
        EXPECT_EQ(d.bus, c.bus);
        EXPECT_EQ(d.target, c.target);
        EXPECT_EQ(d.lun, c.lun);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.claimed, c.claimed);
        EXPECT_EQ(d.blocks, c.blocks);
        EXPECT_EQ(d.vendor, c.vendor);
        EXPECT_EQ(d.product, c.product);
        EXPECT_EQ(d.revision, c.revision);
        EXPECT_EQ(d.line, 3);
    }
}

TEST(LabDescription, AdapterKeys) {
    // The higher number is declared first, so the order checked below can't come from the file.
    // Only adapter 9 gives its sizes; adapter 2 must get the defaults, 6 channels and 16 targets,
    // untouched by the line before it.
    const Lab lab = parse_ok("adapter 9 raid channels=5 targets=7\nadapter 2 raid\n");
    ASSERT_EQ(lab.adapters.size(), 2u);
    EXPECT_EQ(lab.adapters[0].number, 2u); // sorted by number
    EXPECT_EQ(lab.adapters[0].channels, 6u);
    EXPECT_EQ(lab.adapters[0].targets, 16u);
    EXPECT_EQ(lab.adapters[1].number, 9u);
    EXPECT_EQ(lab.adapters[1].channels, 5u);
    EXPECT_EQ(lab.adapters[1].targets, 7u);
    // Comments, empty lines and lines of blanks are skipped, and a description without an adapter
    // is valid: it gives an empty lab, not an error.
    EXPECT_EQ(parse_ok("# nothing\n\n   \n").adapters.size(), 0u);
}

// Durability is off unless asked for. The lab line may stand before or after the adapters, and a
// bare "lab" without keys is accepted and changes nothing.
TEST(LabDescription, DurableWritesAreTheLabsSetting) {
    EXPECT_FALSE(parse_ok(default_lab_description()).durable);
    EXPECT_TRUE(parse_ok(HEAD + "lab durable=yes\n").durable);
    EXPECT_FALSE(parse_ok("lab durable=no\n" + HEAD).durable);
    EXPECT_FALSE(parse_ok("lab\n").durable);
}

struct BadLine {
    std::string lines; // after HEAD
    // Counted from the start of the whole text, HEAD included, so the first line of a case is 3
    // and the second is 4.
    int line;          // the line the message names
    // The message after its "qusk lab: SOURCE:LINE: " prefix, which the test puts in front.
    std::string what;
};

TEST(LabDescription, BadLines) {
    // Many values lie just outside their range, such as bus 8, target 16 and 4294967297 blocks, to
    // pin the limits. The 23-digit block count doesn't fit in 64 bits and must be refused like any
    // value out of range, not wrapped into it; -1 likewise. An empty value (blocks=) is reported
    // as a bad value of its key, while an empty key (=5) isn't taken as key=value at all.
    const BadLine cases[] = {
        {"frob 1", 3, "unknown word 'frob' (adapter, device or lab)"},
        {"Adapter 2 scsi", 3, "unknown word 'Adapter' (adapter, device or lab)"},
        {"adapter 2", 3, "expected 'adapter NUMBER raid|scsi [key=value ...]'"},
        {"adapter 10 scsi", 3, "adapter number '10' is not a number from 0 to 9"},
        {"adapter -1 scsi", 3, "adapter number '-1' is not a number from 0 to 9"},
        {"adapter 1 scsi", 3, "adapter 1 is already declared on line 2"},
        {"adapter 2 fibre", 3, "unknown adapter kind 'fibre' (raid or scsi)"},
        {"adapter 2 raid channels=7", 3, "channels '7' is not a number from 1 to 6"},
        {"adapter 2 raid targets=0", 3, "targets '0' is not a number from 1 to 16"},
        {"adapter 2 raid lanes=2", 3, "unknown key 'lanes' for a raid adapter (channels, targets)"},
        {"adapter 2 scsi channels=2", 3, "unknown key 'channels': a scsi adapter takes none"},
        {"adapter 2 raid channels=2 channels=3", 3, "key 'channels' given twice"},
        {"device 1 0 0 0", 3,
         "expected 'device ADAPTER BUS TARGET LUN disk|tape|sysdrive [key=value ...]'"},
        {"device 3 0 0 0 disk blocks=1", 3, "adapter 3 is not declared on an earlier line"},
        {"device 1 8 0 0 disk blocks=1", 3, "bus '8' is not a number from 0 to 7"},
        {"device 1 0 16 0 disk blocks=1", 3, "target '16' is not a number from 0 to 15"},
        {"device 1 0 0x1g 0 disk blocks=1", 3, "target '0x1g' is not a number from 0 to 15"},
        {"device 1 0 0 8 disk blocks=1", 3, "lun '8' is not a number from 0 to 7"},
        {"device 1 0 0 0 cdrom", 3, "unknown device type 'cdrom' (disk, tape or sysdrive)"},
        {"device 1 0 0 0 disk", 3, "disk needs blocks="},
        {"device 1 0 0 0 disk blocks=0", 3, "blocks '0' is not a number from 1 to 4294967296"},
        {"device 1 0 0 0 disk blocks=4294967297", 3,
         "blocks '4294967297' is not a number from 1 to 4294967296"},
        {"device 1 0 0 0 disk blocks=99999999999999999999999", 3,
         "blocks '99999999999999999999999' is not a number from 1 to 4294967296"},
        {"device 1 0 0 0 disk blocks=", 3, "blocks '' is not a number from 1 to 4294967296"},
        {"device 1 0 0 0 disk blocks=1 drive=0", 3,
         "unknown key 'drive' for a disk (blocks, claimed, vendor, product, revision)"},
        {"device 1 0 0 0 tape blocks=1", 3,
         "unknown key 'blocks' for a tape (claimed, vendor, product, revision)"},
        {"device 1 0 0 0 disk blocks=1 claimed=maybe", 3, "claimed 'maybe' is not yes or no"},
        {"device 1 0 0 0 disk blocks=1 vendor=ABCDEFGHI", 3,
         "vendor 'ABCDEFGHI' is longer than 8 characters"},
        {"device 1 0 0 0 disk blocks=1 product=\"SEVENTEEN CHARS!!\"", 3,
         "product 'SEVENTEEN CHARS!!' is longer than 16 characters"},
        {"device 1 0 0 0 disk blocks=1 revision=1.000", 3,
         "revision '1.000' is longer than 4 characters"},
        {"device 1 0 0 0 disk blocks=1 product=\"A\x01\"", 3,
         "product 'A\x01' holds a character that is not printable ASCII"},
        {"device 1 0 0 0 disk blocks=1 product=\"OPEN", 3, "a quote is not closed"},
        {"device 1 0 0 0 disk blocks=1 blocks=2", 3, "key 'blocks' given twice"},
        {"device 1 0 0 0 disk blocks=1 junk", 3, "expected key=value, not 'junk'"},
        {"device 1 0 0 0 disk blocks=1 =5", 3, "expected key=value, not '=5'"},
        {"device 1 0 0 0 sysdrive drive=0 blocks=1", 3,
         "a sysdrive belongs to a raid adapter; adapter 1 is a scsi adapter"},
        {"device 0 0 0 0 sysdrive blocks=1", 3, "sysdrive needs drive="},
        {"device 0 0 0 0 sysdrive drive=0", 3, "sysdrive needs blocks="},
        {"device 0 0 0 0 sysdrive drive=32 blocks=1", 3, "drive '32' is not a number from 0 to 31"},
        // Duplicates name the line of the first.
        {"device 1 0 5 0 tape\n# comment\ndevice 1 0 5 0 disk blocks=1", 5,
         "device 1 0 5 0 is already declared on line 3"},
        {"device 0 0 0 0 sysdrive drive=3 blocks=1\ndevice 0 0 1 0 sysdrive drive=3 blocks=1", 4,
         "system drive 3 of adapter 0 is already declared on line 3"},
        // A line after a good one, with a CR LF end.
        {"device 1 0 0 0 disk blocks=1\r\nbogus\r", 4,
         "unknown word 'bogus' (adapter, device or lab)"},
        // The lab's own settings.
        {"lab durable=maybe", 3, "durable 'maybe' is not yes or no"},
        {"lab sync=yes", 3, "unknown key 'sync' for the lab (durable)"},
        {"lab durable=yes durable=no", 3, "key 'durable' given twice"},
        {"lab durable=yes\nlab durable=no", 4, "the lab's settings are already given on line 3"},
    };
    for (const BadLine& c : cases) {
        SCOPED_TRACE(c.lines);
        // Both are new for each case, so that what is checked below comes from this parse and not
        // from the case before.
        Lab lab;
        LabError failure;
        EXPECT_FALSE(parse_lab_description(HEAD + c.lines + "\n", SOURCE, &lab, &failure));
        EXPECT_EQ(failure.error, EINVAL);
        // For "frob 1" this makes "qusk lab: lab/lab.conf:3: unknown word 'frob' (adapter, device
        // or lab)".
        EXPECT_EQ(failure.message,
                  "qusk lab: lab/lab.conf:" + std::to_string(c.line) + ": " + c.what);
        // HEAD's two good adapters were read before the bad line, so an empty list shows that a
        // failed parse hands out nothing of what it had read.
        EXPECT_TRUE(lab.adapters.empty());
    }
}

// The inquiry data of one adapter must fit the 2048-byte buffer: 4 bytes of bus
// information, 8 for the one bus, 48 a device: 42 devices fit, the 43rd does not.
TEST(LabDescription, AdapterInquiryDataMustFitItsBuffer) {
    std::string text = "adapter 1 scsi\n";
    // Eight LUNs to a target: device 41, the last, is at target 5, LUN 1. Together they take 4 + 8
    // + 42 * 48 = 2028 bytes, which leaves 20, too few for another 48.
    for (unsigned i = 0; i < 42; ++i)
        text += "device 1 0 " + std::to_string(i / 8) + " " + std::to_string(i % 8) +
                " disk blocks=1\n";
    EXPECT_EQ(parse_ok(text).adapters[0].devices.size(), 42u);
    // Target 15, LUN 7 is still free, so the refusal can only come from the size, 2076 bytes, and
    // not from a duplicate address. A tape takes as much room as a disk.
    text += "device 1 0 15 7 tape\n";
    Lab lab;
    LabError failure;
    EXPECT_FALSE(parse_lab_description(text, SOURCE, &lab, &failure));
    EXPECT_EQ(failure.message,
              "qusk lab: lab/lab.conf:44: adapter 1 has more devices than its 2048 bytes of "
              "inquiry data hold");
}

// Devices are kept in adapter, bus, target, LUN order whatever their order in the file;
// the claimed disks and system drives count PHYSICALDRIVEn and the letters from e: in that
// order, the claimed tapes Tapen.
TEST(LabDescription, NamesFollowAdapterBusTargetLunOrder) {
    // The lines are out of order on purpose, with adapter 3 ahead of adapter 0 and bus 1 ahead of
    // bus 0, so names given out in file order would come out wrong.
    const Lab lab = parse_ok("adapter 3 scsi\n"
                             "adapter 0 raid\n"
                             "device 3 0 0 0 tape\n"
                             "device 3 1 0 0 disk blocks=1\n"
                             "device 3 0 2 1 disk blocks=1\n"
                             "device 3 0 2 0 disk blocks=1 claimed=no\n"
                             "device 0 1 0 0 sysdrive drive=1 blocks=1\n"
                             "device 0 0 4 0 tape claimed=no\n"
                             "device 0 0 3 0 tape\n");
    struct Expect {
        unsigned adapter, bus, target, lun;
        std::vector<std::string> names;
    };
    // In sorted order. Unclaimed devices use up no number or letter: the disk at 3:0:2:0 is passed
    // over and the one at 3:0:2:1 gets f: and PHYSICALDRIVE1. Tapes count apart from disks and
    // across adapters. The system drive declared with drive=1 is still PHYSICALDRIVE0, because the
    // number comes from the position and not from the drive key.
    const Expect expected[] = {
        {0, 0, 3, 0, {"\\\\.\\Tape0"}},
        {0, 0, 4, 0, {}},
        {0, 1, 0, 0, {"\\\\.\\e:", "\\\\.\\PHYSICALDRIVE0"}},
        {3, 0, 0, 0, {"\\\\.\\Tape1"}},
        {3, 0, 2, 0, {}},
        {3, 0, 2, 1, {"\\\\.\\f:", "\\\\.\\PHYSICALDRIVE1"}},
        {3, 1, 0, 0, {"\\\\.\\g:", "\\\\.\\PHYSICALDRIVE2"}},
    };
    // Pointers into the lab, which is const and lives to the end of the test, so they stay valid.
    std::vector<const Device*> devices;
    for (const Adapter& a : lab.adapters)
        for (const Device& d : a.devices) devices.push_back(&d);
    // The loop indexes both lists by the same i, so their lengths have to agree before it starts.
    ASSERT_EQ(devices.size(), std::size(expected));
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(devices[i]->adapter, expected[i].adapter);
        EXPECT_EQ(devices[i]->bus, expected[i].bus);
        EXPECT_EQ(devices[i]->target, expected[i].target);
        EXPECT_EQ(devices[i]->lun, expected[i].lun);
        EXPECT_EQ(device_names(*devices[i]), expected[i].names);
    }
}

// Letters run from e: to z:; the 23rd claimed disk has a PHYSICALDRIVE only.
TEST(LabDescription, LettersEndAtZ) {
    std::string text = "adapter 0 scsi\n";
    // Eight targets to a bus, over buses 0 to 2, so the sorted order is the order of t and index t
    // is also the PHYSICALDRIVE number.
    for (unsigned t = 0; t < 23; ++t)
        text += "device 0 " + std::to_string(t / 8) + " " + std::to_string(t % 8) +
                " 0 disk blocks=1\n";
    const Lab lab = parse_ok(text);
    const std::vector<Device>& d = lab.adapters[0].devices;
    // e: to z: are 22 letters, so index 21 takes the last one and index 22 gets none. Running out
    // of letters is no error, and the drive numbers go on.
    EXPECT_EQ(device_names(d[21]),
              (std::vector<std::string>{"\\\\.\\z:", "\\\\.\\PHYSICALDRIVE21"}));
    EXPECT_EQ(device_names(d[22]), (std::vector<std::string>{"\\\\.\\PHYSICALDRIVE22"}));
}

TEST(LabInquiry, StandardInquiryData) {
    const Lab lab = parse_ok(HEAD + "device 1 0 0 0 tape vendor=AB product=\"T 1\" revision=2\n"
                                    "device 1 0 1 0 disk blocks=1\n");
    // The tape's buffer is one byte longer than the data, and the fill below gives that byte a
    // known value, so that a write past the end shows up.
    uint8_t tape[STANDARD_INQUIRY_SIZE + 1], disk[STANDARD_INQUIRY_SIZE];
    std::fill(std::begin(tape), std::end(tape), 0xAA);
    write_standard_inquiry(lab.adapters[1].devices[0], std::span(tape).first(36));
    write_standard_inquiry(lab.adapters[1].devices[1], disk);
    const std::vector<uint8_t> tape_head(tape, tape + 8), disk_head(disk, disk + 8);
    // The heads differ only in the device type in byte 0 (1 for a tape, 0 for a disk) and the
    // removable-medium bit 0x80 in byte 1. Byte 4 counts the bytes that follow it: 0x1F is 31, and
    // 5 + 31 makes the full 36.
    EXPECT_EQ(tape_head, (std::vector<uint8_t>{0x01, 0x80, 0x02, 0x02, 0x1F, 0, 0, 0}));
    EXPECT_EQ(disk_head, (std::vector<uint8_t>{0x00, 0x00, 0x02, 0x02, 0x1F, 0, 0, 0}));
    // The 28 bytes from offset 8 are vendor, product and revision in fields of 8, 16 and 4, each
    // filled up with blanks and not ended by a zero byte. "AB" is thus followed by six blanks
    // before "T 1" begins.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tape) + 8, 28), "AB      T 1             2   ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(disk) + 8, 28), "QLAB    VIRTUAL DISK    1.00");
    EXPECT_EQ(tape[36], 0xAA); // nothing past the 36 bytes
}

TEST(LabFaults, FormatAndParseBack) {
    std::vector<Fault> faults(3);
    faults[0].kind = Fault::Kind::open;
    faults[0].path = "\\\\.\\e:";
    faults[0].error = EIO;
    faults[0].count = 2;
    faults[1].kind = Fault::Kind::query;
    faults[1].query = Fault::Query::capabilities;
    faults[1].error = ENODEV;
    faults[2].kind = Fault::Kind::query;
    faults[2].query = Fault::Query::rescan;
    // An error without a name is written as its number, while EIO and ENODEV above are written by
    // name.
    faults[2].error = 200;
    const std::string text = format_faults(faults);
    // The text begins with a comment line, which the parser must skip for the round trip to work.
    // A fault whose count isn't set gets no count= at all, and has to come back just as unset.
    EXPECT_EQ(text, "# Pending faults of the lab: qusklab fail-open, fail-query, fault and "
                    "clear change them.\n"
                    "open \\\\.\\e: EIO count=2\n"
                    "query capabilities ENODEV\n"
                    "query rescan 200\n");
    std::vector<Fault> back;
    LabError failure;
    ASSERT_TRUE(parse_faults(text, "lab/faults", &back, &failure)) << failure.message;
    ASSERT_EQ(back.size(), 3u);
    // All fields are compared for both kinds, so a query fault must also come back with its path
    // still empty.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].kind, faults[i].kind);
        EXPECT_EQ(back[i].path, faults[i].path);
        EXPECT_EQ(back[i].query, faults[i].query);
        EXPECT_EQ(back[i].error, faults[i].error);
        EXPECT_EQ(back[i].count, faults[i].count);
    }
}

TEST(LabFaults, BadLines) {
    // A bare e: is refused although \\.\e: is accepted. A count of 0 gets the same message as an
    // unknown key, since the last word must be a count=N in range whatever is wrong with it.
    const std::pair<std::string, std::string> cases[] = {
        {"open \\\\.\\e:", "expected 'open PATH ERRNO [count=N]' or 'query QUERY ERRNO [count=N]'"},
        {"close \\\\.\\e: EIO", "unknown fault 'close' (open, query or device)"},
        {"open e: EIO", "'e:' is not a device path"},
        {"query read EIO", "unknown query 'read' (rescan, inquiry, address or capabilities)"},
        {"query inquiry EWHAT", "'EWHAT' is no error number or name"},
        {"query inquiry EIO count=0", "expected count=N (1 to 1000000), not 'count=0'"},
        {"query inquiry EIO times=2", "expected count=N (1 to 1000000), not 'times=2'"},
    };
    for (const auto& [line, what] : cases) {
        SCOPED_TRACE(line);
        std::vector<Fault> faults;
        LabError failure;
        EXPECT_FALSE(parse_faults("# header\n" + line + "\n", "lab/faults", &faults, &failure));
        EXPECT_EQ(failure.error, EINVAL);
        EXPECT_EQ(failure.message, "qusk lab: lab/faults:2: " + what);
    }
}

// One device fault of each kind, written and read back.
TEST(LabFaults, DeviceFaultsFormatAndParseBack) {
    // Sets only the address and the kind. The rest keeps its defaults, and the assignments after
    // the list add what each kind takes.
    auto device = [](unsigned a, unsigned b, unsigned t, unsigned l, Fault::DeviceFault kind) {
        Fault f;
        f.kind = Fault::Kind::device;
        f.adapter = a;
        f.bus = b;
        f.target = t;
        f.lun = l;
        f.device = kind;
        return f;
    };
    using D = Fault::DeviceFault;
    std::vector<Fault> faults = {
        device(1, 0, 0, 0, D::ua),         device(0, 0, 1, 0, D::ua),
        device(1, 0, 5, 0, D::busy),       device(9, 7, 15, 7, D::check),
        device(1, 0, 0, 0, D::medium),     device(1, 0, 0, 0, D::nosense),
        device(1, 0, 0, 0, D::short_data), device(0, 0, 0, 0, D::fail),
        device(0, 0, 0, 0, D::fail),
    };
    faults[0].count = 3;
    faults[1].count = 1;
    faults[1].ili = true;
    faults[2].count = 2;
    faults[3].sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x18, 0, 0, 0, 0, 0x24, 0};
    faults[4].first = 100;
    // The largest block address a fault can hold: 4294967296 is refused in BadDeviceLines.
    faults[4].last = 4294967295;
    faults[4].count = 1;
    // Zero bytes is a real setting and must be written out as "short 0".
    faults[6].bytes = 0;
    faults[7].error = ENODEV;
    faults[7].count = 5;
    faults[8].error = 300;
    const std::string text = format_faults(faults);
    // An empty list gives just the header, so this is the header followed by the lines. A unit
    // attention carries its count as a plain number after the kind ("ua 3"), while the other kinds
    // use count=N. Several faults of one device, even of the same kind, each keep their own line,
    // in the order of the list.
    EXPECT_EQ(text, format_faults({}) +
                        "device 1:0:0:0 ua 3\n"
                        "device 0:0:1:0 ua 1 ili\n"
                        "device 1:0:5:0 busy count=2\n"
                        "device 9:7:15:7 check \"70 00 05 00 00 00 00 18 00 00 00 00 24 00\"\n"
                        "device 1:0:0:0 medium 100 4294967295 count=1\n"
                        "device 1:0:0:0 nosense\n"
                        "device 1:0:0:0 short 0\n"
                        "device 0:0:0:0 fail ENODEV count=5\n"
                        "device 0:0:0:0 fail 300\n");
    std::vector<Fault> back;
    LabError failure;
    ASSERT_TRUE(parse_faults(text, "lab/faults", &back, &failure)) << failure.message;
    ASSERT_EQ(back.size(), faults.size());
    for (size_t i = 0; i < faults.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].kind, Fault::Kind::device);
        EXPECT_EQ(
            device_address(back[i].adapter, back[i].bus, back[i].target, back[i].lun),
            device_address(faults[i].adapter, faults[i].bus, faults[i].target, faults[i].lun));
        EXPECT_EQ(back[i].device, faults[i].device);
        EXPECT_EQ(back[i].count, faults[i].count);
        EXPECT_EQ(back[i].ili, faults[i].ili);
        EXPECT_EQ(back[i].sense, faults[i].sense);
        EXPECT_EQ(back[i].first, faults[i].first);
        EXPECT_EQ(back[i].last, faults[i].last);
        EXPECT_EQ(back[i].bytes, faults[i].bytes);
        EXPECT_EQ(back[i].error, faults[i].error);
    }
    // Hexadecimal LBAs and sense pairs without blanks read as well.
    ASSERT_TRUE(parse_faults("device 1:0:0:0 medium 0x64 0XC8\ndevice 1:0:0:0 check \"7000\tF1\"\n",
                             "lab/faults", &back, &failure));
    // 0x64 is 100 and 0XC8 is 200. The vector still held the nine faults from above, so finding
    // the new ones at index 0 and 1 also shows that parsing replaces the list and doesn't add to
    // it.
    EXPECT_EQ(back[0].first, 100u);
    EXPECT_EQ(back[0].last, 200u);
    // Blanks between pairs are optional and a tab counts as one: "7000", tab, "F1" gives three
    // bytes.
    EXPECT_EQ(back[1].sense, (std::vector<uint8_t>{0x70, 0x00, 0xF1}));
}

TEST(LabFaults, BadDeviceLines) {
    // The tails that many messages share, so that each case below spells out just the value at
    // fault.
    const std::string address_range =
        " is not a device address A:B:T:L (adapter 0 to 9, bus 0 to 7, target 0 to 15, LUN 0 to 7)";
    const std::string kinds = "(ua, busy, check, medium, nosense, short or fail)";
    const std::string sense = " is not 1 to 32 bytes as hex pairs (such as \"70 00 05\")";
    // Address parts and unit attention counts are decimal only, so 0x1 and 0x2 are refused here,
    // though a block address may be hexadecimal. Sense bytes must be whole pairs, which "70 0"
    // isn't, and 66 digits make 33 bytes, one more than the limit. The messages quote the sense
    // without its surrounding quotes.
    const std::pair<std::string, std::string> cases[] = {
        {"device 1:0:0:0", "expected 'device A:B:T:L KIND [ARGUMENTS] [count=N]'"},
        {"device 1:0:0 busy", "'1:0:0'" + address_range},
        {"device 1:0:0:0:0 busy", "'1:0:0:0:0'" + address_range},
        {"device 10:0:0:0 busy", "'10:0:0:0'" + address_range},
        {"device 1:8:0:0 busy", "'1:8:0:0'" + address_range},
        {"device 1:0:16:0 busy", "'1:0:16:0'" + address_range},
        {"device 1:0:0:8 busy", "'1:0:0:8'" + address_range},
        {"device 1:0:0x1:0 busy", "'1:0:0x1:0'" + address_range},
        {"device 1::0:0 busy", "'1::0:0'" + address_range},
        {"device 1:0:0:0 flaky", "unknown device fault 'flaky' " + kinds},
        {"device 1:0:0:0 ua", "expected 'device A:B:T:L ua N [ili]'"},
        {"device 1:0:0:0 ua 2 count=2", "expected 'device A:B:T:L ua N [ili]'"},
        {"device 1:0:0:0 ua 0", "unit attention count '0' is not a number from 1 to 1000000"},
        {"device 1:0:0:0 ua 0x2", "unit attention count '0x2' is not a number from 1 to 1000000"},
        {"device 1:0:0:0 busy ili", "expected 'device A:B:T:L busy [count=N]'"},
        {"device 1:0:0:0 busy count=0", "expected count=N (1 to 1000000), not 'count=0'"},
        {"device 1:0:0:0 nosense now", "expected 'device A:B:T:L nosense [count=N]'"},
        {"device 1:0:0:0 check", "expected 'device A:B:T:L check SENSE [count=N]'"},
        {"device 1:0:0:0 check \"70 0\"", "sense '70 0'" + sense},
        {"device 1:0:0:0 check 7g", "sense '7g'" + sense},
        {"device 1:0:0:0 check \"\"", "sense ''" + sense},
        {"device 1:0:0:0 check " + std::string(66, '0'),
         "sense '" + std::string(66, '0') + "'" + sense},
        {"device 1:0:0:0 medium 5", "expected 'device A:B:T:L medium FIRST LAST [count=N]'"},
        {"device 1:0:0:0 medium 5 4294967296",
         "LBA '4294967296' is not a number from 0 to 4294967295"},
        {"device 1:0:0:0 medium 9 8", "the LBA range 9 to 8 is empty: FIRST is above LAST"},
        {"device 1:0:0:0 short -1", "byte count '-1' is not a number from 0 to 4294967295"},
        {"device 1:0:0:0 fail", "expected 'device A:B:T:L fail ERRNO [count=N]'"},
        {"device 1:0:0:0 fail EWHAT", "'EWHAT' is no error number or name (such as EIO or 5)"},
    };
    for (const auto& [line, what] : cases) {
        SCOPED_TRACE(line);
        std::vector<Fault> faults;
        LabError failure;
        EXPECT_FALSE(parse_faults("# header\n" + line + "\n", "lab/faults", &faults, &failure));
        EXPECT_EQ(failure.error, EINVAL);
        EXPECT_EQ(failure.message, "qusk lab: lab/faults:2: " + what);
    }
    // 32 sense bytes are the most.
    std::vector<Fault> faults;
    LabError failure;
    EXPECT_TRUE(parse_faults("device 1:0:0:0 check " + std::string(64, 'f') + "\n", "lab/faults",
                             &faults, &failure));
    // 64 digits make 32 bytes, each 0xFF.
    EXPECT_EQ(faults[0].sense, std::vector<uint8_t>(32, 0xFF));
}

TEST(LabFaults, ErrorNumbers) {
    // Names are read in either case, and numbers in decimal from 1 to 4095.
    const std::pair<std::string, int> good[] = {
        {"EIO", EIO},       {"eio", EIO},     {"ENOENT", ENOENT},       {"EACCES", EACCES},
        {"ENODEV", ENODEV}, {"ENXIO", ENXIO}, {"ETIMEDOUT", ETIMEDOUT}, {"EBUSY", EBUSY},
        {"EINVAL", EINVAL}, {"EPERM", EPERM}, {"ENOMEM", ENOMEM},       {"5", 5},
        {"4095", 4095},
    };
    for (const auto& [word, number] : good) {
        // Starts at 0, which no accepted word gives, so a parser that returned true without
        // storing a number would be noticed.
        int error = 0;
        EXPECT_TRUE(parse_error_number(word, &error)) << word;
        EXPECT_EQ(error, number) << word;
    }
    // 0 and 4096 lie just outside the range. Hexadecimal, a sign, trailing letters and unknown
    // names are refused as well.
    for (const char* word : {"", "0", "4096", "0x5", "-5", "5x", "EFOO"}) {
        int error = 0;
        EXPECT_FALSE(parse_error_number(word, &error)) << word;
    }
    EXPECT_STREQ(error_name(ETIMEDOUT), "ETIMEDOUT");
    // A number without a name gives a null pointer, so a caller has to check before printing it.
    EXPECT_EQ(error_name(4000), nullptr);
}

TEST(LabFiles, LabFileJoinsWithOneSlash) {
    EXPECT_EQ(lab_file("lab", LAB_CONF), "lab/lab.conf");
    // Extra slashes at the end of the directory are dropped down to one.
    EXPECT_EQ(lab_file("lab//", LAB_FAULTS), "lab/faults");
    // For the root directory the one slash has to stay: without it the path would be "lock" in the
    // working directory.
    EXPECT_EQ(lab_file("/", LAB_LOCK), "/lock");
}

} // namespace
