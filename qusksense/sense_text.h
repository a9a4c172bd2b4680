// One sense record: decoded once into its fields, each named by sg3-utils' library
// (libsgutils2): the format, the sense key, the additional sense code and qualifier, and when
// the record holds them, the information field, the FILEMARK, EOM and ILI bits, the
// command-specific information and the sense-key specific field; then written as text, or as
// a JSON object (sense_json.h), from the same fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What the sense-key specific field's three bytes mean, by the sense key.
enum class SksKind {
    Raw,                  // no meaning the kit names: the bytes alone
    FieldPointerCdb,      // ILLEGAL REQUEST: a byte (and bit) of the CDB
    FieldPointerData,     // ILLEGAL REQUEST: a byte (and bit) of the parameter data
    Progress,             // NO SENSE, NOT READY: progress indication, in 65536ths
    RetryCount,           // RECOVERED, MEDIUM, HARDWARE ERROR: actual retry count
    SegmentDescriptor,    // COPY ABORTED: a byte (and bit) of a segment descriptor
    SegmentParameterList, // COPY ABORTED: a byte (and bit) of the parameter list
    Overflow,             // UNIT ATTENTION: whether the condition queue overflowed
};

struct SenseKeySpecific {
    SksKind kind = SksKind::Raw;
    uint8_t bytes[3] = {};
    bool has_position = false;
    unsigned byte = 0;
    bool has_bit = false;
    unsigned bit = 0;
    unsigned progress = 0;
    unsigned retry_count = 0;
    bool overflow = false;
};

struct DecodedSense {
    std::vector<uint8_t> bytes; // the record, at most SENSE_MOST bytes
    unsigned response_code = 0; // byte 0
    bool sense = false;         // fixed or descriptor sense data
    bool vendor_specific = false;
    bool descriptor = false, deferred = false, valid = false;
    bool has_additional_length = false;
    unsigned additional_length = 0;
    size_t due = 0; // 8 + the additional length
    bool has_key = false;
    unsigned sense_key = 0;
    std::string sense_key_str; // the library's name of it
    bool has_asc = false;
    unsigned asc = 0, ascq = 0;
    std::string asc_ascq_str; // the library's text of them
    bool has_information = false;
    uint64_t information = 0;
    bool has_flags = false;
    bool filemark = false, eom = false, ili = false;
    bool has_command_specific = false;
    uint64_t command_specific = 0;
    bool has_key_specific = false;
    SenseKeySpecific key_specific;
    std::string library_text; // with `library`: sg_get_sense_str's description
};

// The fields of a record of `length` bytes (cut to SENSE_MOST); `library` adds the library's
// own description of it (sg_get_sense_str).
DecodedSense decode_record(const uint8_t* bytes, size_t length, bool library);

// Prints record `number` (counted from 1): its fields as text, the library's description too
// with `library`.
void print_record(FILE* out, size_t number, const DecodedSense& fields, bool library);
void print_record(FILE* out, size_t number, const uint8_t* bytes, size_t length, bool library);
