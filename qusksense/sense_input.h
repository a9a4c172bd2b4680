// qusksense's inputs: a file read whole within a bound, the sense bytes written in hex on the
// command line, and the records of a sense.dat.
//
// qusk writes each sense block to sense.dat as it came back, one after the other with nothing
// between them: the device's sense cut to the length qusk asked for (14 bytes, 20 with
// -esense), or shorter when the device returned less. A block therefore ends after
// 8 + its additional length (byte 7) bytes, or after the length asked, whichever comes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t INPUT_LIMIT = 16 * 1024 * 1024;  // the most qusksense reads of a file
constexpr size_t SENSE_MOST = 8 + 255;            // the 8-byte header and the most byte 7 adds
constexpr size_t QUSK_SENSE_LENGTH = 14;          // what qusk asks for
constexpr size_t QUSK_EXTENDED_SENSE_LENGTH = 20; // what qusk asks for with -esense

// A file for reading, opened as what it must be: without waiting for a FIFO's writer
// (O_NONBLOCK), close-on-exec, and a regular file only. Returns its descriptor, or -1 with the
// error number in `error` (0: what is there is not a regular file).
int open_input(const char* name, int* error);

enum class ReadResult { Read, TooLong, Failed };

// The bytes of `fd` up to its end, at most `limit` of them: TooLong when there are more,
// Failed (the error number in `error`) when a read fails.
ReadResult read_input(int fd, size_t limit, std::vector<uint8_t>* bytes, int* error);

// Sense bytes written in hex: words separated by blanks, inside the arguments and between
// them. A word of one or two hex digits is one byte ("70 0 5"); a longer one is read as pairs
// and needs an even count of digits ("700005"). False, with the word in `bad`, for a word that
// is not hex bytes.
bool parse_hex(const std::vector<std::string>& words, std::vector<uint8_t>* bytes,
               std::string* bad);

// Byte 0 of sense data in the fixed (70h, 71h) or descriptor (72h, 73h) format; bit 7 is the
// fixed format's VALID bit.
bool is_sense_code(uint8_t byte0);

struct SenseRecord {
    size_t offset = 0;
    size_t length = 0;
};

struct SenseSplit {
    std::vector<SenseRecord> records;
    // Every record starts with a sense response code and is whole (the bytes did not end
    // before its length): the bytes read as blocks of at most `asked` bytes.
    bool whole = true;
};

// The records of the bytes of a sense.dat written by runs that asked for `asked` bytes of
// sense (1 to SENSE_MOST). A record that does not start with a response code, or holds fewer
// than 8 bytes, is taken as `asked` bytes (or the rest, when fewer remain).
SenseSplit split_records(const std::vector<uint8_t>& bytes, size_t asked);

// The records of a sense.dat whose length asked is not known: as 14-byte blocks, or as
// 20-byte ones when only these make whole records; as 14-byte ones when neither does.
// `asked` receives the length chosen.
SenseSplit split_sense_file(const std::vector<uint8_t>& bytes, size_t* asked);
