// The lab's faults file: its lines written and read back, the lines it refuses with their
// error texts, and the error numbers by name.
#include "lab_faults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace {

// Covers open and query faults. The expected text is spelled out in full, so a change of the
// file's format shows here even if writer and parser still agree with each other.
TEST(LabFaults, FormatAndParseBack) {
    std::vector<Fault> faults(3);
    faults[0].kind = Fault::Kind::open;
    // Escaped for C++: the path is \\.\e: and it is written to the file without any escaping.
    faults[0].path = "\\\\.\\e:";
    faults[0].error = EIO;
    // Only this fault sets a count, and only its line gets "count=2". The others keep the default
    // and their lines have no count.
    faults[0].count = 2;
    faults[1].kind = Fault::Kind::query;
    faults[1].query = Fault::Query::capabilities;
    faults[1].error = ENODEV;
    faults[2].kind = Fault::Kind::query;
    faults[2].query = Fault::Query::rescan;
    // A number the lab has no name for is written in decimal, and must be read back as the same
    // number.
    faults[2].error = 200;
    const std::string text = format_faults(faults);
    EXPECT_EQ(text, "# Pending faults of the lab: qusklab fail-open, fail-query, fault and "
                    "clear change them.\n"
                    "open \\\\.\\e: EIO count=2\n"
                    "query capabilities ENODEV\n"
                    "query rescan 200\n");
    std::vector<Fault> back;
    const LabError failure = parse_faults(text, "lab/faults", &back);
    ASSERT_FALSE(failure) << failure.message;
    // Fatal, because the loop below indexes `back`. The size 3 also shows that the header line,
    // which starts with #, makes no fault.
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].kind, faults[i].kind);
        // Compared for query faults too, where no path was set: fields a line does not carry must
        // keep their defaults.
        EXPECT_EQ(back[i].path, faults[i].path);
        EXPECT_EQ(back[i].query, faults[i].query);
        EXPECT_EQ(back[i].error, faults[i].error);
        EXPECT_EQ(back[i].count, faults[i].count);
    }
}

TEST(LabFaults, BadLines) {
    // Each pair is a line and the end of its error message; the loop puts the file name and line
    // number in front.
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
        // The header puts the bad line second, so the "2" in the message shows that comment lines
        // are counted too.
        const LabError failure = parse_faults("# header\n" + line + "\n", "lab/faults", &faults);
        EXPECT_TRUE(failure);
        EXPECT_EQ(failure.error, EINVAL);
        EXPECT_EQ(failure.message, "qusk lab: lab/faults:2: " + what);
    }
}

