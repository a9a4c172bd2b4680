// Little- and big-endian field access over byte spans, bounded by the span: a read past
// its end gives zero bytes and a write past its end is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

inline unsigned get_u8(Bytes b, size_t off) {
    // The bounds test for every read: the wider getters are built on it, so a field that crosses
    // the end keeps its present bytes. With the bytes 11 22 33 (hex), get_le32 at 0 gives
    // 0x00332211.
    return off < b.size() ? b[off] : 0u;
}
inline unsigned get_le16(Bytes b, size_t off) {
    return get_u8(b, off) | get_u8(b, off + 1) << 8;
}
inline uint32_t get_le32(Bytes b, size_t off) {
    return uint32_t(get_le16(b, off)) | uint32_t(get_le16(b, off + 2)) << 16;
}
inline uint64_t get_le64(Bytes b, size_t off) {
    return uint64_t(get_le32(b, off)) | uint64_t(get_le32(b, off + 4)) << 32;
}
inline unsigned get_be16(Bytes b, size_t off) {
    // Here a missing second byte is the low one: a lone 0x12 reads as 0x1200.
    return get_u8(b, off) << 8 | get_u8(b, off + 1);
}
inline uint32_t get_be32(Bytes b, size_t off) {
    return uint32_t(get_be16(b, off)) << 16 | uint32_t(get_be16(b, off + 2));
}

inline void put_u8(MutableBytes b, size_t off, unsigned v) {
    // Stores the low 8 bits only, so 0x1ff becomes 0xff.
    if (off < b.size()) b[off] = uint8_t(v);
}
inline void put_le16(MutableBytes b, size_t off, unsigned v) {
    put_u8(b, off, v & 0xff);
    put_u8(b, off + 1, v >> 8 & 0xff);
}
inline void put_le32(MutableBytes b, size_t off, uint32_t v) {
    // The low half goes first. Each byte is tested on its own, so at two bytes before the end this
    // half is written and the other dropped.
    put_le16(b, off, v & 0xffff);
    put_le16(b, off + 2, v >> 16);
}
inline void put_le64(MutableBytes b, size_t off, uint64_t v) {
    put_le32(b, off, uint32_t(v & 0xffffffffu));
    put_le32(b, off + 4, uint32_t(v >> 32));
}
inline void put_be16(MutableBytes b, size_t off, unsigned v) {
    put_u8(b, off, v >> 8 & 0xff);
    put_u8(b, off + 1, v & 0xff);
}
inline void put_be32(MutableBytes b, size_t off, uint32_t v) {
    put_be16(b, off, v >> 16);
    put_be16(b, off + 2, v & 0xffff);
}
