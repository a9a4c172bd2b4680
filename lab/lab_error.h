// The lab's one error convention (HACKING.md). A function that can fail returns a LabError:
// empty (error 0) when it did not fail, else the error number the device layer reports and
// the message for standard error; one that can also fall short without failing returns a
// LabDone. A command refused is answered, not failed (Refusal, scsi_answer.h). What a call
// meets that does not stop it (a trace that cannot be written, a store of an earlier version
// converted) goes into the call's LabNotes. Nothing below the program boundary prints: the
// session's entry points and qusklab print the message and the notes, in the order they were
// met.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

// The printf archetype of the lab's own formatting functions: the C99 one (%zu, %llu) that
// MinGW's ANSI stdio gives a Windows build (__USE_MINGW_ANSI_STDIO), the C library's elsewhere.
#ifdef __MINGW32__
#define LAB_PRINTF gnu_printf
#else
#define LAB_PRINTF printf
#endif

// Linux's numbers of the medium errors, where the C library has none (MinGW's).
#ifdef ENOMEDIUM
constexpr int LAB_ENOMEDIUM = ENOMEDIUM, LAB_EMEDIUMTYPE = EMEDIUMTYPE;
#else
constexpr int LAB_ENOMEDIUM = 123, LAB_EMEDIUMTYPE = 124;
#endif

struct [[nodiscard]] LabError {
    int error = 0;       // 0: no failure
    std::string message; // without a line end; empty when there is nothing to say
    explicit operator bool() const { return error != 0; }
};

// What a call returns that can fail and can also fall short without failing: a member disk's
// read or write that a fault of the lab or the member's file stopped (with its note), blocks
// the other members cannot give. `done` only when it did what it was asked; never with a
// failure.
struct [[nodiscard]] LabDone {
    LabError failure;
    bool done = false;
};

// A failure with its message.
LabError lab_failure(int error, std::string message);
// A part of a text that does not read (a line of lab.conf or of the faults, a field of it, a
// state file's line): EINVAL and the problem alone, no line end; the reader of the whole puts
// where it is in front ("qusk lab: SOURCE:LINE: PROBLEM").
LabError lab_invalid(std::string problem);
// "qusk lab: cannot WHAT PATH: TEXT", TEXT the system's text for `error`.
LabError lab_system_failure(int error, const char* what, const std::string& path);

// The messages a call met that did not stop it, in order, for the boundary to print.
struct LabNotes {
    std::vector<std::string> lines;
    void add(std::string line) { lines.push_back(std::move(line)); }
};

// Prints each line of `notes`, then `failure`'s message when it has one, a line each.
void print_lab_messages(FILE* out, const LabNotes& notes, const LabError& failure = {});

// printf into a string.
[[gnu::format(LAB_PRINTF, 1, 2)]] std::string lab_format(const char* fmt, ...);
std::string lab_vformat(const char* fmt, va_list args);
