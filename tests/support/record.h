// Fixture builder: a record of fixed size, zero-filled, written field by field at the
// offsets the record tables give, so a test shows which field it is about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Record {
    std::vector<uint8_t> bytes;

    explicit Record(size_t size) : bytes(size, 0) {}

    Record& u8(size_t off, unsigned v) {
        bytes.at(off) = uint8_t(v);
        return *this;
    }
    Record& le16(size_t off, unsigned v) { return u8(off, v & 0xff).u8(off + 1, v >> 8 & 0xff); }
    Record& le32(size_t off, uint32_t v) { return le16(off, v & 0xffff).le16(off + 2, v >> 16); }
    Record& be16(size_t off, unsigned v) { return u8(off, v >> 8 & 0xff).u8(off + 1, v & 0xff); }
    // The characters of `s` from `off` on, without a terminator.
    Record& text(size_t off, std::string_view s) {
        for (size_t i = 0; i < s.size(); ++i) u8(off + i, uint8_t(s[i]));
        return *this;
    }
    Record& fill(size_t off, size_t len, unsigned v) {
        for (size_t i = 0; i < len; ++i) u8(off + i, v);
        return *this;
    }

    size_t size() const { return bytes.size(); }
    std::span<const uint8_t> view() const { return bytes; }
    std::string str() const { return std::string(bytes.begin(), bytes.end()); }
};
