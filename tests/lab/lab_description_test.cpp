// The lab's description: parsing, names, the standard inquiry data, and the error texts.
#include "lab_description.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// A label, not a file the tests open: the parser gets its text directly and puts this name in its
// messages. BadLines spells the same name out inside its expected text, so the two must change
// together.
const std::string SOURCE = "lab/lab.conf";

// Two adapters on lines 1 and 2, so a case's own lines start at line 3.
const std::string HEAD = "adapter 0 raid\nadapter 1 scsi\n";

// Parses text that should be accepted. The check is an EXPECT because gtest's ASSERT macros return
// without a value and cannot be used in a function that returns a Lab. After a failed parse the
// caller therefore still runs on, with whatever the Lab holds, and needs an ASSERT on a vector's
// size before it indexes into it.
Lab parse_ok(const std::string& text) {
    Lab lab;
    const LabError failure = parse_lab_description(text, SOURCE, &lab);
    EXPECT_FALSE(failure) << failure.message;
    return lab;
}

TEST(LabDescription, DefaultLab) {
    const Lab lab = parse_ok(default_lab_description());
    ASSERT_EQ(lab.adapters.size(), 2u);
    const Adapter& raid = lab.adapters[0];
    EXPECT_EQ(raid.number, 0u);
    EXPECT_EQ(raid.kind, AdapterKind::raid);
    EXPECT_EQ(raid.channels, 6u);
    EXPECT_EQ(raid.targets, 16u);
    ASSERT_EQ(raid.devices.size(), 2u);
    // In the default lab, system drive i sits at target i of bus 0, so one counter checks the
    // drive number, the target and the name.
    for (unsigned i = 0; i < 2; ++i) {
        const Device& sd = raid.devices[i];
        EXPECT_EQ(sd.type, DeviceType::sysdrive);
        EXPECT_EQ(sd.drive, i);
        EXPECT_EQ(sd.bus, 0u);
        EXPECT_EQ(sd.target, i);
        EXPECT_EQ(sd.lun, 0u);
        EXPECT_TRUE(sd.claimed);
        EXPECT_EQ(sd.vendor, "QLAB");
        // The default product is built from the drive number, not from the position in the vector:
        // a device with drive=7 is "SYSTEM DRIVE 7", as GoodLines shows. The largest drive number,
        // 31, gives 15 characters, which still fits the 16 of the product field.
        EXPECT_EQ(sd.product, "SYSTEM DRIVE " + std::to_string(i));
        EXPECT_EQ(sd.revision, "1.00");
    }
    // A system drive's size is its controller's: the description gives none.
    EXPECT_EQ(raid.devices[0].blocks, 0u);
    EXPECT_EQ(raid.devices[1].blocks, 0u);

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

    // Names come in a fixed order, the drive letter before the PHYSICALDRIVE, and the vectors are
    // compared element by element. Once the C++ escapes are undone, the first name reads \\.\e:
    // and the letters start there.
    EXPECT_EQ(device_names(raid.devices[0]),
              (std::vector<std::string>{"\\\\.\\e:", "\\\\.\\PHYSICALDRIVE0"}));
    EXPECT_EQ(device_names(raid.devices[1]),
              (std::vector<std::string>{"\\\\.\\f:", "\\\\.\\PHYSICALDRIVE1"}));
    // An unclaimed device has no name of its own. It also uses up no letter or number.
    EXPECT_TRUE(device_names(scsi.devices[0]).empty());
    EXPECT_EQ(device_names(scsi.devices[1]), (std::vector<std::string>{"\\\\.\\Tape0"}));
    // The adapter's name carries its declared number, here 1, whatever its position in the vector.
    EXPECT_EQ(adapter_name(scsi), "\\\\.\\SCSI1:");
}

// One accepted line and every field the parser should derive from it. The rows are filled by
// position, so a new or moved field has to be matched in each row of the table.
struct GoodLine {
    std::string line; // after HEAD; the one device it declares
    unsigned adapter, bus, target, lun;
    DeviceType type;
    bool claimed;
    // Stays 0 when the line gives no blocks=, as for a tape.
    uint64_t blocks;
    std::string vendor, product, revision;
};

