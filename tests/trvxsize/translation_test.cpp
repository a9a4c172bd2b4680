// The translation with a harness's exit handler in place of the end of the process: an
// illegal unit prints its message, then the handler gets the status and the harness goes on.
#include "capture.h"
#include "translation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct HarnessExit {
    int status;
};

[[noreturn]] void throw_exit(int status) {
    throw HarnessExit{status};
}

TEST(Translation, AThrowingHandlerHandsTheStatusToTheHarness) {
    struct Case {
        std::string input;
        std::string out; // what the translation prints, then the harness's line
    };
    const Case cases[] = {
        {"@ST3\n+SEAGATE ST3\n", "#trvxsize: Illegal capacity format character, <>, line 2.\n"},
        {"+SEAGATE ST32550N        0021|         2a\n",
         "#trvxsize: Illegal capacity format character, <a>, line 1.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The child only captures standard output: the translation returns to the harness,
        // which prints its line and returns, so the child ends with 0.
        const ChildResult res = run_in_child([&] {
            exit_handler = throw_exit;
            FILE* in = input_stream(c.input);
            if (in == nullptr) return;
            DriveSizeTable table;
            try {
                translate_input(in, table);
                std::printf("translation returned\n");
            } catch (const HarnessExit& e) {
                std::printf("harness caught %d\n", e.status);
            }
            std::fclose(in);
        });
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.out, c.out + "harness caught 1\n");
    }
}

} // namespace
