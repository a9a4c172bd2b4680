// Capturing what a printer writes, and what a routine that ends the process prints.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Runs `print` with a memory stream and returns everything written to it.
std::string capture(const std::function<void(FILE*)>& print);

struct ChildResult {
    int status = -1; // exit status, or -1 when the child did not exit normally
    std::string out; // what the child wrote to standard output
};

// Runs `body` in a forked child whose standard output goes to a file; the child exits
// with 0 if `body` returns. For the routines that end the process themselves.
ChildResult run_in_child(const std::function<void()>& body);

// A stream that reads `text` (a temporary file, so it serves on every platform); the caller
// closes it. Null when no temporary file could be made.
FILE* input_stream(const std::string& text);

// The lines of `text`, each without its "\n"; a last line without "\n" is kept.
std::vector<std::string> split_lines(const std::string& text);
