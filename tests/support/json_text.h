// The agreement of quskdump's JSON with its text, field by field. The JSON's members come in
// the order the text shows them, each named by the text's label where the text labels it
// (a trailing "[N]" of a name stands for the text's index), so a walk through the document's
// leaves can follow a cursor through the text:
//  - a number named by a label of the text (the label, any "[...]", blanks, "=" or ":",
//    blanks, an optional "0x" or "<") is the hex number after it, or the decimal number when
//    a "." follows the digits; after a name, the hex number in its parentheses ("aff=none(00)");
//  - a flag is the "+NAME" (true) or "-NAME" (false) of the text;
//  - a string named by a label is the text after it (leading blanks aside);
//  - a list of numbers or names is labelled once, before its first element;
//  - a member the text does not label is the next token of its value (a number in hex or in
//    decimal, a string as it stands).
// Each is looked for from the cursor to the end of the third line after it, and the cursor moves
// past what it found. A record's "record" is the start of its heading line, "ID - ".
#pragma once

#include <nlohmann/json.hpp>

#include <cctype>
#include <string>
#include <vector>

using OrderedJson = nlohmann::ordered_json;

struct JsonTextWalk {
    const std::string& text;
    size_t cursor = 0;
    std::vector<std::string> failures;

    // Where the search for the next member ends: the end of the third line after the
    // cursor's (a field may follow a line of its heading, or two: ENV's "Inquiry:").
    size_t window_end() const {
        size_t from = cursor;
        for (int line = 0; line < 4; ++line) {
            const size_t end = text.find('\n', from);
            if (end == std::string::npos) return text.size();
            if (line == 3) return end;
            from = end + 1;
        }
        return text.size();
    }

    static bool word_char(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.';
    }

    // The position after a label of `label` and its separator, from the cursor inside the
    // window; npos when the text has no such label there.
    size_t after_label(const std::string& label) const {
        const size_t end = window_end();
        for (size_t p = text.find(label, cursor); p != std::string::npos && p < end;
             p = text.find(label, p + 1)) {
            // A label's last part may follow an index: "slp[0].type".
            if (p > 0 && word_char(text[p - 1]) &&
                !(text[p - 1] == '.' && p > 1 && text[p - 2] == ']'))
                continue;
            size_t q = p + label.size();
            while (q < end && text[q] == '[') {
                const size_t close = text.find(']', q);
                if (close == std::string::npos || close >= end) break;
                q = close + 1;
            }
            while (q < end && text[q] == ' ') ++q;
            if (q >= end || (text[q] != '=' && text[q] != ':')) continue;
            ++q;
            while (q < end && text[q] == ' ') ++q;
            if (text.compare(q, 2, "0x") == 0) q += 2;
            if (q < end && text[q] == '<') ++q;
            return q;
        }
        return std::string::npos;
    }

    static std::string label_of(const std::string& key) {
        const size_t bracket = key.find('[');
        return bracket == std::string::npos ? key : key.substr(0, bracket);
    }

    void fail(const std::string& key, const std::string& why) {
        const size_t end = text.find('\n', cursor);
        failures.push_back(
            key + ": " + why + " at [" +
            text.substr(cursor, end == std::string::npos ? std::string::npos : end - cursor) + "]");
    }

