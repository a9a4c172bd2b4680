// The SAF-TE enclosure processor behind the lab's RAID controller: INQUIRY with the SAF-TE
// identification, the READ BUFFER buffers of its fans, power supplies, device slots and
// temperature sensor, and the WRITE BUFFER commands that change them.
#include "controller/enclosure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t BUFFER_MODE_VENDOR = 0x01; // the SAF-TE commands' mode

// INQUIRY: standard data of a processor device, with "SAF-TE" and the interface's version
// in the vendor-specific bytes.
constexpr size_t INQUIRY_BYTES = 64;
constexpr size_t INQ_VENDOR = 8, INQ_PRODUCT = 16, INQ_REVISION = 32;
constexpr size_t INQ_SAFTE = 44;         // "SAF-TE"
constexpr size_t INQ_SAFTE_VERSION = 50; // "1.00"

// READ BUFFER buffer IDs.
constexpr unsigned BUFFER_CONFIGURATION = 0x00;
constexpr unsigned BUFFER_STATUS = 0x01;
constexpr unsigned BUFFER_USAGE = 0x02;
constexpr unsigned BUFFER_INSERTIONS = 0x03;
constexpr unsigned BUFFER_SLOT_STATUS = 0x04;
constexpr unsigned BUFFER_GLOBAL_FLAGS = 0x05;

// The enclosure configuration buffer (64 bytes).
constexpr size_t CONFIGURATION_BYTES = 64;
constexpr size_t CFG_FANS = 0, CFG_POWER_SUPPLIES = 1, CFG_SLOTS = 2, CFG_DOOR_LOCK = 3,
                 CFG_TEMPERATURE_SENSORS = 4, CFG_AUDIBLE_ALARM = 5, CFG_THERMOSTATS = 6;

// The enclosure status buffer: a byte per fan, per power supply and per slot (its SCSI ID),
// the door lock, the speaker, a byte per temperature sensor, and two bytes of
// out-of-range flags.
constexpr size_t ST_FANS = 0;
constexpr size_t ST_POWER_SUPPLIES = ST_FANS + ENCLOSURE_FANS;
constexpr size_t ST_SLOT_IDS = ST_POWER_SUPPLIES + ENCLOSURE_POWER_SUPPLIES;
constexpr size_t ST_DOOR_LOCK = ST_SLOT_IDS + ENCLOSURE_SLOTS;
constexpr size_t ST_SPEAKER = ST_DOOR_LOCK + 1;
constexpr size_t ST_TEMPERATURES = ST_SPEAKER + 1;
constexpr size_t ST_TEMPERATURE_FLAGS = ST_TEMPERATURES + ENCLOSURE_TEMPERATURE_SENSORS;
constexpr size_t STATUS_BYTES = ST_TEMPERATURE_FLAGS + 2;
constexpr uint8_t FAN_OPERATIONAL = 0x00;
constexpr uint8_t POWER_ON = 0x00, POWER_OFF = 0x01;
constexpr uint8_t DOOR_LOCK_UNKNOWN = 0x80; // the enclosure has no door lock
constexpr uint8_t SPEAKER_OFF = 0x00, SPEAKER_ON = 0x01;
constexpr uint8_t TEMPERATURE = 0x5A; // 80 degrees Fahrenheit, kept with an offset of 10

// The usage statistics (16 bytes): power-on minutes and power cycles, big-endian.
constexpr size_t USAGE_BYTES = 16;
constexpr uint32_t POWER_CYCLES = 1;

// The device insertions: 2 bytes per slot, big-endian. The slot status: 4 bytes per slot,
// bytes 0-2 as the host last wrote them, byte 3 the enclosure's: bit 0 a device is in the
// slot, bit 1 ready for insertion or removal, bit 2 identify.
constexpr size_t INSERTION_BYTES = 2;
constexpr size_t SLOT_STATUS_BYTES = 4;
constexpr uint8_t SLOT_INSERTED = 0x01;
constexpr uint8_t SLOT_OPERATION_BITS = 0x06; // ready for insertion or removal, identify

// The global flags: 16 bytes, the first two as the host last sent them.
constexpr size_t GLOBAL_FLAGS_BYTES = 16;
constexpr uint8_t FLAG_ALARM = 0x01; // first byte, bit 0: the audible alarm sounds

// WRITE BUFFER: the command code in data byte 0.
constexpr unsigned WRITE_SLOT_STATUS = 0x10;      // 3 bytes per slot
constexpr unsigned SET_SCSI_ID = 0x11;            // slot, ID
constexpr unsigned PERFORM_SLOT_OPERATION = 0x12; // slot, operation bits
constexpr unsigned SET_FAN_SPEED = 0x13;          // fan, speed
constexpr unsigned ACTIVATE_POWER_SUPPLY = 0x14;  // power supply, 01h on / 00h off
constexpr unsigned SEND_GLOBAL_FLAGS = 0x15;      // two flag bytes
constexpr size_t WRITE_BUFFER_MAX = 64;
constexpr size_t WRITTEN_SLOT_BYTES = 3;

