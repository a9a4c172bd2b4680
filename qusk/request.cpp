// The request: the CDB from a -c file or the template, the pass-through wrapping of -pt,
// the data phase, the send with its unit-attention retries, and the completion reports.
#include "qusk.h"

#include "latency_clock.h"
#include "loop_statistics.h"
#include "output_file.h"
#include "pass_through.h"
#include "sense_data.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t CDB_FILE_SIZE = 20;     // the -c buffer
constexpr size_t CDB_TEMPLATE_SIZE = 12; // the bytes of the template that are sent
constexpr uint8_t OPCODE_WRCFG2 = 0x3C;  // the controller opcode, CDB byte 2 of -vu
constexpr uint8_t SENSE_LENGTH = 14;
constexpr uint8_t EXTENDED_SENSE_LENGTH = 20;
constexpr uint32_t RECORD_SIZE = sizeof(ScsiPassThroughDirectWithBuffer);

// One sense block to SENSE.DAT, whole or not at all: a write that fails part of the way is
// cut back to where the block began, so the file keeps whole blocks only.
bool write_sense_block(SenseFile& sense, const uint8_t* bytes, size_t count) {
    const off_t start = lseek(sense.fd, 0, SEEK_CUR);
    const size_t done = write_all(sense.fd, bytes, count);
    if (done == count) return true;
    if (done > 0 && start >= 0 && ftruncate(sense.fd, start) == 0) lseek(sense.fd, start, SEEK_SET);
    sense.lost = true;
    return false;
}

bool is_cdb_length(int count) {
    return count == 6 || count == 10 || count == 12;
}

// -pt: the read or write, or the 6-byte CDB, becomes the controller's pass-through command
// for the device at ptchan:pttgt.
void wrap_pass_through(const RunSettings& settings, uint8_t (&cdb)[16]) {
    if (settings.readcmd || settings.writecmd) {
        uint8_t original[16];
        std::memcpy(original, cdb, sizeof original);
        cdb[0] = OPCODE_PASS_THROUGH;
        cdb[2] = original[0];
        cdb[3] = pt_address(settings);
        for (int i = 0; i < 4; ++i) cdb[4 + i] = original[2 + i]; // the LBA
    } else if (settings.cdbcount == 6) {
        cdb[9] = cdb[5];
        cdb[8] = cdb[4];
        cdb[6] = cdb[7] = 0;
        cdb[5] = cdb[3];
        cdb[4] = cdb[2];
        cdb[3] = pt_address(settings);
        cdb[2] = cdb[0];
        cdb[0] = OPCODE_PASS_THROUGH;
    } else {
        error_exit(
            "QUSK doesn't support 10 byte passthru CDBs in this way. Use -x or -c directly.\n",
            STATUS_USAGE);
    }
}

// Whether a completion is a unit attention to send again (`retry`: no -u): sense byte 2
// compared whole, so that a key of 6 with a filemark, end-of-medium or incorrect-length bit set
// is not retried. The byte is looked at only when the device returned it: the sense buffer
// keeps older bytes otherwise.
bool unit_attention(const ScsiPassThroughDirectWithBuffer& record, bool retry) {
    return retry && record.sptd.ScsiStatus == SCSI_CHECK_CONDITION &&
           record.sptd.SenseInfoLength > SENSE_KEY_BYTE &&
           record.ucSenseBuf[SENSE_KEY_BYTE] == SENSE_KEY_UNIT_ATTENTION;
}

} // namespace

