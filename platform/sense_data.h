// Sense data: the layout of its fixed and descriptor formats, and the one reader of both.
#pragma once

#include "bytes.h"

#include <cstddef>
#include <cstdint>

// Response codes (byte 0, bits 0-6).
constexpr uint8_t SENSE_RESPONSE_CODE_MASK = 0x7f;
constexpr uint8_t SENSE_FIXED_CURRENT = 0x70;
constexpr uint8_t SENSE_FIXED_DEFERRED = 0x71;
constexpr uint8_t SENSE_DESCRIPTOR_CURRENT = 0x72;
constexpr uint8_t SENSE_DESCRIPTOR_DEFERRED = 0x73;

// Fixed format.
constexpr size_t SENSE_RESPONSE_CODE = 0; // bit 7 VALID: the information field holds a value
constexpr uint8_t SENSE_VALID = 0x80;
constexpr size_t SENSE_KEY_BYTE = 2; // bits 0-3 the key; bit 7 filemark, 6 EOM, 5 ILI
constexpr uint8_t SENSE_KEY_MASK = 0x0f;
constexpr uint8_t SENSE_ILI = 0x20;     // incorrect length
constexpr size_t SENSE_INFORMATION = 3; // be32
constexpr size_t SENSE_ADDITIONAL_LENGTH = 7;
constexpr size_t SENSE_ASC = 12;
constexpr size_t SENSE_ASCQ = 13;

// Descriptor format.
constexpr size_t DESCRIPTOR_SENSE_KEY = 1; // bits 0-3
constexpr size_t DESCRIPTOR_SENSE_ASC = 2;
constexpr size_t DESCRIPTOR_SENSE_ASCQ = 3;

// What a block of sense data says.
struct SenseFields {
    bool descriptor = false; // response code 72h or 73h
    uint8_t key = 0;
    uint8_t asc = 0, ascq = 0;
};

// Reads fixed or descriptor sense by its response code; a field past the end of `sense`
// reads as 0 (so a block too short to hold a key gives key 0, NO SENSE).
SenseFields read_sense(Bytes sense);