// The enclosure's state (the .saf file, ENCLOSURE_STATE_BYTES).
constexpr size_t STATE_SLOT_FLAGS = 0; // 3 bytes per slot
constexpr size_t STATE_SLOT_IDS = 18;  // a byte per slot
constexpr size_t STATE_SLOT_OPERATION = 24;
constexpr size_t STATE_FAN_SPEED = 30;    // a byte per fan
constexpr size_t STATE_POWER = 32;        // a byte per power supply: 00h on, 01h off
constexpr size_t STATE_GLOBAL_FLAGS = 34; // two bytes
static_assert(STATE_SLOT_IDS == STATE_SLOT_FLAGS + WRITTEN_SLOT_BYTES * ENCLOSURE_SLOTS);
static_assert(STATE_GLOBAL_FLAGS + 2 <= ENCLOSURE_STATE_BYTES);

struct Enclosure {
    LabContext& ctx;
    const ControllerModel& model;
    unsigned channel, target;
    const std::string& file;
    EnclosureState& state;
    DeviceState& device;
    const DeviceCommand& command;
    DeviceAnswer& answer;
};

bool direction_ok(Enclosure& e, DataDirection own) {
    return direction_ok(e.answer, e.command, own);
}

// The state at the enclosure's first command: its file, or a new enclosure's.
void load_state(Enclosure& e) {
    if (e.state.loaded) return;
    e.state = default_enclosure_state();
    std::vector<uint8_t> bytes;
    bool more = false;
    if (LabError failure = e.ctx.dir.read_file(e.file, ENCLOSURE_STATE_BYTES, &bytes, &more)) {
        if (failure.error != ENOENT)
            e.ctx.notes.add(failure.message + " (the enclosure starts anew)");
        return;
    }
    if (more || bytes.size() != ENCLOSURE_STATE_BYTES) {
        e.ctx.notes.add(lab_format("qusk lab: %s is not %zu bytes long (the enclosure starts anew)",
                                   e.ctx.dir.path(e.file).c_str(), ENCLOSURE_STATE_BYTES));
        return;
    }
    std::copy(bytes.begin(), bytes.end(), e.state.bytes.begin());
}

// Writes the state through, whole (disks/ made when it is missing).
bool save_state(const Enclosure& e) {
    if (LabError failure = e.ctx.dir.write_file(e.file, e.state.bytes, e.ctx.durable)) {
        e.ctx.notes.add(failure.message);
        return false;
    }
    return true;
}

void put_text(MutableBytes out, size_t offset, const std::string& text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        put_u8(out, offset + i, i < text.size() ? uint8_t(text[i]) : uint8_t(' '));
}

void inquiry(Enclosure& e) {
    const Bytes cdb = e.command.cdb;
    if ((get_u8(cdb, 1) & 0x03) != 0 || get_u8(cdb, 2) != 0)
        return check_condition(e.answer, SENSE_INVALID_FIELD_IN_CDB);
    if (!direction_ok(e, DataDirection::in)) return;
    const PhysicalDevice& p = e.model.devices[e.channel][e.target];
    uint8_t data[INQUIRY_BYTES] = {};
    put_u8(data, 0, PERIPHERAL_PROCESSOR);
    put_u8(data, 2, 0x02);              // SCSI-2
    put_u8(data, 3, 0x02);              // response data format 2
    put_u8(data, 4, INQUIRY_BYTES - 5); // additional length
    put_text(data, INQ_VENDOR, p.vendor, 8);
    put_text(data, INQ_PRODUCT, p.product, 16);
    put_text(data, INQ_REVISION, p.revision, 4);
    put_text(data, INQ_SAFTE, "SAF-TE", 6);
    put_text(data, INQ_SAFTE_VERSION, "1.00", 4);
    const size_t allocation = get_be16(cdb, 3);
    give_data(e.answer, e.command, Bytes(data, std::min(allocation, sizeof data)));
}

void request_sense(Enclosure& e) {
    if ((get_u8(e.command.cdb, 1) & 0x01) != 0)
        return check_condition(e.answer, SENSE_INVALID_FIELD_IN_CDB);
    if (!direction_ok(e, DataDirection::in)) return;
    uint8_t data[LAB_MAX_SENSE];
    size_t n = FIXED_SENSE_BYTES;
    fixed_sense(SENSE_NONE, MutableBytes(data, n));
    if (e.device.sense_length > 0) {
        n = e.device.sense_length;
        std::memcpy(data, e.device.sense, n);
    }
    e.device.sense_length = 0;
    const size_t allocation = get_u8(e.command.cdb, 4);
    give_data(e.answer, e.command, Bytes(data, std::min(allocation, n)));
}

