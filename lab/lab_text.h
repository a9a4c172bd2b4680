// The lab's own text files (lab.conf, faults): read whole within a bound, written whole, and
// read a line and a word at a time; the numbers in them; text shown on a terminal.
#pragma once

#include "lab_directory.h"
#include "lab_error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The most the lab reads of a text file of its own (lab.conf, faults).
constexpr size_t LAB_TEXT_LIMIT = 1024 * 1024;

// Reads the text file NAME of the lab whole, at most LAB_TEXT_LIMIT bytes (EFBIG for a
// longer one).
LabError read_lab_text(const LabDirectory& dir, const char* name, std::string* text);
// Writes the text file NAME of the lab whole, refusing (EFBIG) one longer than the lab reads.
LabError write_lab_text(const LabDirectory& dir, const char* name, const std::string& text,
                        bool sync);

// Reads every line of `text` that holds words with `parse_line` (given the line's words and
// its number; failing with the problem, lab_invalid): blanks and tabs part the words, a '"'
// quotes up to the next '"', an unquoted '#' ends the line, a line ends in LF or CR LF. At
// the first line that does not read, fails with EINVAL and "qusk lab: SOURCE:LINE: PROBLEM".
using LabLineParser = std::function<LabError(const std::vector<std::string>& words, int line)>;
LabError parse_lab_lines(const std::string& text, const std::string& source,
                         const LabLineParser& parse_line);

// A decimal or 0x-hexadecimal number no larger than `max`.
bool parse_number(const std::string& text, uint64_t max, uint64_t* value);
// A 32-bit number, decimal or 0x hexadecimal (an LBA, a byte count).
bool parse_u32(const std::string& text, uint32_t* value);
// A line of the lab's state files as their writers make it: unsigned decimal numbers (digits
// only: no sign, no blank but the one between two numbers), each of 64 bits at most, and the
// line's LF at the end. False for any other text.
bool parse_decimal_line(const std::string& text, std::vector<uint64_t>* numbers);

// Text for a terminal: every byte outside printable ASCII (20h to 7Eh) as \xNN, two
// lowercase hex digits; the rest as it is.
std::string escaped_text(const std::string& text);
