// quskmon's reading of one RAID controller through the device layer.
#include "controller.h"

#include "bytes.h"
#include "device_answers.h"
#include "device_layer.h"
#include "device_text.h"
#include "pass_through.h"
#include "records.h"
#include "scsi_codes.h"
#include "scsi_records.h"
#include "sense_data.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Opens an adapter, picks the first direct-access device in its inquiry data and sends it a fixed
// series of reads that fill one ControllerHealth. vendor_read and enclosure_read each build a
// 10-byte CDB and go through send, which holds the retry and the wording of command failures;
// vendor_read insists on a full record, enclosure_read accepts a short one. The first failed
// controller read stops the series and the lists are emptied, while a failed enclosure only adds a
// note. Enclosures come last because they are found among the devices that the earlier reads
// filled in.
constexpr uint32_t INQUIRY_DATA_SIZE = 65536;
constexpr uint32_t TIME_OUT_SECONDS = 30;
constexpr unsigned ENCLOSURE_TYPE = 0x03;

// The vendor-unique reads, with the names, opcodes and lengths of qusk's catalogue.
struct Read {
    const char* name;
    uint8_t opcode;
    uint8_t variant; // byte 3
    // Sent in two CDB bytes, so it must not exceed 65535; it is also the exact size vendor_read
    // demands of the answer.
    uint32_t length;
};
constexpr Read ENQ = {"enq", 0x05, 0, ENQ_SIZE};
constexpr Read RDFULL6 = {"rdfull6", 0x61, 1, FULL_CONFIG_6_SIZE};
constexpr Read EGETERRS6 = {"egeterrs6", 0x63, 1, ERRORS_6_SIZE};
constexpr Read RBSTAT = {"rbstat", 0x0C, 0, OPERATION_SIZE};
constexpr Read CHKSTAT = {"chkstat", 0x24, 0, OPERATION_SIZE};

// A command's end: answered GOOD with `moved` bytes, or why not.
struct Answer {
    bool good = false;
    uint32_t moved = 0;
    // Meaningful only when `good` is false: a success on the second pass still carries the first
    // pass's unit attention text.
    std::string why;
};

std::string system_text(int error) {
    char text[256];
    int failure = 0;
    if (!system_message(error, text, sizeof text, &failure))
        std::snprintf(text, sizeof text, "error %d", error);
    return text;
}

// Sends the 10-byte `cdb` to the device at `device`, reading at most `length` bytes into
// `data`. One unit attention is taken and the command sent again.
Answer send(DeviceHandle handle, const ListedDevice& device, const uint8_t (&cdb)[10],
            uint8_t* data, uint32_t length) {
    Answer answer;
    // Two passes at most. A second unit attention leaves the loop and is returned as the failure,
    // so a device that keeps raising them cannot hold the caller here.
    for (int pass = 0; pass < 2; ++pass) {
        // Built afresh for each pass, because the call below uses the same block for input and
        // output and the first answer has overwritten it.
        ScsiPassThroughDirectWithBuffer request{};
        ScsiPassThroughDirect& r = request.sptd;
        r = build_pass_through({.bus = uint8_t(device.address.bus),
                                .target = uint8_t(device.address.target),
                                .lun = uint8_t(device.address.lun),
                                .cdb = Bytes(cdb, sizeof cdb),
                                .cdb_length = sizeof cdb,
                                .direction = DataDirection::in,
                                .data = data,
                                .length = length,
                                .timeout_seconds = TIME_OUT_SECONDS,
                                .sense_length = sizeof request.ucSenseBuf});
        uint32_t returned = 0;
        // A call that fails here brought back no SCSI status to judge, so the system's error is
        // the reason and nothing is sent again.
        if (!device_control(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request,
                            &request, sizeof request, &returned)) {
            answer.why = system_text(last_error());
            return answer;
        }
        if (r.ScsiStatus == SCSI_GOOD) {
            answer.good = true;
            // Capped at `length`, so callers can take it as an extent within their buffer.
            answer.moved = std::min(r.DataTransferLength, length);
            return answer;
        }
        // The reported sense length is capped too, so that read_sense stays within the sense
        // buffer.
        const size_t sense_length = std::min<size_t>(r.SenseInfoLength, sizeof request.ucSenseBuf);
        const SenseFields sense = read_sense(Bytes(request.ucSenseBuf, sense_length));
        char text[96];
        if (r.ScsiStatus == SCSI_CHECK_CONDITION)
            std::snprintf(text, sizeof text,
                          "status %02Xh, sense key %Xh, additional sense %02Xh/%02Xh",
                          unsigned(r.ScsiStatus), unsigned(sense.key), unsigned(sense.asc),
                          unsigned(sense.ascq));
        else
            std::snprintf(text, sizeof text, "status %02Xh", unsigned(r.ScsiStatus));
        answer.why = text;
        // Only a unit attention goes round again; another status or sense key is final at once.
        if (r.ScsiStatus != SCSI_CHECK_CONDITION || sense.key != SENSE_KEY_UNIT_ATTENTION)
            return answer;
    }
    return answer;
}