TEST(LabDescription, GoodLines) {
    // Some rows need a close look. 0x100000000 is 4294967296, the largest block count, and does
    // not fit in 32 bits. In vendor=X"Y Z" the quotes open in mid-value, are dropped, and keep the
    // space, giving XY Z; a # inside quotes starts no comment. The product with \x00 is expected
    // as a std::string with an explicit length of 8 (1Bh, [, 2, J, FFh, 00h, backslash, x),
    // because a plain literal would end at the zero byte.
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
        // \xHH is the byte HH, any of them: a device that sends what a hostile one would.
        // A backslash without two hex digits after its x is itself.
        {"device 1 0 0 0 disk blocks=1 vendor=\\x1b]0;X\\x07 product=\\x1B[2J\\xff\\x00\\x "
         "revision=\\xA\\",
         1, 0, 0, 0, DeviceType::disk, true, 1, "\x1b]0;X\x07", std::string("\x1b[2J\xff\0\\x", 8),
         "\\xA\\"},
        // A CR LF line end.
        {"device 1 0 0 0 disk blocks=2 claimed=yes\r", 1, 0, 0, 0, DeviceType::disk, true, 2,
         "QLAB", "VIRTUAL DISK", "1.00"},
    };
    for (const GoodLine& c : cases) {
        SCOPED_TRACE(c.line);
        const Lab lab = parse_ok(HEAD + c.line + "\n");
        // Devices are gathered from both adapters, so a device that was stored twice or under a
        // second adapter as well shows up in the count.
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
        // The device remembers the line that declared it, counted from 1 over the whole text, HEAD
        // included.
        EXPECT_EQ(d.line, 3);
    }
}

TEST(LabDescription, AdapterKeys) {
    // Adapter 9 is declared first and still ends up second, so an index into adapters is a rank by
    // number and not the adapter's number or its place in the file.
    const Lab lab = parse_ok("adapter 9 raid channels=5 targets=7\nadapter 2 raid\n");
    ASSERT_EQ(lab.adapters.size(), 2u);
    EXPECT_EQ(lab.adapters[0].number, 2u); // sorted by number
    // Without keys a raid adapter gets 6 channels and 16 targets, which are also the largest
    // values the keys accept (see BadLines).
    EXPECT_EQ(lab.adapters[0].channels, 6u);
    EXPECT_EQ(lab.adapters[0].targets, 16u);
    EXPECT_EQ(lab.adapters[1].number, 9u);
    EXPECT_EQ(lab.adapters[1].channels, 5u);
    EXPECT_EQ(lab.adapters[1].targets, 7u);
    // Text with nothing but comments and blank lines is a valid lab without adapters, not an
    // error.
    EXPECT_EQ(parse_ok("# nothing\n\n   \n").adapters.size(), 0u);
}

// The setting is off unless a lab line turns it on. That line may stand before or after the
// adapters, and it may carry no key at all, which leaves the default.
TEST(LabDescription, DurableWritesAreTheLabsSetting) {
    EXPECT_FALSE(parse_ok(default_lab_description()).durable);
    EXPECT_TRUE(parse_ok(HEAD + "lab durable=yes\n").durable);
    EXPECT_FALSE(parse_ok("lab durable=no\n" + HEAD).durable);
    EXPECT_FALSE(parse_ok("lab\n").durable);
}

struct BadLine {
    std::string lines; // after HEAD
    int line;          // the line the message names
    // The message after the line number, compared in full, so rewording an error in the parser
    // means editing its row here.
    std::string what;
};

