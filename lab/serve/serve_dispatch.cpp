// qusklab serve's commands, handed to the lab's session as pass-through requests.
#include "serve/serve_dispatch.h"

#include "controller/firmware.h"
#include "pass_through.h"
#include "scsi_records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Turns the lab's devices into units, and the commands of a unit's ring into SCSI pass-through
// requests on the lab's session. served_units lists the units without handle or size;
// open_served_units then fills these in place, and served_unit_command relies on the handle. Both
// of the latter go through send, which builds the record, makes the session's call and leaves
// status, sense and byte count in that record. A unit's name doubles as its address:
// served_unit_name writes it and parse_served_unit_name reads it back.
constexpr uint32_t SERVE_TIMEOUT_SECONDS = 60;
constexpr uint8_t READ_CAPACITY_BYTES = 8;

// The request of `cdb` at the unit, its data phase `data`; false with the error number.
bool send(LabSession& session, const ServedUnit& unit, Bytes cdb, DataDirection direction,
          MutableBytes data, ScsiPassThroughDirectWithBuffer* record, int* error) {
    PassThroughRequest fields;
    fields.bus = uint8_t(unit.address.bus);
    fields.target = uint8_t(unit.address.target);
    fields.lun = uint8_t(unit.address.lun);
    fields.cdb = cdb;
    fields.cdb_length = uint8_t(cdb.size());
    // A command without a buffer is sent as having no data phase, whatever direction the caller
    // worked out from its CDB.
    fields.direction = data.empty() ? DataDirection::none : direction;
    fields.data = data.empty() ? nullptr : data.data();
    fields.length = uint32_t(data.size());
    fields.timeout_seconds = SERVE_TIMEOUT_SECONDS;
    fields.sense_length = sizeof record->ucSenseBuf;
    *record = ScsiPassThroughDirectWithBuffer{};
    record->sptd = build_pass_through(fields);
    uint32_t returned = 0;
    // The one record is both input and output, so the answer overwrites the request. True means
    // only that the request was carried out: a device's refusal is in ScsiStatus, which the caller
    // has to look at.
    return session.control(unit.handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, record, sizeof *record,
                           record, sizeof *record, &returned, error);
}

} // namespace

std::string served_unit_name(const DeviceAddress& a) {
    return lab_format("%s%u-%u-%u-%u", SERVE_PREFIX, a.adapter, a.bus, a.target, a.lun);
}

bool parse_served_unit_name(const std::string& name, DeviceAddress* address) {
    unsigned a = 0, b = 0, t = 0, l = 0;
    int end = 0;
    const std::string prefix = SERVE_PREFIX;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    // %n gives the characters read, so text after the fourth number is caught: "qusklab-0-1-2-3"
    // leaves 7 after the prefix, and end is 7.
    if (std::sscanf(name.c_str() + prefix.size(), "%u-%u-%u-%u%n", &a, &b, &t, &l, &end) != 4 ||
        size_t(end) != name.size() - prefix.size())
        return false;
    // sscanf would also take "qusklab-0-01-2-3" as 0, 1, 2, 3; writing the name again gives
    // "qusklab-0-1-2-3", which differs, so it is refused. Each address thus has one name.
    if (served_unit_name({a, b, t, l}) != name) return false; // no signs, zeros or spaces
    *address = {a, b, t, l};
    return true;
}

std::vector<ServedUnit> served_units(const Lab& lab) {
    std::vector<ServedUnit> units;
    for (const Adapter& adapter : lab.adapters)
        for (const Device& d : adapter.devices) {
            ServedUnit unit;
            unit.address = d.address();
            unit.system_drive = d.type == DeviceType::sysdrive;
            unit.tape = d.type == DeviceType::tape;
            unit.name = served_unit_name(unit.address);
            units.push_back(unit);
        }
    return units;
}

LabError open_served_units(LabSession& session, std::vector<ServedUnit>& units) {
    // By reference, as the handle and size must land in the caller's units. Units of one adapter
    // each open it for themselves.
    for (ServedUnit& unit : units) {
        int error = 0;
        const std::string path = lab_format("\\\\.\\SCSI%u:", unit.address.adapter);
        if (!session.open(path.c_str(), &unit.handle, &error))
            return lab_failure(error, lab_format("qusklab: cannot open the lab's adapter (%s): %s",
                                                 path.c_str(), std::strerror(error)));
        // A tape keeps the size 0 but has its handle by now, so its commands can be sent.
        if (unit.tape) continue;
        const uint8_t cdb[10] = {OP_READ_CAPACITY_10};
        uint8_t capacity[READ_CAPACITY_BYTES] = {};
        ScsiPassThroughDirectWithBuffer record;
        if (!send(session, unit, Bytes(cdb), DataDirection::in, MutableBytes(capacity), &record,
                  &error))
            return lab_failure(error, lab_format("qusklab: the lab's device %u:%u:%u:%u does not "
                                                 "answer READ CAPACITY: %s",
                                                 unit.address.adapter, unit.address.bus,
                                                 unit.address.target, unit.address.lun,
                                                 std::strerror(error)));
        // A good status with fewer than 8 bytes is refused too, since the missing part of the
        // buffer would be read as zeros.
        if (record.sptd.ScsiStatus != SCSI_GOOD ||
            record.sptd.DataTransferLength != READ_CAPACITY_BYTES)
            return lab_failure(EIO, lab_format("qusklab: the lab's device %u:%u:%u:%u does not "
                                               "answer READ CAPACITY with its size",
                                               unit.address.adapter, unit.address.bus,
                                               unit.address.target, unit.address.lun));
        const Bytes answer(capacity);
        // The answer holds the last block's number, then the block length: 65535 and 512 give
        // 65536 * 512 = 33554432 bytes. Widening before the addition keeps a last block of
        // 0xFFFFFFFF from wrapping to 0.
        unit.bytes = (uint64_t(get_be32(answer, 0)) + 1) * get_be32(answer, 4);
    }
    return {};
}

DataDirection served_unit_command(LabSession& session, const ServedUnit& unit,
                                  const RingCommand& command, DeviceAnswer* answer) {
    // For a disk or tape, an operation that data_out_operation does not list is sent as data-in.
    const DataDirection direction =
        unit.system_drive
            ? drive_command_direction(command.cdb)
            : (data_out_operation(uint8_t(get_u8(command.cdb, 0))) ? DataDirection::out
                                                                   : DataDirection::in);
    ScsiPassThroughDirectWithBuffer record;
    int error = 0;
    if (!send(session, unit, command.cdb, direction, command.data, &record, &error)) {
        check_condition(*answer, SENSE_INTERNAL_TARGET_FAILURE);
        return DataDirection::none;
    }
    answer->status = record.sptd.ScsiStatus;
    // The reported sense length is cut to the room in `answer`, which bounds the copy below.
    answer->sense_length = std::min<size_t>(record.sptd.SenseInfoLength, sizeof answer->sense);
    std::memcpy(answer->sense, record.ucSenseBuf, answer->sense_length);
    answer->moved = record.sptd.DataTransferLength;
    // The caller learns the direction actually sent, so none when the command had no buffer.
    return command.data.empty() ? DataDirection::none : direction;
}
