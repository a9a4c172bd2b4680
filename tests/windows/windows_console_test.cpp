// The console's width on Windows over a fake of the system's calls: the columns of the window
// onto the screen buffer, the buffer's when the window says none, and 80 for a handle that is
// no console.
#include "fake_windows.h"
#include "windows_console.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowsConsole, WidthIsTheWindowsColumnsOrEightyWhenNoConsole) {
    struct Case {
        const char* what;
        bool console;
        WinConsoleScreen screen;
        size_t width;
    };
    const Case cases[] = {
        {"window over the whole buffer", true, {120, 0, 119}, 120},
        {"window scrolled across a wider buffer", true, {300, 10, 109}, 100},
        {"one column", true, {40, 7, 7}, 1},
        {"window that says no columns", true, {132, 5, 4}, 132},
        {"neither says columns", true, {0, 0, -1}, 80},
        {"a file", false, {}, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindows w;
        FakeDevice out;
        out.name = "CONOUT$";
        out.console = c.console;
        out.screen = c.screen;
        w.devices.push_back(out);
        const WinHandle h = w.calls().create_file("CONOUT$", WIN_GENERIC_WRITE, 0, 0, 0);
        ASSERT_NE(h, win_invalid_handle());
        EXPECT_EQ(windows_console_width(w.calls(), h), c.width);
    }
}

TEST(WindowsConsole, AClosedStandardStreamIsNoConsole) {
    FakeWindows w;
    EXPECT_EQ(windows_console_width(w.calls(), win_invalid_handle()), 80u);
    EXPECT_EQ(w.last_error, WIN_ERROR_INVALID_HANDLE);
}

} // namespace