void build_request(Request& request, RunSettings& s) {
    uint8_t file_cdb[CDB_FILE_SIZE] = {};
    if (s.cdbfromfile) {
        s.cdbcount = int(read_hex_file(s.cdbfile, file_cdb));
        if (!is_cdb_length(s.cdbcount)) error_exit("Error parsing cdbfile.\n", STATUS_BAD_CDB_FILE);
    }

    std::memset(&request.record, 0, sizeof request.record);
    ScsiPassThroughDirect& sptd = request.record.sptd;
    if (is_cdb_length(s.cdbcount)) {
        sptd.CdbLength = uint8_t(s.cdbcount);
    } else {
        sptd.CdbLength = 10;
        s.cdbcount = 10;
    }
    if (s.readcmd || s.writecmd || s.pt) sptd.CdbLength = 10;
    if (s.debug != 0)
        std::fprintf(stderr, "CDB length set to %d. cdbcount=%d.\n", sptd.CdbLength, s.cdbcount);

    if (s.cdbfromfile)
        std::memcpy(sptd.Cdb, file_cdb, CDB_TEMPLATE_SIZE);
    else if (s.cdbset || s.readcmd || s.writecmd || s.vu || s.ptbuffercmd)
        std::memcpy(sptd.Cdb, s.cdb, CDB_TEMPLATE_SIZE);
    if (s.pt) wrap_pass_through(s, sptd.Cdb);

    if (s.debug != 0) {
        std::fprintf(stderr, "Outgoing CDB: ");
        for (int i = 0; i < s.cdbcount; ++i) std::fprintf(stderr, "%02X ", sptd.Cdb[i]);
        std::fprintf(stderr, "\n");
    }
    sptd.TimeOutValue = s.timeout;
}

void setup_data_phase(Request& request, RunSettings& s) {
    ScsiPassThroughDirect& sptd = request.record.sptd;
    if (s.vudir == DataDirection::in) s.datain = true;
    if (s.vudir == DataDirection::out) s.dataout = true;
    if (!s.datain && !s.dataout) {
        sptd.DataTransferLength = 0;
        sptd.DataIn = SCSI_IOCTL_DATA_IN;
        return;
    }
    if (s.txdatasize > 0) {
        sptd.DataTransferLength = s.txdatasize;
        if (s.verbose || s.debug != 0)
            std::fprintf(stderr, "I/O size is %ld bytes.\n", long(s.txdatasize));
        if (s.datain) {
            sptd.DataIn = SCSI_IOCTL_DATA_IN;
            request.readoutput = true;
        } else {
            sptd.DataIn = SCSI_IOCTL_DATA_OUT;
        }
    }
    if (!s.hexdata && !s.binarydata) return;

    sptd.DataIn = SCSI_IOCTL_DATA_OUT;
    const MutableBytes data =
        request.buffer.first(std::min<size_t>(maxbuffersize, request.buffer.size()));
    uint32_t loaded = 0;
    if (s.binarydata) {
        loaded = uint32_t(std::fread(data.data(), 1, data.size(), s.txdatafile));
    } else {
        loaded = read_hex_file(s.txdatafile, data);
        if (loaded == 0) error_exit("couldn't parse datafile.\n", STATUS_BAD_DATA_FILE);
    }
    if (!s.sizegiven) {
        s.txdatasize = loaded;
        sptd.DataTransferLength = loaded;
    }
    if (s.verbose) std::fprintf(stderr, "Sending %ld bytes...\n", long(s.txdatasize));
    if (s.recalc && s.vu && sptd.Cdb[2] == OPCODE_WRCFG2) recalc_checksum(s, request.buffer);
}