TEST(LabDescription, BadLines) {
    // The limits are tried from both sides, and the 23-digit block count overflows 64 bits, so it
    // must be refused as out of range and not wrap to a small number. A raw control byte in a text
    // is refused, while the same byte written as \xHH is accepted in GoodLines. The vendor with
    // two \x1b escapes is 2 + 7 = 9 bytes long, one over its limit of 8.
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
        // The problem shows such a character escaped; \xHH in the file counts as one byte.
        {"device 1 0 0 0 disk blocks=1 product=\"A\x01\"", 3,
         "product 'A\\x01' holds a character that is not printable ASCII"},
        {"device 1 0 0 0 disk blocks=1 vendor=\\x1b\\x1bABCDEFG", 3,
         "vendor '\\x1b\\x1bABCDEFG' is longer than 8 characters"},
        {"device 1 0 0 0 disk blocks=1 product=\"OPEN", 3, "a quote is not closed"},
        {"device 1 0 0 0 disk blocks=1 blocks=2", 3, "key 'blocks' given twice"},
        {"device 1 0 0 0 disk blocks=1 junk", 3, "expected key=value, not 'junk'"},
        {"device 1 0 0 0 disk blocks=1 =5", 3, "expected key=value, not '=5'"},
        {"device 1 0 0 0 sysdrive drive=0 blocks=1", 3,
         "a sysdrive belongs to a raid adapter; adapter 1 is a scsi adapter"},
        {"device 0 0 0 0 sysdrive blocks=1", 3, "sysdrive needs drive="},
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
        // A fresh Lab for each case, so that the check for no adapters below speaks of this parse
        // alone.
        Lab lab;
        const LabError failure = parse_lab_description(HEAD + c.lines + "\n", SOURCE, &lab);
        EXPECT_TRUE(failure);
        EXPECT_EQ(failure.error, EINVAL);
        // For the first row this builds: qusk lab: lab/lab.conf:3: unknown word 'frob' (adapter,
        // device or lab).
        EXPECT_EQ(failure.message,
                  "qusk lab: lab/lab.conf:" + std::to_string(c.line) + ": " + c.what);
        // The two adapters of HEAD are good lines, yet none of them reaches the caller: a failed
        // parse hands out no partly filled lab.
        EXPECT_TRUE(lab.adapters.empty());
    }
}

// An adapter may have more devices than its 2048 bytes of inquiry data hold (42 on one bus):
// the inquiry data lists those that fit, and a command reaches every one.
TEST(LabDescription, AnAdapterMayHaveMoreDevicesThanItsInquiryDataHolds) {
    std::string text = "adapter 1 scsi\n";
    // The index is split into target i / 8 and LUN i % 8. The last one, 127, gives target 15 and
    // LUN 7, so the loop fills each address that bus 0 has.
    for (unsigned i = 0; i < 128; ++i)
        text.append("device 1 0 ")
            .append(std::to_string(i / 8))
            .append(" ")
            .append(std::to_string(i % 8))
            .append(" tape\n");
    EXPECT_EQ(parse_ok(text).adapters[0].devices.size(), 128u);
}

// Devices are kept in adapter, bus, target, LUN order whatever their order in the file;
// the claimed disks and system drives count PHYSICALDRIVEn and the letters from e: in that
// order, the claimed tapes Tapen.
TEST(LabDescription, NamesFollowAdapterBusTargetLunOrder) {
    // The lines are shuffled on purpose: adapter 3 comes before adapter 0, bus 1 before bus 0 and
    // LUN 1 before LUN 0, so file order cannot pass for sorted order.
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
    // The counters run on across adapters. The system drive at 0:1:0:0 takes e: and
    // PHYSICALDRIVE0; on adapter 3 the unclaimed disk at 3:0:2:0 is passed over, so 3:0:2:1 gets
    // f: and 1, and 3:1:0:0 gets g: and 2. Tapes have a counter of their own, which gives Tape0
    // and Tape1.
    const Expect expected[] = {
        {0, 0, 3, 0, {"\\\\.\\Tape0"}},
        {0, 0, 4, 0, {}},
        {0, 1, 0, 0, {"\\\\.\\e:", "\\\\.\\PHYSICALDRIVE0"}},
        {3, 0, 0, 0, {"\\\\.\\Tape1"}},
        {3, 0, 2, 0, {}},
        {3, 0, 2, 1, {"\\\\.\\f:", "\\\\.\\PHYSICALDRIVE1"}},
        {3, 1, 0, 0, {"\\\\.\\g:", "\\\\.\\PHYSICALDRIVE2"}},
    };
    // Flattened in stored order without sorting here, since that order is what the test checks.
    // The pointers lead into lab, which must outlive them.
    std::vector<const Device*> devices;
    for (const Adapter& a : lab.adapters)
        for (const Device& d : a.devices) devices.push_back(&d);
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
    // Eight targets to a bus, in ascending order, so d[t] is the claimed disk number t, counted
    // from 0. With 22 letters from e: to z:, t = 21 (bus 2, target 5) takes z: and t = 22 finds
    // none left.
    for (unsigned t = 0; t < 23; ++t)
        text.append("device 0 ")
            .append(std::to_string(t / 8))
            .append(" ")
            .append(std::to_string(t % 8))
            .append(" 0 disk blocks=1\n");
    const Lab lab = parse_ok(text);
    const std::vector<Device>& d = lab.adapters[0].devices;
    EXPECT_EQ(device_names(d[21]),
              (std::vector<std::string>{"\\\\.\\z:", "\\\\.\\PHYSICALDRIVE21"}));
    EXPECT_EQ(device_names(d[22]), (std::vector<std::string>{"\\\\.\\PHYSICALDRIVE22"}));
}

