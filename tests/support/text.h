// Small text helpers of the tests: printf-style formatting into a string, and bytes from
// the hex pairs a test writes them as.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// printf-style formatting of up to 511 characters.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* f, ...) {
    char text[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

// Bytes from hex pairs separated by blanks: "70 00 05".
inline std::string bytes_of(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
        bytes += char(std::stoul(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The text a Windows program wrote in text mode, with its line ends as the tests write them:
// each "\r\n" becomes "\n"; a "\n" without its "\r" becomes "<LF without CR>\n", so that a
// comparison shows it.
inline std::string lf_line_ends(const std::string& windows_text) {
    std::string text;
    for (size_t i = 0; i < windows_text.size(); ++i) {
        if (windows_text[i] == '\r' && i + 1 < windows_text.size() && windows_text[i + 1] == '\n')
            continue;
        if (windows_text[i] == '\n' && (i == 0 || windows_text[i - 1] != '\r'))
            text += "<LF without CR>";
        text += windows_text[i];
    }
    return text;
}

// What a program wrote as text, as the tests compare it: under Wine (QUSK_UNDER_WINE) the
// Windows program's line ends made "\n" (lf_line_ends); elsewhere as it is.
inline std::string program_text(const std::string& text) {
#ifdef QUSK_UNDER_WINE
    return lf_line_ends(text);
#else
    return text;
#endif
}
