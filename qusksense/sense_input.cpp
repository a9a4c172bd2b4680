// qusksense's inputs (sense_input.h).
#include "sense_input.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Supplies the bytes that qusksense decodes and finds where each sense record begins and ends.
// open_input and read_input load a file under a size limit, while parse_hex builds the same kind
// of byte vector from words through append_word and hex_digit. split_records then walks the bytes
// front to back, and split_sense_file runs it with one or two lengths to choose between them.
// Failures are returned to the caller with their cause; nothing is printed here.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// One word of hex bytes appended to `bytes`; false when it is not one.
bool append_word(const std::string& word, std::vector<uint8_t>* bytes) {
    // All digits are checked before anything is appended, so a refused word adds no bytes and
    // hex_digit cannot return -1 below.
    for (char c : word)
        if (hex_digit(c) < 0) return false;
    if (word.size() <= 2) {
        unsigned value = 0;
        for (char c : word) value = value * 16 + unsigned(hex_digit(c));
        bytes->push_back(uint8_t(value));
        return true;
    }
    if (word.size() % 2 != 0) return false;
    for (size_t i = 0; i < word.size(); i += 2)
        bytes->push_back(uint8_t(hex_digit(word[i]) * 16 + hex_digit(word[i + 1])));
    return true;
}

} // namespace

int open_input(const char* name, int* error) {
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    struct stat st;
    // Checks the open descriptor rather than the name, so the file tested is the one later read.
    // In the failure paths errno is saved before close, which may change it.
    if (fstat(fd, &st) != 0) {
        *error = errno;
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = 0;
        close(fd);
        return -1;
    }
    return fd;
}

ReadResult read_input(int fd, size_t limit, std::vector<uint8_t>* bytes, int* error) {
    bytes->clear();
    uint8_t piece[65536];
    for (;;) {
        // One byte past the limit tells a longer input from one of exactly `limit` bytes.
        const size_t room = limit + 1 - bytes->size();
        // room is at least 1, because the loop goes on only while size is at most limit; a result
        // of 0 therefore means the end of the input, not an empty request.
        const ssize_t n = read(fd, piece, std::min(sizeof piece, room));
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return ReadResult::Failed;
        }
        if (n == 0) return ReadResult::Read;
        bytes->insert(bytes->end(), piece, piece + n);
        if (bytes->size() > limit) return ReadResult::TooLong;
    }
}

bool parse_hex(const std::vector<std::string>& words, std::vector<uint8_t>* bytes,
               std::string* bad) {
    bytes->clear();
    // Empty or blank arguments add nothing and are no error, so success can leave bytes empty; the
    // caller has to check. On failure bytes keeps the words before the bad one.
    for (const std::string& argument : words) {
        size_t at = 0;
        while (at < argument.size()) {
            if (is_blank(argument[at])) {
                ++at;
                continue;
            }
            size_t end = at;
            while (end < argument.size() && !is_blank(argument[end])) ++end;
            const std::string word = argument.substr(at, end - at);
            if (!append_word(word, bytes)) {
                *bad = word;
                return false;
            }
            at = end;
        }
    }
    return true;
}

bool is_sense_code(uint8_t byte0) {
    const unsigned code = byte0 & 0x7fu;
    return code >= 0x70 && code <= 0x73;
}

SenseSplit split_records(const std::vector<uint8_t>& bytes, size_t asked) {
    SenseSplit split;
    size_t at = 0;
    // Each pass advances by at least one byte as long as asked is at least 1; with 0 the loop
    // would not end.
    while (at < bytes.size()) {
        const size_t rest = bytes.size() - at;
        size_t length = std::min(asked, rest);
        size_t due = asked; // the length the record has when it is whole
        const bool sense = is_sense_code(bytes[at]);
        if (sense && length >= 8) {
            // With byte 7 = 0Ah the record is due 8 + 10 = 18 bytes: asked 20 gives 18, asked 14
            // gives 14. If only 10 bytes remain, length is 10, below due, and the split is not
            // whole.
            due = std::min(asked, size_t(8) + bytes[at + 7]);
            length = std::min(length, due);
        }
        if (!sense || length < due) split.whole = false;
        split.records.push_back({at, length});
        at += length;
    }
    return split;
}

SenseSplit split_sense_file(const std::vector<uint8_t>& bytes, size_t* asked) {
    SenseSplit split = split_records(bytes, QUSK_SENSE_LENGTH);
    *asked = QUSK_SENSE_LENGTH;
    // 14 wins when both lengths fit. Two 18-byte records with byte 7 = 0Ah fit at 20, while
    // 14-byte blocks would start the second one inside the first record.
    if (split.whole) return split;
    SenseSplit extended = split_records(bytes, QUSK_EXTENDED_SENSE_LENGTH);
    if (!extended.whole) return split;
    *asked = QUSK_EXTENDED_SENSE_LENGTH;
    return extended;
}
