// The words of SCSI the kit speaks, in one place: the operation codes, status bytes, sense
// keys and additional sense codes it sends, answers with or looks for, the peripheral device
// types of INQUIRY byte 0, and the direction of a command's data phase. Every room takes them
// from here.
//
// The status bytes are SCSI_GOOD and the like: libiscsi's own header, which the iSCSI
// backend includes, already names its status enumerators SCSI_STATUS_GOOD and so on.
#pragma once

#include <cstdint>

// Which way a command's data phase moves, seen from the initiator. The values are those qusk
// shows with -debug (0 none, 1 in, 2 out).
enum class DataDirection : uint8_t { none = 0, in = 1, out = 2 };

// Operation codes: what the kit sends of its own and the lab's devices answer.
constexpr uint8_t OP_TEST_UNIT_READY = 0x00;
constexpr uint8_t OP_REWIND = 0x01;
constexpr uint8_t OP_REQUEST_SENSE = 0x03;
constexpr uint8_t OP_READ_6 = 0x08;
constexpr uint8_t OP_WRITE_6 = 0x0A;
constexpr uint8_t OP_INQUIRY = 0x12;
constexpr uint8_t OP_MODE_SENSE_6 = 0x1A;
constexpr uint8_t OP_START_STOP_UNIT = 0x1B;
constexpr uint8_t OP_READ_CAPACITY_10 = 0x25;
constexpr uint8_t OP_READ_10 = 0x28;
constexpr uint8_t OP_WRITE_10 = 0x2A;
constexpr uint8_t OP_VERIFY_10 = 0x2F;
constexpr uint8_t OP_SYNCHRONIZE_CACHE_10 = 0x35;
constexpr uint8_t OP_WRITE_BUFFER = 0x3B;
constexpr uint8_t OP_READ_BUFFER = 0x3C;
constexpr uint8_t OP_SERVICE_ACTION_IN_16 = 0x9E;
constexpr uint8_t SA_READ_CAPACITY_16 = 0x10; // its service action (byte 1)
constexpr uint8_t OP_REPORT_LUNS = 0xA0;
// The RAID controller's two command forms: a vendor-unique command (its opcode in byte 2),
// and a command passed through to a device on one of its channels.
constexpr uint8_t OP_CONTROLLER_COMMAND = 0x20;
constexpr uint8_t OP_CONTROLLER_PASS_THROUGH = 0x21;

// INQUIRY byte 0: the peripheral qualifier (bits 5-7, 0 for a device that is connected) and
// the peripheral device type (bits 0-4).
constexpr unsigned PERIPHERAL_QUALIFIER_SHIFT = 5;
constexpr uint8_t PERIPHERAL_TYPE_MASK = 0x1f;
constexpr uint8_t PERIPHERAL_DISK = 0x00;
constexpr uint8_t PERIPHERAL_TAPE = 0x01;
constexpr uint8_t PERIPHERAL_PROCESSOR = 0x03;       // an enclosure processor (SAF-TE)
constexpr uint8_t PERIPHERAL_SIMPLIFIED_DISK = 0x0E; // simplified direct-access
constexpr uint8_t PERIPHERAL_ZONED_DISK = 0x14;      // host-managed zoned block

// Status bytes.
constexpr uint8_t SCSI_GOOD = 0x00;
constexpr uint8_t SCSI_CHECK_CONDITION = 0x02;
constexpr uint8_t SCSI_BUSY = 0x08;

// Sense keys.
constexpr uint8_t SENSE_KEY_NO_SENSE = 0x00;
constexpr uint8_t SENSE_KEY_NOT_READY = 0x02;
constexpr uint8_t SENSE_KEY_MEDIUM_ERROR = 0x03;
constexpr uint8_t SENSE_KEY_HARDWARE_ERROR = 0x04;
constexpr uint8_t SENSE_KEY_ILLEGAL_REQUEST = 0x05;
constexpr uint8_t SENSE_KEY_UNIT_ATTENTION = 0x06;
constexpr uint8_t SENSE_KEY_MISCOMPARE = 0x0E;

// Additional sense codes (the qualifier is 00h for each).
constexpr uint8_t ASC_NO_ADDITIONAL_SENSE = 0x00;
constexpr uint8_t ASC_NO_SELECTION = 0x05; // LOGICAL UNIT DOES NOT RESPOND TO SELECTION
constexpr uint8_t ASC_WRITE_ERROR = 0x0C;
constexpr uint8_t ASC_UNRECOVERED_READ_ERROR = 0x11;
constexpr uint8_t ASC_PARAMETER_LIST_LENGTH_ERROR = 0x1A;
constexpr uint8_t ASC_MISCOMPARE_DURING_VERIFY = 0x1D;
constexpr uint8_t ASC_INVALID_COMMAND_OPERATION_CODE = 0x20;
constexpr uint8_t ASC_LBA_OUT_OF_RANGE = 0x21;
constexpr uint8_t ASC_INVALID_FIELD_IN_CDB = 0x24;
constexpr uint8_t ASC_INVALID_FIELD_IN_PARAMETER_LIST = 0x26;
constexpr uint8_t ASC_POWER_ON_OR_RESET = 0x29; // power on, reset or I_T nexus loss
constexpr uint8_t ASC_COMMAND_SEQUENCE_ERROR = 0x2C;
constexpr uint8_t ASC_INTERNAL_TARGET_FAILURE = 0x44;

// The operation codes (SPC and SBC) whose data phase, when they have one, goes out to the
// device: the writes, the parameter lists sent (MODE SELECT, LOG SELECT, UNMAP, PERSISTENT
// RESERVE OUT, SEND DIAGNOSTIC, SECURITY PROTOCOL OUT), a VERIFY's or WRITE SAME's data,
// WRITE BUFFER and FORMAT UNIT's list. Any other command's data phase comes in.
constexpr uint8_t DATA_OUT_OPERATIONS[] = {
    0x04, 0x07, OP_WRITE_6, 0x15, 0x1D, OP_WRITE_10, 0x2E, OP_VERIFY_10, OP_WRITE_BUFFER,
    0x3F, 0x41, 0x42,       0x4C, 0x55, 0x5F,        0x89, 0x8A,         0x8E,
    0x8F, 0x93, 0xAA,       0xAE, 0xAF, 0xB5};

constexpr bool data_out_operation(uint8_t operation) {
    for (uint8_t op : DATA_OUT_OPERATIONS)
        if (op == operation) return true;
    return false;
}
