// The lab's text files: their bounded reads and whole writes, the line and word reader that
// the description and the faults share, numbers, and escaped text.
#include "lab_text.h"

#include <cerrno>
#include <cstring>

namespace {

// The next line from `*start`, without its line end (LF or CR LF), counting lines in
// `*line`; false at the end of the text.
bool next_line(const std::string& text, size_t* start, int* line, std::string* content) {
    // A last line without an LF sets `*start` one past the end of the text, so the test is `>=`.
    // Text that ends in an LF yields no extra empty line after it: "a\n" is one line.
    if (*start >= text.size()) return false;
    size_t end = text.find('\n', *start);
    if (end == std::string::npos) end = text.size();
    *content = text.substr(*start, end - *start);
    *start = end + 1;
    ++*line;
    if (!content->empty() && content->back() == '\r') content->pop_back();
    return true;
}

// The words of a line: blanks and tabs part them, a '"' quotes up to the next '"' (blanks
// included, the quotes dropped), and an unquoted '#' ends the line. False for an open quote.
bool split_words(const std::string& line, std::vector<std::string>* words) {
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        // A closing quote does not end a word, only an unquoted blank, tab or '#' does: `a"b c"d`
        // is the one word `ab cd`, and `""` is an empty word that still counts.
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        if (line[i] == '#') break;
        std::string word;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            // `i` stays on the character that ended the word, so the outer loop sees it again: a
            // blank is skipped, and a '#' right after a word ends the line.
            if (!quoted && (c == ' ' || c == '\t' || c == '#')) break;
            word += c;
        }
        if (quoted) return false;
        words->push_back(word);
    }
    return true;
}

LabError line_failure(const std::string& source, int line, const std::string& what) {
    return lab_failure(EINVAL,
                       lab_format("qusk lab: %s:%d: %s", source.c_str(), line, what.c_str()));
}

} // namespace

LabError read_lab_text(const LabDirectory& dir, const char* name, std::string* text) {
    std::vector<uint8_t> bytes;
    bool more = false;
    // `text` is assigned after both checks, so a failed read leaves the caller's string as it was.
    if (LabError failure = dir.read_file(name, LAB_TEXT_LIMIT, &bytes, &more)) return failure;
    if (more)
        return lab_failure(EFBIG, lab_format("qusk lab: %s holds more than %zu bytes, the most "
                                             "the lab reads of it",
                                             dir.path(name).c_str(), LAB_TEXT_LIMIT));
    text->assign(bytes.begin(), bytes.end());
    return {};
}

LabError write_lab_text(const LabDirectory& dir, const char* name, const std::string& text,
                        bool sync) {
    // The same limit as in read_lab_text, so that a file written here can be read back. Exactly
    // LAB_TEXT_LIMIT bytes still pass.
    if (text.size() > LAB_TEXT_LIMIT)
        return lab_failure(EFBIG, lab_format("qusk lab: cannot write %s: %s (the lab reads at "
                                             "most %zu bytes of it)",
                                             dir.path(name).c_str(), std::strerror(EFBIG),
                                             LAB_TEXT_LIMIT));
    return dir.write_file(name, Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                          sync);
}

LabError parse_lab_lines(const std::string& text, const std::string& source,
                         const LabLineParser& parse_line) {
    std::vector<std::string> words;
    size_t start = 0;
    int line = 0;
    std::string content;
    while (next_line(text, &start, &line, &content)) {
        if (!split_words(content, &words))
            return line_failure(source, line, "a quote is not closed");
        if (words.empty()) continue;
        if (LabError failure = parse_line(words, line))
            return line_failure(source, line, failure.message);
    }
    return {};
}

bool parse_number(const std::string& text, uint64_t max, uint64_t* value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const size_t start = hex ? 2 : 0;
    if (text.size() <= start) return false;
    uint64_t v = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return false;
        const unsigned base = hex ? 16 : 10;
        if (digit > max || v > (max - digit) / base) return false; // more than max, never wrapped
        v = v * base + digit;
    }
    *value = v;
    return true;
}

bool parse_decimal_line(const std::string& text, std::vector<uint64_t>* numbers) {
    numbers->clear();
    if (text.empty() || text.back() != '\n') return false;
    size_t at = 0;
    while (true) {
        const size_t end = text.find_first_not_of("0123456789", at);
        uint64_t v = 0;
        if (end == at || !parse_number(text.substr(at, end - at), UINT64_MAX, &v)) return false;
        numbers->push_back(v);
        if (text[end] == '\n') return end + 1 == text.size();
        if (text[end] != ' ') return false;
        at = end + 1;
    }
}

bool parse_u32(const std::string& text, uint32_t* value) {
    uint64_t v = 0;
    // With this `max`, `v` is below 2^32 before each step, so times 16 plus a digit stays far
    // inside 64 bits.
    if (!parse_number(text, UINT32_MAX, &v)) return false;
    *value = uint32_t(v);
    return true;
}

std::string escaped_text(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        // A plain `char` may be signed. Through `unsigned char` the byte E9h becomes 233 and shows
        // as \xe9, not as a negative number widened to eight digits.
        const unsigned byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7e)
            shown += c;
        else
            shown += lab_format("\\x%02x", byte);
    }
    return shown;
}