// One device fault of each kind, written and read back.
TEST(LabFaults, DeviceFaultsFormatAndParseBack) {
    // Sets the address and the kind only. What a kind needs besides, such as a range or a delay,
    // is filled in by index below, so moving an entry of the list means changing those indexes
    // too.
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
        device(0, 0, 0, 0, D::fail),       device(1, 0, 0, 0, D::delay),
        device(1, 0, 0, 0, D::delay),
    };
    // For ua the count is a plain argument of the line, "ua 3", where the other kinds write
    // "count=N".
    faults[0].count = 3;
    faults[1].count = 1;
    faults[1].ili = true;
    faults[2].count = 2;
    // Written as blank-separated hex pairs inside quotes, which keep the 14 bytes together as one
    // argument.
    faults[3].sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x18, 0, 0, 0, 0, 0x24, 0};
    faults[4].first = 100;
    // The highest LBA a line can hold, 2^32 - 1. One more is refused in BadDeviceLines.
    faults[4].last = 4294967295;
    faults[4].count = 1;
    // Zero is a real value for this kind and is written out as "short 0", unlike a zero count,
    // which is left out.
    faults[6].bytes = 0;
    faults[7].error = ENODEV;
    faults[7].count = 5;
    faults[8].error = 300;
    faults[9].delay_ms = 20;
    // The upper bound itself must be accepted: it is written as 3600000, and 3600001 is refused in
    // BadDeviceLines.
    faults[10].delay_ms = LAB_MAX_DELAY_MS;
    faults[10].count = 4;
    // A copy of the medium fault, turned into one for a disk behind the controller; its LUN stays
    // 0 and does not appear in the line.
    Fault member = faults[4];
    member.adapter = 0;
    member.bus = 1;
    member.target = 10;
    // Changes how the address is written: bus 1 and target 10 become "c1:ta", with the target as
    // one lower-case hex digit, in place of the four numbers.
    member.channel = true;
    member.first = 5;
    member.last = 9;
    // A count of 0 means that none was given, so this line ends after "medium 5 9".
    member.count = 0;
    // The list takes a copy, so `member` can be changed below into the next fault.
    faults.push_back(member);
    member.device = Fault::DeviceFault::fail;
    member.error = EIO;
    // A fail line carries no LBA range. If 5 and 9 stayed here, the fault read back would have the
    // default range and the comparison below would fail.
    member.first = member.last = 0;
    member.bus = 0;
    member.target = 2;
    member.count = 1;
    faults.push_back(member);
    const std::string text = format_faults(faults);
    // An empty list formats to the header alone, so the header's text is spelled out only in
    // FormatAndParseBack.
    EXPECT_EQ(text, format_faults({}) +
                        "device 1:0:0:0 ua 3\n"
                        "device 0:0:1:0 ua 1 ili\n"
                        "device 1:0:5:0 busy count=2\n"
                        "device 9:7:15:7 check \"70 00 05 00 00 00 00 18 00 00 00 00 24 00\"\n"
                        "device 1:0:0:0 medium 100 4294967295 count=1\n"
                        "device 1:0:0:0 nosense\n"
                        "device 1:0:0:0 short 0\n"
                        "device 0:0:0:0 fail ENODEV count=5\n"
                        "device 0:0:0:0 fail 300\n"
                        "device 1:0:0:0 delay 20\n"
                        "device 1:0:0:0 delay 3600000 count=4\n"
                        "device 0:c1:ta medium 5 9\n"
                        "device 0:c0:t2 fail EIO count=1\n");
    std::vector<Fault> back;
    const LabError failure = parse_faults(text, "lab/faults", &back);
    ASSERT_FALSE(failure) << failure.message;
    ASSERT_EQ(back.size(), faults.size());
    for (size_t i = 0; i < faults.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].kind, Fault::Kind::device);
        // Compares all four parts of the address in one string, which a failure then prints in
        // readable form. Whether it is a channel address is compared separately.
        EXPECT_EQ(
            device_address(back[i].adapter, back[i].bus, back[i].target, back[i].lun),
            device_address(faults[i].adapter, faults[i].bus, faults[i].target, faults[i].lun));
        EXPECT_EQ(back[i].channel, faults[i].channel);
        EXPECT_EQ(back[i].device, faults[i].device);
        EXPECT_EQ(back[i].count, faults[i].count);
        EXPECT_EQ(back[i].ili, faults[i].ili);
        EXPECT_EQ(back[i].sense, faults[i].sense);
        EXPECT_EQ(back[i].first, faults[i].first);
        EXPECT_EQ(back[i].last, faults[i].last);
        EXPECT_EQ(back[i].bytes, faults[i].bytes);
        EXPECT_EQ(back[i].error, faults[i].error);
        EXPECT_EQ(back[i].delay_ms, faults[i].delay_ms);
    }
    // Hexadecimal LBAs and sense pairs without blanks read as well.
    ASSERT_FALSE(
        parse_faults("device 1:0:0:0 medium 0x64 0XC8\ndevice 1:0:0:0 check \"7000\tF1\"\n",
                     "lab/faults", &back));
    // 0x64 is 100 and 0XC8 is 200, so either case of the prefix is read. `back` still held the
    // long list from above, so finding these at index 0 shows that a parse replaces the list.
    EXPECT_EQ(back[0].first, 100u);
    EXPECT_EQ(back[0].last, 200u);
    // "7000" splits into the pairs 70 and 00, and the tab before F1 counts as a blank.
    EXPECT_EQ(back[1].sense, (std::vector<uint8_t>{0x70, 0x00, 0xF1}));
}