void send_request(Request& request, const RunSettings& settings) {
    ScsiPassThroughDirectWithBuffer& record = request.record;
    ScsiPassThroughDirect& sptd = record.sptd;
    // A completion lowers DataTransferLength to the count moved; a unit attention's resend
    // asks again for what this pass asked.
    const uint32_t asked = sptd.DataTransferLength;
    for (;;) {
        // The CDB, its length, the data phase's direction and the time-out as the request was
        // built; the rest laid again for each pass.
        uint8_t cdb[sizeof sptd.Cdb];
        std::memcpy(cdb, sptd.Cdb, sizeof cdb);
        sptd = build_pass_through(
            {.bus = request.device.bus,
             .target = request.device.target,
             .lun = request.device.lun,
             .cdb = cdb,
             .cdb_length = sptd.CdbLength,
             .direction =
                 sptd.DataIn == SCSI_IOCTL_DATA_OUT ? DataDirection::out : DataDirection::in,
             .data = request.buffer.data(),
             .length = asked,
             .timeout_seconds = sptd.TimeOutValue,
             .sense_length = settings.esense ? EXTENDED_SENSE_LENGTH : SENSE_LENGTH});
        stamp_blocks(settings, request.buffer);

        uint32_t returned = 0;
        const DataDirection direction = pass_through_direction(sptd); // as asked
        const uint64_t sent_ns = request.statistics != nullptr ? latency_clock_ns() : 0;
        const bool ok = device_control(request.device.handle, IOCTL_SCSI_PASS_THROUGH_DIRECT,
                                       &record, RECORD_SIZE, &record, RECORD_SIZE, &returned);
        if (request.statistics != nullptr)
            note_command(*request.statistics, sent_ns, latency_clock_ns() - sent_ns, direction,
                         settings.readcmd || settings.writecmd, settings.lba, settings.count);
        report_completion(ok, returned, record, RECORD_SIZE, request.sense, settings.verbose);
        if (!unit_attention(record, settings.uaretry)) break;
        clear_progress();
        std::fprintf(stderr, "Unit attention found, retrying...\n");
        sptd.DataTransferLength = asked;
    }

    if (request.readoutput && sptd.ScsiStatus == SCSI_GOOD) {
        const size_t length = std::min<size_t>(sptd.DataTransferLength, request.buffer.size());
        if (settings.verbose) hex_dump(stderr, request.buffer, length);
        // Data that did not reach standard output whole ends the run: what follows it would
        // be read as the data it replaced.
        const size_t written = write_data(Bytes(request.buffer).first(length));
        if (written < length) {
            clear_progress();
            std::fprintf(stderr, "stdout write wasn't full length, was %lld bytes.\n",
                         static_cast<long long>(written));
            end_run(STATUS_WRITE_FAILED);
        }
    }
}

size_t write_data(Bytes data) {
    if (std::fflush(stdout) != 0) return 0;
    return write_binary_stdout(data.data(), data.size());
}

void report_completion(bool ok, uint32_t returned, const ScsiPassThroughDirectWithBuffer& record,
                       uint32_t size, SenseFile& sense, bool verbose) {
    if (!ok) error_exit("status zero. ", STATUS_SYSTEM_ERROR);
    if (record.sptd.ScsiStatus != SCSI_GOOD) {
        print_sense(record, sense);
        return;
    }
    if (!verbose) return;
    std::fprintf(stderr, "Scsi status: %02Xh, Bytes returned: %Xh, ", record.sptd.ScsiStatus,
                 returned);
    std::fprintf(stderr, "Data buffer length: %Xh\n\n\n", record.sptd.DataTransferLength);
    uint8_t bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof record);
    hex_dump(stderr, bytes, size);
}

void print_sense(const ScsiPassThroughDirectWithBuffer& record, SenseFile& sense) {
    // The count the device returned, within the record's sense buffer. The block is in
    // SENSE.DAT before it is reported: every block shown is in the file.
    const size_t count = std::min<size_t>(record.sptd.SenseInfoLength, sizeof record.ucSenseBuf);
    const bool written = count == 0 || write_sense_block(sense, record.ucSenseBuf, count);
    clear_progress();
    std::fprintf(stderr, "Scsi status: %02XH     Sense data (if any):\n", record.sptd.ScsiStatus);
    if (count == 0) return;
    std::fprintf(stderr, "------SK---------------------------ASC-ASCQ\n");
    for (size_t i = 0; i < count; ++i) std::fprintf(stderr, "%02X ", record.ucSenseBuf[i]);
    std::fprintf(stderr, "\n\n");
    if (!written) std::fprintf(stderr, "Error writing sensefile.\n");
}

void hex_dump(FILE* out, Bytes bytes, size_t count) {
    count = std::min(count, bytes.size());
    std::fprintf(out, "      00  01  02  03  04  05  06  07   08  09  0A  0B  0C  0D  0E  0F\n");
    std::fprintf(out, "      ---------------------------------------------------------------\n");
    for (size_t i = 0; i < count; ++i) {
        if (i % 16 == 0) std::fprintf(out, " %03X  ", unsigned(i));
        std::fprintf(out, "%02X  ", get_u8(bytes, i));
        if (i % 8 == 7) std::fprintf(out, " ");
        if (i % 16 == 15) std::fprintf(out, "\n");
    }
    std::fprintf(out, "\n\n");
}