// Whether the model has a device in the slot: the slots hold the targets of the
// enclosure's channel whose SCSI IDs they show.
bool slot_filled(const Enclosure& e, unsigned slot) {
    const unsigned id = e.state.bytes[STATE_SLOT_IDS + slot];
    const PhysicalDevice* p = model_device(e.model, e.channel, id);
    return p != nullptr && p->present && id != e.target;
}

void read_buffer(Enclosure& e) {
    const Bytes cdb = e.command.cdb;
    const unsigned mode = get_u8(cdb, 1) & 0x1F;
    const unsigned id = get_u8(cdb, 2);
    const uint32_t offset = get_u8(cdb, 3) << 16 | get_be16(cdb, 4);
    const uint32_t allocation = get_u8(cdb, 6) << 16 | get_be16(cdb, 7);
    if (mode != BUFFER_MODE_VENDOR || offset != 0 || id > BUFFER_GLOBAL_FLAGS)
        return check_condition(e.answer, SENSE_INVALID_FIELD_IN_CDB);
    if (!direction_ok(e, DataDirection::in)) return;
    const auto& s = e.state.bytes;
    uint8_t data[CONFIGURATION_BYTES] = {};
    size_t size = 0;
    switch (id) {
    case BUFFER_CONFIGURATION:
        put_u8(data, CFG_FANS, ENCLOSURE_FANS);
        put_u8(data, CFG_POWER_SUPPLIES, ENCLOSURE_POWER_SUPPLIES);
        put_u8(data, CFG_SLOTS, ENCLOSURE_SLOTS);
        put_u8(data, CFG_DOOR_LOCK, 0);
        put_u8(data, CFG_TEMPERATURE_SENSORS, ENCLOSURE_TEMPERATURE_SENSORS);
        put_u8(data, CFG_AUDIBLE_ALARM, 1);
        put_u8(data, CFG_THERMOSTATS, 0);
        size = CONFIGURATION_BYTES;
        break;
    case BUFFER_STATUS:
        for (unsigned i = 0; i < ENCLOSURE_FANS; ++i) put_u8(data, ST_FANS + i, FAN_OPERATIONAL);
        for (unsigned i = 0; i < ENCLOSURE_POWER_SUPPLIES; ++i)
            put_u8(data, ST_POWER_SUPPLIES + i, s[STATE_POWER + i]);
        for (unsigned i = 0; i < ENCLOSURE_SLOTS; ++i)
            put_u8(data, ST_SLOT_IDS + i, s[STATE_SLOT_IDS + i]);
        put_u8(data, ST_DOOR_LOCK, DOOR_LOCK_UNKNOWN);
        put_u8(data, ST_SPEAKER, (s[STATE_GLOBAL_FLAGS] & FLAG_ALARM) ? SPEAKER_ON : SPEAKER_OFF);
        for (unsigned i = 0; i < ENCLOSURE_TEMPERATURE_SENSORS; ++i)
            put_u8(data, ST_TEMPERATURES + i, TEMPERATURE);
        size = STATUS_BYTES;
        break;
    case BUFFER_USAGE:
        put_be32(data, 4, POWER_CYCLES);
        size = USAGE_BYTES;
        break;
    case BUFFER_INSERTIONS:
        for (unsigned i = 0; i < ENCLOSURE_SLOTS; ++i)
            put_be16(data, INSERTION_BYTES * i, slot_filled(e, i) ? 1 : 0);
        size = INSERTION_BYTES * ENCLOSURE_SLOTS;
        break;
    case BUFFER_SLOT_STATUS:
        for (unsigned i = 0; i < ENCLOSURE_SLOTS; ++i) {
            const size_t at = SLOT_STATUS_BYTES * i;
            for (size_t b = 0; b < WRITTEN_SLOT_BYTES; ++b)
                put_u8(data, at + b, s[STATE_SLOT_FLAGS + WRITTEN_SLOT_BYTES * i + b]);
            put_u8(data, at + 3,
                   (slot_filled(e, i) ? SLOT_INSERTED : 0) |
                       (s[STATE_SLOT_OPERATION + i] & SLOT_OPERATION_BITS));
        }
        size = SLOT_STATUS_BYTES * ENCLOSURE_SLOTS;
        break;
    default: // BUFFER_GLOBAL_FLAGS
        put_u8(data, 0, s[STATE_GLOBAL_FLAGS]);
        put_u8(data, 1, s[STATE_GLOBAL_FLAGS + 1]);
        size = GLOBAL_FLAGS_BYTES;
        break;
    }
    give_data(e.answer, e.command, Bytes(data, std::min<size_t>(allocation, size)));
}

