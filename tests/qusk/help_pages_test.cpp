// qusk's help pages: each page's text (the ways of asking for one are in qusk_cli_test.cpp).
#include "capture.h"
#include "help_pages_text.h"
#include "qusk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Calls usage() directly, without option parsing, so a failure here points at the page text and
// not at how the request was recognised. The child process keeps the printed page apart from the
// test's own output. Status 0 alone would not tell a plain return from an exit with 256, which
// also arrives as 0.
TEST(HelpPages, EachPageInFull) {
    for (int page = 0; page <= 2; ++page) {
        SCOPED_TRACE(page);
        const ChildResult r = run_in_child([page] { usage(page); });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, *PAGES[page]);
    }
}

} // namespace
