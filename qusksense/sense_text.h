// The text of one sense record: its length, its bytes, then its fields, each named by
// sg3-utils' library (libsgutils2): the format, the sense key, the additional sense code and
// qualifier, and when the record holds them, the information field, the FILEMARK, EOM and ILI
// bits, the command-specific information and the sense-key specific field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Prints record `number` (counted from 1) of `length` bytes, at most SENSE_MOST. `library`
// adds the library's own description of the record (sg_get_sense_str).
void print_record(FILE* out, size_t number, const uint8_t* bytes, size_t length, bool library);
