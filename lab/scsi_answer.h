// One command at a device and its answer, as the lab's devices and the controller's firmware
// both see it: the refusals they answer with (a sense key, code and qualifier of the kit's
// vocabulary, scsi_codes.h, which also has the operation codes they answer) and the
// fixed-format sense they build.
#pragma once

#include "bytes.h"
#include "scsi_codes.h"
#include "sense_data.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct DeviceCommand {
    Bytes cdb;               // CdbLength bytes; a byte past them reads as zero
    DataDirection direction; // the request's; none when DataTransferLength is 0
    uint32_t length;         // DataTransferLength asked
    uint8_t* data;           // DataBuffer: `length` bytes, never more
};

// The most sense bytes a device answers with (and a check fault may give).
constexpr size_t LAB_MAX_SENSE = 32;

// What the device answers: status, sense and the bytes it moved.
struct DeviceAnswer {
    uint8_t status = 0;
    uint8_t sense[LAB_MAX_SENSE] = {};
    size_t sense_length = 0;
    uint32_t moved = 0;
};

// A refusal's sense key, code and qualifier.
struct Sense {
    uint8_t key, asc, ascq;
};
constexpr Sense SENSE_NONE{SENSE_KEY_NO_SENSE, ASC_NO_ADDITIONAL_SENSE, 0};
// an empty position, or a device that is dead or offline: the selection timed out
constexpr Sense SENSE_NO_SELECTION{SENSE_KEY_NOT_READY, ASC_NO_SELECTION, 0};
constexpr Sense SENSE_WRITE_ERROR{SENSE_KEY_MEDIUM_ERROR, ASC_WRITE_ERROR, 0};
constexpr Sense SENSE_READ_ERROR{SENSE_KEY_MEDIUM_ERROR, ASC_UNRECOVERED_READ_ERROR, 0};
constexpr Sense SENSE_MISCOMPARE{SENSE_KEY_MISCOMPARE, ASC_MISCOMPARE_DURING_VERIFY, 0};
constexpr Sense SENSE_PARAMETER_LIST_LENGTH{SENSE_KEY_ILLEGAL_REQUEST,
                                            ASC_PARAMETER_LIST_LENGTH_ERROR, 0};
constexpr Sense SENSE_INVALID_OPCODE{SENSE_KEY_ILLEGAL_REQUEST, ASC_INVALID_COMMAND_OPERATION_CODE,
                                     0};
constexpr Sense SENSE_LBA_OUT_OF_RANGE{SENSE_KEY_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE, 0};
constexpr Sense SENSE_INVALID_FIELD_IN_CDB{SENSE_KEY_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0};
constexpr Sense SENSE_INVALID_FIELD_IN_PARAMETERS{SENSE_KEY_ILLEGAL_REQUEST,
                                                  ASC_INVALID_FIELD_IN_PARAMETER_LIST, 0};
constexpr Sense SENSE_COMMAND_SEQUENCE_ERROR{SENSE_KEY_ILLEGAL_REQUEST, ASC_COMMAND_SEQUENCE_ERROR,
                                             0};
// the lab could not answer a command its caller handed on (qusklab serve)
constexpr Sense SENSE_INTERNAL_TARGET_FAILURE{SENSE_KEY_HARDWARE_ERROR, ASC_INTERNAL_TARGET_FAILURE,
                                              0};
constexpr Sense SENSE_POWER_ON_OR_RESET{SENSE_KEY_UNIT_ATTENTION, ASC_POWER_ON_OR_RESET, 0};

// A command's refusal: the sense it answers with (CHECK CONDITION) and, for a record a write
// command sent, the reason. Not a failure of the lab (a LabError, lab_error.h): the command is
// answered. The store, reading the same records, gives the reason in its failure. An empty
// Refusal (sense key NO SENSE): accepted.
struct [[nodiscard]] Refusal {
    Sense sense = SENSE_NONE;
    std::string reason; // no line end; empty where the sense says it all
    explicit operator bool() const { return sense.key != SENSE_KEY_NO_SENSE; }
};

// Fixed-format sense data as the lab builds it: 32 bytes, response code 70h (F0h with
// VALID), additional length 24 (the layout in sense_data.h).
constexpr size_t FIXED_SENSE_BYTES = 32;
static_assert(FIXED_SENSE_BYTES <= LAB_MAX_SENSE);

// The fixed-format sense of `sense` into `out` (FIXED_SENSE_BYTES).
void fixed_sense(Sense sense, MutableBytes out);

// CHECK CONDITION with the fixed-format sense of `sense`; nothing moves.
void check_condition(DeviceAnswer& answer, Sense sense);
// The same with VALID and the information field (bytes 3-6) holding `information`.
void check_condition_at(DeviceAnswer& answer, Sense sense, uint32_t information);

// Data in: the smaller of `bytes` and the request's length is copied to its buffer.
void give_data(DeviceAnswer& answer, const DeviceCommand& command, Bytes bytes);

// Whether the request's data direction, when it has a data phase, is the command's own `own`;
// when it is not, the answer is INVALID FIELD IN CDB.
bool direction_ok(DeviceAnswer& answer, const DeviceCommand& command, DataDirection own);
