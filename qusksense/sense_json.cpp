// qusksense's JSON document. The names are those of sg3-utils' library (scsi/sg_lib.h:
// response_code, sense_key, asc, ascq, additional_length; the information, command-specific
// and sense-key specific fields, FILEMARK, EOM and ILI of its sg_get_sense_* readers): the
// sg3-utils of Debian 12 (1.46) has no JSON output of its own to follow.
#include "sense_json.h"

#include <nlohmann/json.hpp>

#include <string>

namespace {

using Json = nlohmann::ordered_json;

constexpr int QUSKSENSE_SCHEMA_VERSION = 1;

const char* kind_name(SksKind kind) {
    // Two pairs of kinds share a name; key_specific tells them apart by "c_d" and "sd". There is
    // no default case, so that a compiler can warn of a kind added to the enum and forgotten here.
    switch (kind) {
    case SksKind::FieldPointerCdb:
    case SksKind::FieldPointerData:
        return "field_pointer";
    case SksKind::Progress:
        return "progress_indication";
    case SksKind::RetryCount:
        return "actual_retry_count";
    case SksKind::SegmentDescriptor:
    case SksKind::SegmentParameterList:
        return "segment_pointer";
    case SksKind::Overflow:
        return "unit_attention_condition_queue_overflow";
    case SksKind::Raw:
        break;
    }
    return "bytes";
}

Json key_specific(const SenseKeySpecific& k) {
    // A braced list of pairs that each start with a string becomes a JSON object, the plain list
    // of the three bytes an array. "sksv" can be a constant because record calls this only when
    // the field is there.
    Json j = {{"sksv", true},
              {"bytes", {k.bytes[0], k.bytes[1], k.bytes[2]}},
              {"kind", kind_name(k.kind)}};
    switch (k.kind) {
    case SksKind::FieldPointerCdb:
    case SksKind::FieldPointerData:
        // The comparison gives a bool, so the document holds true or false here, not 1 or 0.
        j["c_d"] = k.kind == SksKind::FieldPointerCdb; // 1: the CDB, 0: the parameter data
        break;
    case SksKind::SegmentDescriptor:
    case SksKind::SegmentParameterList:
        j["sd"] = k.kind == SksKind::SegmentDescriptor; // 1: a segment descriptor
        break;
    case SksKind::Progress:
        j["progress_indication"] = k.progress;
        // The count is in parts of 65536: 32768 gives 50.0, and 65535 stays just under 100.
        j["progress_percent"] = double(k.progress) * 100.0 / 65536.0;
        break;
    case SksKind::RetryCount:
        j["actual_retry_count"] = k.retry_count;
        break;
    case SksKind::Overflow:
        j["overflow"] = k.overflow;
        break;
    case SksKind::Raw:
        break;
    }
    // The position is written apart from the switch, after the kind's own names. A bit is looked
    // at only inside a known byte, so "bit_pointer" never stands without "field_pointer".
    if (k.has_position) {
        j["field_pointer"] = k.byte;
        if (k.has_bit) j["bit_pointer"] = k.bit;
    }
    return j;
}

Json record(size_t number, const DecodedSense& f, bool library) {
    // ordered_json keeps the order of insertion, so the order of the statements here is the order
    // in the document. Fields a block does not hold are left out, not written as null. Numbers
    // come out in decimal: a response code of 70h is 112.
    Json j = {{"number", number},
              {"length", f.bytes.size()},
              {"bytes", f.bytes},
              {"response_code", f.response_code}};
    if (!f.sense) {
        j["format"] = f.vendor_specific ? "vendor specific" : "unknown";
    } else {
        j["format"] = f.descriptor ? "descriptor" : "fixed";
        j["deferred"] = f.deferred;
        if (!f.descriptor) j["valid"] = f.valid;
        if (f.has_additional_length) {
            j["additional_length"] = f.additional_length;
            // The smaller of the length due and the bytes held: 18 due with 14 held gives 14, and
            // with 20 held gives 18.
            j["sense_length"] = f.due < f.bytes.size() ? f.due : f.bytes.size();
        }
        if (f.has_key) {
            j["sense_key"] = f.sense_key;
            j["sense_key_str"] = f.sense_key_str;
        }
        if (f.has_asc) {
            j["asc"] = f.asc;
            j["ascq"] = f.ascq;
            j["asc_ascq_str"] = f.asc_ascq_str;
        }
        if (f.has_information) j["information"] = f.information;
        if (f.has_flags) {
            j["filemark"] = f.filemark;
            j["eom"] = f.eom;
            j["ili"] = f.ili;
        }
        if (f.has_command_specific) j["command_specific"] = f.command_specific;
        if (f.has_key_specific) j["sense_key_specific"] = key_specific(f.key_specific);
    }
    // Outside the branch above, so a block that is not sense data carries the library's text too
    // when it was asked for.
    if (library) j["library_text"] = f.library_text;
    return j;
}

} // namespace

bool print_records_json(FILE* out, const std::vector<DecodedSense>& records, bool library) {
    // Made an array explicitly, as a default Json is null: no records must give [] here.
    Json list = Json::array();
    for (size_t i = 0; i < records.size(); ++i) list.push_back(record(i + 1, records[i], library));
    const Json doc = {{"schema_version", QUSKSENSE_SCHEMA_VERSION},
                      {"program", "qusksense"},
                      {"records", std::move(list)}};
    // The library's texts are ASCII; should a byte outside UTF-8 come through, it is written
    // as U+FFFD, never thrown on.
    const std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    // A full count only says that the stream took the text; what is still buffered can fail later,
    // which exit_after_output finds when it flushes and closes.
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}