// The 96 bytes of standard data, and the first 36 of them alone (the adapter's records).
TEST(LabInquiry, StandardInquiryData) {
    // The tape's texts are shorter than their fields on purpose, to show the padding. Target 0
    // sorts before target 1, which makes the tape devices[0] and the disk devices[1].
    const Lab lab = parse_ok(HEAD + "device 1 0 0 0 tape vendor=AB product=\"T 1\" revision=2\n"
                                    "device 1 0 1 0 disk blocks=1\n");
    const Device& tape_device = lab.adapters[1].devices[0];
    // first36 has one byte more than the 36 it is used for; the last one is a guard that shows a
    // write past the end.
    uint8_t tape[STANDARD_INQUIRY_SIZE], disk[STANDARD_INQUIRY_SIZE], first36[36 + 1];
    // Filled with a value other than zero, so that a byte the writer skips is not mistaken for one
    // of the zeros expected below.
    std::fill(std::begin(tape), std::end(tape), 0xAA);
    std::fill(std::begin(disk), std::end(disk), 0xAA);
    std::fill(std::begin(first36), std::end(first36), 0xAA);
    write_standard_inquiry(tape_device, tape);
    write_standard_inquiry(lab.adapters[1].devices[1], disk);
    // The span's length tells the writer how much room there is; the same call with a whole array
    // gets all 96 bytes.
    write_standard_inquiry(tape_device, std::span(first36).first(36));
    EXPECT_EQ(STANDARD_INQUIRY_SIZE, 96u);
    // Type and RMB, version 05h (SPC-3), HiSup and format 2, additional length 5Bh, CmdQue.
    const std::vector<uint8_t> tape_head(tape, tape + 8), disk_head(disk, disk + 8);
    // The additional length counts the bytes after itself: byte 4 is 5Bh = 91, and 5 + 91 = 96. It
    // has to change along with STANDARD_INQUIRY_SIZE.
    EXPECT_EQ(tape_head, (std::vector<uint8_t>{0x01, 0x80, 0x05, 0x12, 0x5B, 0, 0, 0x00}));
    EXPECT_EQ(disk_head, (std::vector<uint8_t>{0x00, 0x00, 0x05, 0x12, 0x5B, 0, 0, 0x02}));
    // The 28 bytes are vendor 8, product 16 and revision 4, each filled up with spaces on the
    // right and without a terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tape) + 8, 28), "AB      T 1             2   ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(disk) + 8, 28), "QLAB    VIRTUAL DISK    1.00");
    // Zeros at 36-57, the version descriptors SAM-3, SPC-3 and SBC-2 or SSC-2 at 58-63, zeros
    // to the end.
    for (const uint8_t* d : {tape, disk}) {
        const bool is_tape = d == tape;
        SCOPED_TRACE(is_tape);
        EXPECT_EQ(std::vector<uint8_t>(d + 36, d + 58), std::vector<uint8_t>(22, 0));
        // Each descriptor is two bytes, high byte first: 0060h, 0300h, then 0320h for the disk or
        // 0360h for the tape, so the two devices differ in the last byte alone.
        EXPECT_EQ(
            std::vector<uint8_t>(d + 58, d + 64),
            (std::vector<uint8_t>{0x00, 0x60, 0x03, 0x00, 0x03, uint8_t(is_tape ? 0x60 : 0x20)}));
        EXPECT_EQ(std::vector<uint8_t>(d + 64, d + 96), std::vector<uint8_t>(32, 0));
    }
    // A shorter buffer gets the first bytes, and nothing past them.
    EXPECT_EQ(std::vector<uint8_t>(first36, first36 + 36), std::vector<uint8_t>(tape, tape + 36));
    EXPECT_EQ(first36[36], 0xAA);
}

} // namespace
