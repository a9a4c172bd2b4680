// The pass-through request record as qusk sends it, built field by field at the offsets of
// the 64-bit layout: Length 56, the record and its 4-byte filler, 32 bytes of sense at 60.
#pragma once

#include "record.h"

#include <cstdint>
#include <initializer_list>

constexpr size_t PASS_THROUGH_RECORD_SIZE = 96;

struct PassThroughFields {
    unsigned bus = 0, target = 0, lun = 0; // PathId, TargetId, Lun
    std::initializer_list<uint8_t> cdb = {0, 0, 0, 0, 0, 0};
    unsigned data_in = 1; // DataIn: 1 in, 0 out
    uint32_t length = 0;  // DataTransferLength
    const void* buffer = nullptr;
    uint32_t timeout = 60;      // TimeOutValue, seconds
    unsigned sense_length = 14; // SenseInfoLength; the sense buffer is at 60
};

inline Record pass_through_record(const PassThroughFields& f) {
    const uint64_t buffer = reinterpret_cast<uintptr_t>(f.buffer);
    Record r(PASS_THROUGH_RECORD_SIZE);
    r.le16(0, 56)                         // Length
        .u8(3, f.bus)                     // PathId
        .u8(4, f.target)                  // TargetId
        .u8(5, f.lun)                     // Lun
        .u8(6, unsigned(f.cdb.size()))    // CdbLength
        .u8(7, f.sense_length)            // SenseInfoLength
        .u8(8, f.data_in)                 // DataIn
        .le32(12, f.length)               // DataTransferLength
        .le32(16, f.timeout)              // TimeOutValue
        .le32(24, uint32_t(buffer))       // DataBuffer
        .le32(28, uint32_t(buffer >> 32)) //
        .le32(32, 60);                    // SenseInfoOffset
    size_t i = 36;                        // Cdb
    for (const uint8_t b : f.cdb) r.u8(i++, b);
    return r;
}
