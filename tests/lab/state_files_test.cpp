// The controller's state files, DIR/controller-A.rebuild and DIR/controller-A.check: their
// writers' text reads back, and every other text is refused with its problem.
#include "child_process.h"
#include "controller/check.h"
#include "controller/model.h"
#include "controller/rebuild.h"
#include "lab_text.h"

#include <cerrno>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A line is accepted only as numbers parted by one space each and ended by a single newline.
// Leading zeros are fine, but a sign, a hexadecimal prefix, a carriage return or a number above
// 2^64 - 1 refuses the whole line.
TEST(StateFiles, DecimalLines) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<uint64_t> numbers;
    };
    // The case with a NUL gives its length of 3, since a string built from the bare literal would
    // stop at the NUL and test only a missing newline.
    const Case cases[] = {
        {"0 2 4096 16\n", true, {0, 2, 4096, 16}},
        {"18446744073709551615\n", true, {UINT64_MAX}},
        {"007\n", true, {7}},
        {"18446744073709551616\n", false, {}}, // 2^64: never wrapped to 0
        {"99999999999999999999\n", false, {}},
        {"0 2 -1 16\n", false, {}},
        {"0 2 +1 16\n", false, {}},
        {"0x10\n", false, {}},
        {" 1\n", false, {}},
        {"1  2\n", false, {}},
        {"1 2 \n", false, {}},
        {"1 2", false, {}},
        {"1 2\n\n", false, {}},
        {"1\r\n", false, {}},
        {"\n", false, {}},
        {"", false, {}},
        {std::string("1\0\n", 3), false, {}},
    };
    for (const Case& c : cases) {
        // The 42 shows that a parse replaces what the vector held: "007\n" must give {7}, not {42,
        // 7}. After a refusal the contents are not compared.
        std::vector<uint64_t> numbers = {42};
        EXPECT_EQ(parse_decimal_line(c.text, &numbers), c.ok) << escaped_text(c.text);
        if (c.ok) {
            EXPECT_EQ(numbers, c.numbers) << escaped_text(c.text);
        }
    }
}

TEST(StateFiles, RebuildText) {
    // Channel 5, target 15 and rate 255 are the largest values accepted; the refusals below go one
    // past each. The running flag has no number in the text: a text that parses means a rebuild is
    // running.
    const Rebuild written{true, 5, 15, 12582912, 255};
    EXPECT_EQ(rebuild_text(written), "5 15 12582912 255\n");
    Rebuild r;
    LabError failure = parse_rebuild_text(rebuild_text(written), &r);
    ASSERT_FALSE(failure) << failure.message;
    EXPECT_TRUE(r.running);
    EXPECT_EQ(r.channel, 5u);
    EXPECT_EQ(r.target, 15u);
    EXPECT_EQ(r.done, 12582912u);
    EXPECT_EQ(r.rate, 255u);
    // an earlier version's CHANNEL TARGET STEP starts again
    failure = parse_rebuild_text("0 1 77\n", &r);
    ASSERT_FALSE(failure) << failure.message;
    // r still holds 12582912 and 255 from the parse before, so these zeros show that the
    // three-number form resets both fields and drops its 77.
    EXPECT_EQ(r.done, 0u);
    EXPECT_EQ(r.rate, 0u);

    const std::string form = "it is not \"CHANNEL TARGET DONE RATE\" in unsigned decimal numbers";
    const std::pair<std::string, std::string> refused[] = {
        {"0 2 -1 16\n", form},
        {"0 2 18446744073709551616 16\n", form},
        {"0 2 1 16 4\n", form},
        {"0 2\n", form},
        {"0 2 1 16", form},
        {"6 0 0 0\n",
         "its device 6:0 is not one a controller has (channels 0 to 5, targets 0 to 15)"},
        {"0 16 0 0\n",
         "its device 0:16 is not one a controller has (channels 0 to 5, targets 0 to 15)"},
        {"0 2 0 256\n", "its rate 256 is more than 255"},
    };
    for (const auto& [text, expected] : refused) {
        // Each refusal starts from a running rebuild, so the check that running is false proves
        // the parser cleared it and a bad file cannot leave a rebuild going.
        r = Rebuild{true, 1, 1, 1, 1};
        failure = parse_rebuild_text(text, &r);
        EXPECT_EQ(failure.error, EINVAL) << escaped_text(text);
        EXPECT_EQ(failure.message, expected) << escaped_text(text);
        EXPECT_FALSE(r.running) << escaped_text(text);
    }
}

