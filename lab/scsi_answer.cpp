// Fixed-format sense and the data phase of an answer.
#include "scsi_answer.h"

#include <algorithm>
#include <cstring>

void fixed_sense(Sense sense, MutableBytes out) {
    std::fill(out.begin(), out.end(), uint8_t(0));
    put_u8(out, SENSE_RESPONSE_CODE, SENSE_FIXED_CURRENT);
    put_u8(out, SENSE_KEY_BYTE, sense.key);
    // The additional length counts the bytes after byte 7, so 32 - 8 gives 24.
    put_u8(out, SENSE_ADDITIONAL_LENGTH, FIXED_SENSE_BYTES - 8);
    put_u8(out, SENSE_ASC, sense.asc);
    put_u8(out, SENSE_ASCQ, sense.ascq);
}

void check_condition(DeviceAnswer& answer, Sense sense) {
    answer.status = SCSI_CHECK_CONDITION;
    fixed_sense(sense, MutableBytes(answer.sense, FIXED_SENSE_BYTES));
    answer.sense_length = FIXED_SENSE_BYTES;
    // Drops any count set earlier; a caller reporting a partial transfer must set moved after this
    // call.
    answer.moved = 0;
}

void check_condition_at(DeviceAnswer& answer, Sense sense, uint32_t information) {
    check_condition(answer, sense);
    const MutableBytes s(answer.sense, FIXED_SENSE_BYTES);
    // Must follow check_condition, whose fill zeroes the whole sense buffer: 70h already stands
    // there, and OR with VALID makes it F0h.
    put_u8(s, SENSE_RESPONSE_CODE, get_u8(s, SENSE_RESPONSE_CODE) | SENSE_VALID);
    put_be32(s, SENSE_INFORMATION, information);
}

void give_data(DeviceAnswer& answer, const DeviceCommand& command, Bytes bytes) {
    const size_t moved = std::min<size_t>(bytes.size(), command.length);
    // With nothing to move, memcpy is skipped, as its pointers must be valid even for zero bytes.
    if (moved > 0) std::memcpy(command.data, bytes.data(), moved);
    answer.moved = uint32_t(moved);
}

// On false the answer is already complete, so the caller only has to return it.
bool direction_ok(DeviceAnswer& answer, const DeviceCommand& command, DataDirection own) {
    if (command.length == 0 || command.direction == own) return true;
    check_condition(answer, SENSE_INVALID_FIELD_IN_CDB);
    return false;
}
