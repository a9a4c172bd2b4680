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