TEST(StateFiles, CheckText) {
    const Check cases[] = {
        {true, 7, 4096, 10, 9, false},
        {true, 0, 1536, 5, 5, true}, // the fifth stripe, at 1536, counted before its fix
        {false, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0, false},
        {false, 0, 100, 2, 2, false, true, 254}, // ended, 2 going onto perrs of 254
    };
    // The fifth number folds the flags together: 0 is ended, 1 running, 2 running with a fix under
    // way, and 3 ended with a count still to be added. Only 3 is followed by a sixth number, the
    // perrs.
    const std::string texts[] = {"7 4096 10 9 1\n", "0 1536 5 5 2\n",
                                 "1 4294967295 4294967295 0 0\n", "0 100 2 2 3 254\n"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(check_text(cases[i]), texts[i]);
        Check c;
        const LabError failure = parse_check_text(texts[i], &c);
        ASSERT_FALSE(failure) << texts[i] << failure.message;
        EXPECT_EQ(c.running, cases[i].running);
        EXPECT_EQ(c.drive, cases[i].drive);
        EXPECT_EQ(c.done, cases[i].done);
        EXPECT_EQ(c.found, cases[i].found);
        EXPECT_EQ(c.fixed, cases[i].fixed);
        EXPECT_EQ(c.fixing, cases[i].fixing);
        EXPECT_EQ(c.counting, cases[i].counting);
        EXPECT_EQ(c.perrs, cases[i].perrs);
    }

    const std::string form =
        "it is not \"DRIVE DONE FOUND FIXED RUNNING\" in unsigned decimal numbers";
    // 4294967296 is one more than the 0xFFFFFFFF blocks accepted above. Stripes found are held
    // against blocks checked: 101 of 100 is refused at RUNNING 1, while the RUNNING 2 case goes
    // two over, because a stripe being fixed is counted before the blocks done move past it.
    const std::pair<std::string, std::string> refused[] = {
        {"0 -1 0 0 1\n", form},
        {"0 100 0 0\n", form},
        {"0 100 0 0 1 1\n", form},
        {"8 0 0 0 1\n", "its system drive 8 is not one a controller has (0 to 7)"},
        {"0 4294967296 0 0 1\n", "its 4294967296 blocks checked are more than a system drive has"},
        {"0 100 0 0 3\n", form}, // RUNNING 3 without the perrs before
        {"0 100 0 0 2 7\n", form},
        {"0 100 0 0 4\n", "its RUNNING 4 is not 0, 1, 2 or 3"},
        {"0 100 0 0 3 256\n", "its perrs 256 are more than 255"},
        {"0 100 101 0 1\n", "its 101 stripes found are more than its 100 blocks checked"},
        {"0 100 102 0 2\n", "its 102 stripes found are more than its 100 blocks checked"},
        {"0 12582912 36 60 0\n", "its 60 stripes fixed are more than the 36 found"},
    };
    for (const auto& [text, expected] : refused) {
        Check c{true, 1, 1, 1, 1, true};
        const LabError failure = parse_check_text(text, &c);
        EXPECT_EQ(failure.error, EINVAL) << escaped_text(text);
        EXPECT_EQ(failure.message, expected) << escaped_text(text);
        EXPECT_FALSE(c.running) << escaped_text(text);
    }
}

// The files as a run reads them: their numbers in range of the controller's model too.
TEST(StateFiles, TheFilesAgainstTheModel) {
    TempDir dir;
    LabDirectory lab;
    ASSERT_FALSE(lab.open(dir.path(), false));
    const ControllerModel full = default_controller_model(6, 16);
    const ControllerModel small = default_controller_model(1, 4); // drive 0 alone
    // The refusals name the file by its full path, while the cases hold the bare name that
    // dir.write takes.
    const std::string rebuild = dir.file("controller-0.rebuild");
    const std::string check = dir.file("controller-0.check");
    struct Case {
        const char* file;
        std::string text;
        const ControllerModel* model;
        std::string refusal; // empty: taken
    };
    // Sizes are tried at the limit and one past it: 4194304 is taken and 4194305 refused. The 95
    // zeros and their newline make 96 bytes, and the message shows that the length is judged
    // before the form. The last case is taken although the small model has no drive 1, as only a
    // running check is held to the model.
    const Case cases[] = {
        {"controller-0.rebuild", "0 1 4194304 0\n", &full, ""},
        {"controller-0.rebuild", "1 1 0 0\n", &small,
         "qusk lab: " + rebuild +
             " is refused: its device 1:1 is outside the controller's 1 "
             "channels of 4 targets"},
        {"controller-0.rebuild", "0 1 4194305 0\n", &full,
         "qusk lab: " + rebuild +
             " is refused: its 4194305 blocks rebuilt are more than the "
             "4194304 of device 0:1"},
        {"controller-0.rebuild", std::string(95, '0') + "\n", &full,
         "qusk lab: " + rebuild + " is refused: it holds more than 95 bytes"},
        {"controller-0.check", "1 4194304 0 0 1\n", &full, ""},
        {"controller-0.check", "1 4194304 0 0 1\n", &small,
         "qusk lab: " + check + " is refused: its system drive 1 is not one the controller has"},
        {"controller-0.check", "1 4194305 0 0 1\n", &full,
         "qusk lab: " + check +
             " is refused: its 4194305 blocks checked are more than the "
             "4194304 of system drive 1"},
        {"controller-0.check", "1 4194305 0 0 0\n", &small, ""}, // an ended check's result
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dir.write(c.file, c.text);
        LabDone taken;
        if (std::string(c.file) == "controller-0.rebuild") {
            Rebuild r;
            taken = controller_rebuild(lab, 0, *c.model, &r);
        } else {
            Check k;
            taken = controller_check(lab, 0, *c.model, &k);
        }
        // For a file that exists, done and failure are opposites: it is either taken whole or
        // refused with a message.
        EXPECT_EQ(taken.done, c.refusal.empty());
        EXPECT_EQ(bool(taken.failure), !c.refusal.empty());
        EXPECT_EQ(taken.failure.message, c.refusal);
        // Both the next case and the check after the loop need the directory without this file.
        std::remove(dir.file(c.file).c_str());
    }
    // no file: none, and nothing said
    Rebuild r;
    // A missing file is a third outcome, neither taken nor failed, so a caller must look at both
    // fields to tell it from a refusal.
    const LabDone none = controller_rebuild(lab, 0, full, &r);
    EXPECT_FALSE(none.done);
    EXPECT_FALSE(none.failure);
    EXPECT_EQ(none.failure.message, "");
}

} // namespace