TEST(LabFaults, BadDeviceLines) {
    // These texts end several of the messages below, after the word that was refused.
    const std::string address_range = " is not a device address A:B:T:L (adapter 0 to 9, bus 0 "
                                      "to 7, target 0 to 15, LUN 0 to 7) or A:cC:tT";
    const std::string kinds = "(ua, busy, check, medium, nosense, short, fail or delay)";
    const std::string sense = " is not 1 to 32 bytes as hex pairs (such as \"70 00 05\")";
    // Many cases sit one step outside a bound: bus 8, target 16, LUN 8, LBA 4294967296 (2^32), and
    // 66 hex digits, which are 33 sense bytes. Others show that hexadecimal is taken for LBAs but
    // not for addresses, unit attention counts or delays, and that ua takes no count=N because its
    // N is the count already.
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
        // a disk behind a RAID controller: channel below 6, target below 16, in one spelling
        {"device 0:c6:t0 medium 1 2", "'0:c6:t0'" + address_range},
        {"device 0:c0:t10 medium 1 2", "'0:c0:t10'" + address_range},
        {"device 0:C0:t1 medium 1 2", "'0:C0:t1'" + address_range},
        {"device 0:c00:t1 medium 1 2", "'0:c00:t1'" + address_range},
        {"device 0:c0:t1 busy",
         "a disk behind the controller (0:c0:t1) takes only medium and fail faults"},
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
        {"device 1:0:0:0 delay", "expected 'device A:B:T:L delay MS [count=N]'"},
        {"device 1:0:0:0 delay 0", "delay '0' is not a number of milliseconds from 1 to 3600000"},
        {"device 1:0:0:0 delay 3600001",
         "delay '3600001' is not a number of milliseconds from 1 to 3600000"},
        {"device 1:0:0:0 delay 0x14",
         "delay '0x14' is not a number of milliseconds from 1 to 3600000"},
        {"device 0:c0:t1 delay 20",
         "a disk behind the controller (0:c0:t1) takes only medium and fail faults"},
    };
    for (const auto& [line, what] : cases) {
        SCOPED_TRACE(line);
        std::vector<Fault> faults;
        // A refusal must carry EINVAL whatever is wrong with the line; only the text tells the
        // cases apart.
        const LabError failure = parse_faults("# header\n" + line + "\n", "lab/faults", &faults);
        EXPECT_TRUE(failure);
        EXPECT_EQ(failure.error, EINVAL);
        EXPECT_EQ(failure.message, "qusk lab: lab/faults:2: " + what);
    }
    // 32 sense bytes are the most.
    std::vector<Fault> faults;
    // 64 digits without blanks or quotes make 32 pairs, the longest sense accepted.
    EXPECT_FALSE(
        parse_faults("device 1:0:0:0 check " + std::string(64, 'f') + "\n", "lab/faults", &faults));
    EXPECT_EQ(faults[0].sense, std::vector<uint8_t>(32, 0xFF));
}

TEST(LabFaults, ErrorNumbers) {
    // Names are read in either case, and numbers in decimal up to 4095, whether or not they have a
    // name.
    const std::pair<std::string, int> good[] = {
        {"EIO", EIO},       {"eio", EIO},     {"ENOENT", ENOENT},       {"EACCES", EACCES},
        {"ENODEV", ENODEV}, {"ENXIO", ENXIO}, {"ETIMEDOUT", ETIMEDOUT}, {"EBUSY", EBUSY},
        {"EINVAL", EINVAL}, {"EPERM", EPERM}, {"ENOMEM", ENOMEM},       {"5", 5},
        {"4095", 4095},
    };
    for (const auto& [word, number] : good) {
        int error = 0;
        EXPECT_TRUE(parse_error_number(word, &error)) << word;
        EXPECT_EQ(error, number) << word;
    }
    // 0 and 4096 lie just outside the range. The others show that a hex prefix, a sign, trailing
    // letters, an unknown name and an empty word are each refused and not read in part.
    for (const char* word : {"", "0", "4096", "0x5", "-5", "5x", "EFOO"}) {
        int error = 0;
        EXPECT_FALSE(parse_error_number(word, &error)) << word;
    }
    EXPECT_STREQ(error_name(ETIMEDOUT), "ETIMEDOUT");
    // 4000 lies within the numbers the parser takes but has no name, so a caller of error_name
    // must be ready for null and print the number instead.
    EXPECT_EQ(error_name(4000), nullptr);
}

} // namespace