// A vendor-unique read: CDB 20h, the opcode in byte 2, the variant in byte 3, the length in
// bytes 7 and 8. Good only with the whole record.
Answer vendor_read(DeviceHandle handle, const ListedDevice& device, const Read& read,
                   std::vector<uint8_t>* record) {
    record->assign(read.length, 0);
    // The length goes high byte first: 0120h would be sent as 01h in byte 7 and 20h in byte 8.
    const uint8_t cdb[10] = {
        OP_CONTROLLER_COMMAND, 0, read.opcode, read.variant, 0, 0, 0, uint8_t(read.length >> 8),
        uint8_t(read.length),  0};
    Answer answer = send(handle, device, cdb, record->data(), read.length);
    // A GOOD status with a short transfer becomes a failure, so that read_records never decodes a
    // record whose tail is just the zeros assigned above.
    if (answer.good && answer.moved != read.length) {
        answer.good = false;
        answer.why = "it returned " + std::to_string(answer.moved) + " of " +
                     std::to_string(read.length) + " bytes";
    }
    if (!answer.good) answer.why = std::string(read.name) + ": " + answer.why;
    return answer;
}

// READ BUFFER (mode 01h, SAF-TE's) of buffer `id` of the enclosure, passed through the
// controller (21h): byte 1 the mode, byte 2 the operation code, byte 3 channel and target,
// byte 4 the buffer, bytes 7 and 8 the length.
Answer enclosure_read(DeviceHandle handle, const ListedDevice& device, const DeviceHealth& e,
                      uint8_t id, std::vector<uint8_t>* buffer, uint32_t length) {
    buffer->assign(length, 0);
    // Byte 3 holds the channel in its high four bits and the target in its low four, so each must
    // be below 16: channel 1, target 6 gives 16h.
    const uint8_t cdb[10] = {OP_CONTROLLER_PASS_THROUGH,
                             0x01,
                             OP_READ_BUFFER,
                             uint8_t(e.channel << 4 | e.target),
                             id,
                             0,
                             0,
                             uint8_t(length >> 8),
                             uint8_t(length),
                             0};
    Answer answer = send(handle, device, cdb, buffer->data(), length);
    // Trimmed to what arrived, so the vector's size tells the decoder how much is real; after a
    // failure it is empty.
    buffer->resize(answer.good ? answer.moved : 0);
    return answer;
}

