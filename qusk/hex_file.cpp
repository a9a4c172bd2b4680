// Hex-ASCII files (-c, -f): lines of hexadecimal byte values, read in pieces of at most 79
// characters, each from its first colon (or its start) to its first character that is
// neither a hex digit nor a blank. A NUL ends the text of its piece. The stream is read to
// its end, but never beyond HEX_FILE_INPUT_LIMIT characters: a longer stream (a device that
// never ends, a line that never ends) is refused like one with too many bytes.
#include "qusk.h"

#include "hex_digit.h"

#include <cstring>

namespace {

constexpr int PIECE_SIZE = 80; // 79 characters and the terminator

// Stores one byte; false when the buffer is full.
bool store(MutableBytes buffer, uint32_t* count, unsigned value) {
    if (*count >= buffer.size()) return false;
    buffer[*count] = uint8_t(value);
    ++*count;
    return true;
}

// The bytes of one piece; false when they do not fit.
bool parse_piece(const char* piece, MutableBytes buffer, uint32_t* count) {
    const char* colon = std::strchr(piece, ':');
    const char* p = colon != nullptr ? colon + 1 : piece;
    int digits = 0; // of the token being collected: 0, 1 or 2
    unsigned value = 0;
    for (;; ++p) {
        const int d = hex_digit(*p);
        if (d >= 0) {
            value = value * 16 + unsigned(d);
            if (++digits == 2) {
                if (!store(buffer, count, value)) return false;
                digits = 0;
                value = 0;
            }
            continue;
        }
        // A blank, or the end of the token and of the piece's parsing.
        if (digits == 1 && !store(buffer, count, value)) return false;
        digits = 0;
        value = 0;
        if (*p != ' ') return true;
    }
}

} // namespace

uint32_t read_hex_file(FILE* stream, MutableBytes buffer) {
    uint32_t count = 0;
    size_t taken = 0; // characters read from the stream
    char piece[PIECE_SIZE];
    for (;;) {
        // The next piece: through its newline, at most PIECE_SIZE - 1 characters.
        size_t length = 0;
        int c = 0;
        while (length < PIECE_SIZE - 1 && (c = std::getc(stream)) != EOF) {
            if (++taken > HEX_FILE_INPUT_LIMIT) return 0;
            piece[length++] = char(c);
            if (c == '\n') break;
        }
        if (length == 0) break;
        piece[length] = '\0';
        if (!parse_piece(piece, buffer, &count)) return 0;
    }
    // A read error is no end of the stream: what came before it is not the whole file.
    return std::ferror(stream) ? 0 : count;
}
