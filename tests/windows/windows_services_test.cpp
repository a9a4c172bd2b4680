// The Windows process services over a fake of the system's calls: FormatMessageA's text in
// qusk's 80-character buffer, GetEnvironmentVariableA's result rules, the tick count and the
// pause.
#include "fake_windows.h"
#include "windows_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(WindowsServices, SystemMessagesLoseTheirLineEndAndFitEightyCharacters) {
    FakeWindows w;
    const std::string fits(77, 'f'); // with CR LF 79 characters, and the terminator: 80
    const std::string over(78, 'o'); // with CR LF 80: no room for the terminator
    w.messages = {{5, "Access is denied.\r\n"},
                  {77, fits + "\r\n"},
                  {78, over + "\r\n"},
                  {21, "The device is not ready."}};
    struct Case {
        int error;
        bool ok;
        const char* text; // ok: the text given
        int failure;      // not ok: the system's error code
    };
    const Case cases[] = {
        {5, true, "Access is denied.", 0},
        {21, true, "The device is not ready.", 0},
        {77, true, fits.c_str(), 0},
        {78, false, "", 122},   // ERROR_INSUFFICIENT_BUFFER
        {9999, false, "", 317}, // ERROR_MR_MID_NOT_FOUND
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        char text[80];
        std::memset(text, 'x', sizeof text);
        int failure = 0;
        EXPECT_EQ(windows_system_message(w.calls(), c.error, text, sizeof text, &failure), c.ok);
        if (c.ok) {
            EXPECT_STREQ(text, c.text);
        } else {
            EXPECT_EQ(failure, c.failure);
        }
    }
}

TEST(WindowsServices, TheEnvironmentFollowsTheSystemsResultRules) {
    FakeWindows w;
    const std::string fits(19, 'f'); // with its terminator, the whole buffer
    w.env = {{"SystemDrive", "D:"},
             {"LONG", std::string(25, 'v')},
             {"FITS", fits},
             {"OVER", std::string(20, 'o')}};
    struct Case {
        const char* name;
        uint32_t result;
        const char* value; // what the 20-character buffer holds after it
    };
    const Case cases[] = {
        {"systemdrive", 2, "D:"}, // the case of the name does not matter
        {"SYSTEMDRIVE", 2, "D:"},
        // Too long: the size needed, the buffer left as it was.
        {"long", 26, "untouched"},
        {"fits", 19, fits.c_str()},
        {"over", 21, "untouched"},
        {"unset", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char value[20] = "untouched";
        EXPECT_EQ(windows_get_environment(w.calls(), c.name, value, sizeof value), c.result);
        EXPECT_STREQ(value, c.value);
    }
}

TEST(WindowsServices, TicksWrapAndPausesAreTheSystems) {
    FakeWindows w;
    w.ticks = {0xFFFFFFF0u, 0x00000010u};
    const WindowsCalls calls = w.calls();
    const uint32_t before = windows_tick_count(calls);
    const uint32_t after = windows_tick_count(calls);
    EXPECT_EQ(before, 0xFFFFFFF0u);
    EXPECT_EQ(uint32_t(after - before), 0x20u);
    windows_pause_ms(calls, 250);
    windows_pause_ms(calls, 0);
    EXPECT_EQ(w.sleeps, (std::vector<uint32_t>{250, 0}));
}

} // namespace