    void number(const std::string& key, long long value) {
        size_t at = key.empty() ? std::string::npos : after_label(label_of(key));
        if (at != std::string::npos) {
            size_t q = at;
            while (q < text.size() && std::isxdigit(static_cast<unsigned char>(text[q]))) ++q;
            // A name before it: the number is in the parentheses after the name.
            if (q < text.size() && (std::isalpha(static_cast<unsigned char>(text[q])) != 0 ||
                                    text[q] == '_' || text[q] == '-' || text[q] == ',')) {
                const size_t open = text.find('(', at);
                const size_t line_end = text.find('\n', at);
                if (open == std::string::npos || open > line_end)
                    return fail(key, "a name without its number");
                at = open + 1;
                q = at;
                while (q < text.size() && std::isxdigit(static_cast<unsigned char>(text[q]))) ++q;
            }
            if (q == at) return fail(key, "no number after its label");
            const std::string digits = text.substr(at, q - at);
            const bool decimal = q < text.size() && text[q] == '.';
            const long long shown = std::stoll(digits, nullptr, decimal ? 10 : 16);
            if (shown != value)
                return fail(key, "text " + digits + ", JSON " + std::to_string(value));
            cursor = q;
            return;
        }
        // No label: the next run of hex digits, or the end of one (a number may follow a
        // letter: "R5", "SD1"), that reads as the value in hex or in decimal.
        const size_t end = window_end();
        for (size_t p = cursor; p < end;) {
            if (!std::isxdigit(static_cast<unsigned char>(text[p]))) {
                ++p;
                continue;
            }
            size_t q = p;
            while (q < end && std::isxdigit(static_cast<unsigned char>(text[q]))) ++q;
            for (size_t start = p; start < q; ++start) {
                const std::string digits = text.substr(start, q - start);
                if (digits.size() > 15) continue;
                const bool all_decimal =
                    digits.find_first_not_of("0123456789") == std::string::npos;
                if (std::stoll(digits, nullptr, 16) == value ||
                    (all_decimal && std::stoll(digits) == value)) {
                    cursor = q;
                    return;
                }
            }
            p = q;
        }
        fail(key, "no " + std::to_string(value) + " in the text");
    }

    void flag(const std::string& key, bool value) {
        const size_t end = window_end();
        for (size_t p = text.find(key, cursor); p != std::string::npos && p < end;
             p = text.find(key, p + 1)) {
            if (p == 0 || (text[p - 1] != '+' && text[p - 1] != '-')) continue;
            if (p + key.size() < text.size() && word_char(text[p + key.size()])) continue;
            if ((text[p - 1] == '+') != value) return fail(key, "the text's sign differs");
            cursor = p + key.size();
            return;
        }
        fail(key, "no +/- flag in the text");
    }

    void string(const std::string& key, const std::string& value) {
        size_t at = key.empty() ? std::string::npos : after_label(label_of(key));
        if (at != std::string::npos) {
            while (at < text.size() && text[at] == ' ') ++at;
            const size_t first = value.find_first_not_of(' ');
            const std::string v = first == std::string::npos ? "" : value.substr(first);
            if (text.compare(at, v.size(), v) != 0) return fail(key, "text differs: " + v);
            cursor = at + v.size();
            return;
        }
        const size_t p = text.find(value, cursor);
        if (p == std::string::npos || p >= window_end()) return fail(key, "no " + value);
        cursor = p + value.size();
    }

    void walk(const std::string& key, const OrderedJson& j) {
        if (j.is_object()) {
            for (const auto& [k, v] : j.items()) walk(k, v);
        } else if (j.is_array()) {
            // The text labels a list of numbers or names once, before its first element.
            bool first = true;
            for (const OrderedJson& e : j) {
                walk(first || e.is_structured() ? key : "", e);
                first = false;
            }
        } else if (j.is_boolean()) {
            flag(key, j.get<bool>());
        } else if (j.is_number_integer()) {
            number(key, j.get<long long>());
        } else if (j.is_string()) {
            string(key, j.get<std::string>());
        } else {
            fail(key, "a member of another type");
        }
    }

    // Every record of the document against the text, then its error, if any.
    void records(const OrderedJson& doc) {
        for (const OrderedJson& record : doc.at("records")) {
            const std::string heading = record.at("record").get<std::string>() + " - ";
            const size_t p = ("\n" + text).find("\n" + heading, cursor);
            if (p == std::string::npos) {
                fail(heading, "no heading");
                continue;
            }
            cursor = p + heading.size(); // the heading's line may carry fields (PD's)
            for (const auto& [k, v] : record.items())
                if (k != "record") walk(k, v);
        }
        if (doc.contains("error")) {
            const std::string line = doc.at("error").get<std::string>() + "\n";
            if (text.find(line, cursor) == std::string::npos) fail("error", "not in the text");
        }
    }
};
