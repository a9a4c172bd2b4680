// The decoders' ways out with a harness's exit handler in place of the end of the process:
// the decoder prints what it always prints, then the handler gets the status and the
// harness goes on.
#include "capture.h"
#include "quskdump.h"
#include "record.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct HarnessExit {
    int status;
};

[[noreturn]] void throw_exit(int status) {
    throw HarnessExit{status};
}

struct HandlerCase {
    const char* what;
    std::function<void()> decode;
    std::string out; // what the decoder prints, then the harness's line
};

TEST(ExitHandler, AThrowingHandlerHandsTheStatusToTheHarness) {
    Record illegal_page(12); // one page of code 7 with one element
    illegal_page.u8(0, 1).u8(8, 7).u8(11, 1);
    const HandlerCase cases[] = {
        {"size message with the expected size", [] { wrong_size_expected(7, 100); },
         "error: binary input file has wrong size (7.) s/b (100.)\n"
         "harness caught 0\n"},
        {"size message", [] { wrong_size(7); },
         "error: binary input is wrong size (7.)\n"
         "harness caught 0\n"},
        {"illegal environmental page",
         [&] { dump_env(input_of(illegal_page.view()), DumpSettings{}); },
         "ENV - Environmental Status\n"
         "  page count:    0x01 or 1.\n"
         "  alloc len:     0x0000 or 0.\n"
         "  num bytes:     0x0000 or 0.\n"
         "pagecode: 0x07 or 7.  Unknown -------------\n"
         "  page length:   0x0000 or 0.\n"
         "  num elems:     0x01 or 1.\n"
         "  element 0. -------\n"
         "ILLEGAL PAGE CODE, exiting!!\n"
         "harness caught 1\n"},
    };
    for (const HandlerCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The child only captures standard output: the decoder returns to the harness,
        // which prints its line and returns, so the child ends with 0.
        const ChildResult res = run_in_child([&] {
            exit_handler = throw_exit;
            try {
                c.decode();
                std::printf("decoder returned\n");
            } catch (const HarnessExit& e) {
                std::printf("harness caught %d\n", e.status);
            }
        });
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.out, c.out);
    }
}

} // namespace