void write_buffer(Enclosure& e) {
    const Bytes cdb = e.command.cdb;
    const unsigned mode = get_u8(cdb, 1) & 0x1F;
    const unsigned id = get_u8(cdb, 2);
    const uint32_t offset = get_u8(cdb, 3) << 16 | get_be16(cdb, 4);
    const uint32_t length = get_u8(cdb, 6) << 16 | get_be16(cdb, 7);
    if (mode != BUFFER_MODE_VENDOR || id != 0 || offset != 0 || length > WRITE_BUFFER_MAX)
        return check_condition(e.answer, SENSE_INVALID_FIELD_IN_CDB);
    if (!direction_ok(e, DataDirection::out)) return;
    if (e.command.length < length) return check_condition(e.answer, SENSE_INVALID_FIELD_IN_CDB);
    if (length == 0) return; // no command: nothing to do
    const Bytes p(e.command.data, length);
    const unsigned code = get_u8(p, 0);
    size_t needed = 3;
    if (code == WRITE_SLOT_STATUS) needed = 1 + WRITTEN_SLOT_BYTES * ENCLOSURE_SLOTS;
    if (code < WRITE_SLOT_STATUS || code > SEND_GLOBAL_FLAGS)
        return check_condition(e.answer, SENSE_INVALID_FIELD_IN_PARAMETERS);
    if (length < needed) return check_condition(e.answer, SENSE_PARAMETER_LIST_LENGTH);
    const unsigned which = get_u8(p, 1), value = get_u8(p, 2);
    EnclosureState before = e.state;
    auto& s = e.state.bytes;
    bool ok = true;
    switch (code) {
    case WRITE_SLOT_STATUS:
        for (size_t i = 0; i < WRITTEN_SLOT_BYTES * ENCLOSURE_SLOTS; ++i)
            s[STATE_SLOT_FLAGS + i] = uint8_t(get_u8(p, 1 + i));
        break;
    case SET_SCSI_ID:
        ok = which < ENCLOSURE_SLOTS && value <= 0x0F;
        if (ok) s[STATE_SLOT_IDS + which] = uint8_t(value);
        break;
    case PERFORM_SLOT_OPERATION:
        ok = which < ENCLOSURE_SLOTS;
        if (ok) s[STATE_SLOT_OPERATION + which] = uint8_t(value);
        break;
    case SET_FAN_SPEED:
        ok = which < ENCLOSURE_FANS;
        if (ok) s[STATE_FAN_SPEED + which] = uint8_t(value);
        break;
    case ACTIVATE_POWER_SUPPLY:
        ok = which < ENCLOSURE_POWER_SUPPLIES && value <= 1;
        if (ok) s[STATE_POWER + which] = value == 1 ? POWER_ON : POWER_OFF;
        break;
    default: // SEND_GLOBAL_FLAGS
        s[STATE_GLOBAL_FLAGS] = uint8_t(which);
        s[STATE_GLOBAL_FLAGS + 1] = uint8_t(value);
        break;
    }
    if (!ok) return check_condition(e.answer, SENSE_INVALID_FIELD_IN_PARAMETERS);
    if (!save_state(e)) {
        e.state = before;
        return check_condition(e.answer, SENSE_WRITE_ERROR);
    }
    e.answer.moved = length;
}

} // namespace

EnclosureState default_enclosure_state() {
    EnclosureState s;
    s.loaded = true;
    for (unsigned i = 0; i < ENCLOSURE_SLOTS; ++i) s.bytes[STATE_SLOT_IDS + i] = uint8_t(i);
    for (unsigned i = 0; i < ENCLOSURE_POWER_SUPPLIES; ++i) s.bytes[STATE_POWER + i] = POWER_ON;
    return s;
}

void enclosure_command(LabContext& ctx, const ControllerModel& model, unsigned channel,
                       unsigned target, const std::string& file, EnclosureState& state,
                       DeviceState& device, const DeviceCommand& command, DeviceAnswer* answer) {
    Enclosure e{ctx, model, channel, target, file, state, device, command, *answer};
    load_state(e);
    switch (get_u8(command.cdb, 0)) {
    case OP_TEST_UNIT_READY:
        break;
    case OP_REQUEST_SENSE:
        request_sense(e);
        break;
    case OP_INQUIRY:
        inquiry(e);
        break;
    case OP_READ_BUFFER:
        read_buffer(e);
        break;
    case OP_WRITE_BUFFER:
        write_buffer(e);
        break;
    default:
        check_condition(*answer, SENSE_INVALID_OPCODE);
        break;
    }
    keep_sense(device, *answer);
}