// A string of the INQUIRY data as the kit shows it, without its padding blanks.
std::string inquiry_text(const ListedDevice& d, size_t at, size_t length) {
    std::string text = device_text(Bytes(d.inquiry + at, length));
    // For a string of blanks only, the search gives npos, and npos + 1 wraps to 0, so the whole
    // text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Byte 0 carries both a qualifier and a type. A disk type with a non-zero qualifier is passed
// over, since no usable unit is connected there.
bool direct_access(const ListedDevice& d) {
    const unsigned type = d.inquiry[0] & PERIPHERAL_TYPE_MASK;
    return (d.inquiry[0] >> PERIPHERAL_QUALIFIER_SHIFT) == 0 && type == PERIPHERAL_DISK;
}

// Always returns false, so that a caller can record the reason and leave in one statement.
bool failed(ControllerHealth* health, const Answer& answer) {
    health->why = answer.why;
    return false;
}

// The controller's reads, in order; false with the reason in `health->why` at the first that
// fails. `reach` becomes a controller once enq answered.
bool read_records(DeviceHandle handle, const ListedDevice& device, ControllerHealth* health,
                  Reach* reach, std::vector<std::string>* notes) {
    std::vector<uint8_t> record;
    Answer answer = vendor_read(handle, device, ENQ, &record);
    // On this exit `*reach` keeps the not_a_controller that read_controller set. From the next
    // step on a failure leaves it at controller, with the health not up.
    if (!answer.good) return failed(health, answer);
    *reach = Reach::controller;
    read_enquiry(record, health);

    // The six-channel forms: a controller of a smaller grid leaves the rest empty.
    answer = vendor_read(handle, device, RDFULL6, &record);
    if (!answer.good) return failed(health, answer);
    read_full_config(record, GRID_CHANNELS, health);
    answer = vendor_read(handle, device, EGETERRS6, &record);
    if (!answer.good) return failed(health, answer);
    read_errors(record, GRID_CHANNELS, health);

    answer = vendor_read(handle, device, RBSTAT, &record);
    if (!answer.good) return failed(health, answer);
    health->rebuild = read_operation(record);
    answer = vendor_read(handle, device, CHKSTAT, &record);
    if (!answer.good) return failed(health, answer);
    health->check = read_operation(record);

    // A failure in this loop does not fail the controller: it is noted and the next device is
    // tried.
    for (const DeviceHealth& d : health->devices) {
        if (d.type != ENCLOSURE_TYPE) continue;
        std::vector<uint8_t> config, status;
        answer = enclosure_read(handle, device, d, 0x00, &config, SAFTE_CONFIG_SIZE);
        // The status is asked for only once the configuration was answered; `answer` then holds
        // the last read made, so one test below covers both.
        if (answer.good)
            answer = enclosure_read(handle, device, d, 0x01, &status, SAFTE_STATUS_SIZE);
        if (!answer.good) {
            notes->push_back("controller " + std::to_string(health->adapter) +
                             ": the enclosure at " + std::to_string(d.channel) + ":" +
                             std::to_string(d.target) +
                             " does not answer: READ BUFFER: " + answer.why);
            continue;
        }
        EnclosureHealth e;
        e.channel = d.channel;
        e.target = d.target;
        read_enclosure(config, status, &e);
        health->enclosures.push_back(e);
    }
    return true;
}

} // namespace

ControllerHealth read_controller(unsigned adapter, Reach* reach, std::vector<std::string>* notes) {
    ControllerHealth health;
    health.adapter = adapter;
    *reach = Reach::not_a_controller;
    const std::string path = "\\\\.\\SCSI" + std::to_string(adapter) + ":";
    DeviceHandle handle = 0;
    if (!device_open(path.c_str(), &handle)) {
        *reach = last_error() == ENOENT ? Reach::absent : Reach::not_open;
        health.why = path + " does not open: " + system_text(last_error());
        return health;
    }
    // Allocated at the largest size asked for, then cut to the bytes returned before it is parsed.
    std::vector<uint8_t> inquiry(INQUIRY_DATA_SIZE);
    uint32_t returned = 0;
    if (!device_control(handle, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, inquiry.data(),
                        INQUIRY_DATA_SIZE, &returned)) {
        health.why = path + ": cannot read its inquiry data: " + system_text(last_error());
    } else {
        inquiry.resize(std::min<size_t>(returned, inquiry.size()));
        const std::vector<ListedDevice> devices = read_inquiry_data(adapter, inquiry);
        const auto drive = std::find_if(devices.begin(), devices.end(), direct_access);
        if (drive == devices.end())
            health.why = path + " lists no system drive";
        else {
            // In standard INQUIRY data the vendor is the 8 bytes at offset 8 and the product the
            // 16 bytes at offset 16.
            health.product = inquiry_text(*drive, 8, 8) + " " + inquiry_text(*drive, 16, 16);
            health.up = read_records(handle, *drive, &health, reach, notes);
        }
    }
    // Reached by success and failure alike once the open succeeded; the early return above has no
    // handle to close.
    device_close(handle);
    // A late read can fail after earlier ones filled these lists, so they are emptied whenever the
    // controller is not up.
    if (!health.up) {
        health.drives.clear();
        health.devices.clear();
        health.enclosures.clear();
    }
    return health;
}
