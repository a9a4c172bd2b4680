// The lab's faults: their lines in DIR/faults, the words qusklab shares with them, the file
// itself, and a fault's firing.
#include "lab_faults.h"

#include "lab_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <strings.h>

namespace {

// Turns pending faults into text and back, and uses them up as they fire. Reading goes through
// parse_faults, which hands each line to the parser for its first word; writing goes through
// format_fault, which produces the same grammar, so a change to one side needs the other. The name
// tables are indexed by enum value in both directions. take_fault works on the caller's list in
// memory and rewrites the file when a counted fault fires, so the list and the file are meant to
// move together.
constexpr const char* FAULTS_HEADER =
    "# Pending faults of the lab: qusklab fail-open, fail-query, fault and clear change them.\n";

// Bounds errors given as digits; parse_error_number looks names up first and does not hold them to
// it.
constexpr int MAX_ERROR_NUMBER = 4095;

// The position is the Fault::Query value, so the order here must follow the enum: a swap would
// still compile but change what each word means.
constexpr const char* QUERY_NAMES[] = {"rescan", "inquiry", "address", "capabilities"};

// The device faults, in Fault::DeviceFault order: the word, the count of arguments, and the
// line's form in the faults file.
struct DeviceFaultName {
    const char* name;
    // Counts the words after the kind once a trailing ili or count=N is taken off; the N of ua is
    // one of them.
    size_t arguments;
    // Quoted in the "expected" messages; the parser does not read it.
    const char* line;
};
constexpr DeviceFaultName DEVICE_FAULTS[] = {
    {"ua", 1, "device A:B:T:L ua N [ili]"},
    {"busy", 0, "device A:B:T:L busy [count=N]"},
    {"check", 1, "device A:B:T:L check SENSE [count=N]"},
    {"medium", 2, "device A:B:T:L medium FIRST LAST [count=N]"},
    {"nosense", 0, "device A:B:T:L nosense [count=N]"},
    {"short", 1, "device A:B:T:L short BYTES [count=N]"},
    {"fail", 1, "device A:B:T:L fail ERRNO [count=N]"},
    {"delay", 1, "device A:B:T:L delay MS [count=N]"},
};

// "count=N", N from 1 to LAB_MAX_FAULT_COUNT.
LabError parse_count_word(const std::string& word, unsigned* count) {
    uint64_t v = 0;
    // The prefix test comes first because substr(6) throws on a word shorter than six characters.
    // Zero is refused because a stored count of 0 means a fault that does not run out
    // (take_fault).
    if (word.compare(0, 6, "count=") != 0 ||
        !parse_number(word.substr(6), LAB_MAX_FAULT_COUNT, &v) || v == 0) {
        return lab_invalid(
            lab_format("expected count=N (1 to %u), not '%s'", LAB_MAX_FAULT_COUNT, word.c_str()));
    }
    *count = unsigned(v);
    return {};
}

LabError parse_open_or_query_line(const std::vector<std::string>& words, Fault* fault) {
    if (words.size() < 3 || words.size() > 4) {
        return lab_invalid("expected 'open PATH ERRNO [count=N]' or 'query QUERY ERRNO [count=N]'");
    }
    // The caller passes open and query lines alone, so whatever is not open is a query.
    if (words[0] == "open") {
        fault->kind = Fault::Kind::open;
        if (!fault_path_ok(words[1])) {
            return lab_invalid(lab_format("'%s' is not a device path", words[1].c_str()));
        }
        fault->path = words[1];
    } else {
        fault->kind = Fault::Kind::query;
        if (!parse_fault_query(words[1], &fault->query)) {
            return lab_invalid(lab_format(
                "unknown query '%s' (rescan, inquiry, address or capabilities)", words[1].c_str()));
        }
    }
    if (!parse_error_number(words[2], &fault->error)) {
        return lab_invalid(lab_format("'%s' is no error number or name", words[2].c_str()));
    }
    // Without a fourth word the count stays as the caller's new Fault has it.
    if (words.size() < 4) return {};
    return parse_count_word(words[3], &fault->count);
}

// device A:B:T:L KIND ARGUMENTS... [ili] [count=N]
LabError parse_device_line(const std::vector<std::string>& words, Fault* fault) {
    fault->kind = Fault::Kind::device;
    if (words.size() < 3) {
        return lab_invalid("expected 'device A:B:T:L KIND [ARGUMENTS] [count=N]'");
    }
    // Also sets fault->channel, which the check of the kind below depends on.
    if (!parse_fault_address(words[1], fault)) {
        return lab_invalid(lab_format(
            "'%s' is not a device address A:B:T:L (adapter 0 to %u, bus 0 to %u, "
            "target 0 to %u, LUN 0 to %u) or A:cC:tT",
            words[1].c_str(), LAB_MAX_ADAPTER, LAB_MAX_BUS, LAB_MAX_TARGET, LAB_MAX_LUN));
    }
    if (!parse_device_fault(words[2], &fault->device)) {
        return lab_invalid(
            lab_format("unknown device fault '%s' (ua, busy, check, medium, nosense, short, "
                       "fail or delay)",
                       words[2].c_str()));
    }
    // Needs both the address and the kind, so it follows the parsing of each.
    if (fault->channel && fault->device != Fault::DeviceFault::medium &&
        fault->device != Fault::DeviceFault::fail) {
        return lab_invalid(
            lab_format("a disk behind the controller (%s) takes only medium and fail faults",
                       words[1].c_str()));
    }
    // At least three words are certain here, so begin() + 3 is at most end() and a kind without
    // arguments gives an empty list.
    std::vector<std::string> arguments(words.begin() + 3, words.end());
    const bool ua = fault->device == Fault::DeviceFault::ua;
    // Taken off for ua alone; after another kind the word stays and fails the argument count. "ua
    // 2 ili" leaves just "2".
    if (ua && !arguments.empty() && arguments.back() == "ili") {
        fault->ili = true;
        arguments.pop_back();
    }
    // The count of a ua is its own argument, so a count=N is not taken off there: "ua 2 count=3"
    // keeps two arguments where one is expected and is refused.
    if (!ua && !arguments.empty() && arguments.back().compare(0, 6, "count=") == 0) {
        if (LabError failure = parse_count_word(arguments.back(), &fault->count)) return failure;
        arguments.pop_back();
    }
    if (arguments.size() != device_fault_arguments(fault->device)) {
        return lab_invalid(lab_format("expected '%s'", DEVICE_FAULTS[size_t(fault->device)].line));
    }
    return parse_device_fault_arguments(arguments, fault);
}

} // namespace

LabError parse_faults(const std::string& text, const std::string& source,
                      std::vector<Fault>* faults) {
    // Collected apart and moved out at the end, so a line that does not read leaves the caller's
    // list as it was.
    std::vector<Fault> parsed;
    const LabError failure =
        parse_lab_lines(text, source, [&](const std::vector<std::string>& words, int) {
            Fault fault;
            LabError unread;
            // words[0] is read without a test, which relies on parse_lab_lines passing at least
            // one word.
            if (words[0] == "open" || words[0] == "query")
                unread = parse_open_or_query_line(words, &fault);
            else if (words[0] == "device")
                unread = parse_device_line(words, &fault);
            else
                return lab_invalid(
                    lab_format("unknown fault '%s' (open, query or device)", words[0].c_str()));
            if (!unread) parsed.push_back(fault);
            return unread;
        });
    if (failure) return failure;
    *faults = std::move(parsed);
    return {};
}

std::string format_fault(const Fault& f) {
    // A number without a name in the table is written in decimal, which parse_error_number also
    // takes.
    auto error_word = [](int error) {
        const char* name = error_name(error);
        return name != nullptr ? std::string(name) : lab_format("%d", error);
    };
    std::string text;
    if (f.kind == Fault::Kind::device) {
        text += "device " + fault_address(f) + " " + device_fault_name(f.device);
        switch (f.device) {
        case Fault::DeviceFault::ua:
            // Written even when other kinds would leave the count out, since N is a required
            // argument of ua.
            text += lab_format(" %u", f.count);
            if (f.ili) text += " ili";
            break;
        case Fault::DeviceFault::check:
            // check takes one argument, so the bytes and the blanks between them go inside quotes.
            text += " \"" + format_sense_bytes(f.sense) + "\"";
            break;
        case Fault::DeviceFault::medium:
            text += lab_format(" %u %u", unsigned(f.first), unsigned(f.last));
            break;
        case Fault::DeviceFault::short_data:
            text += lab_format(" %u", unsigned(f.bytes));
            break;
        case Fault::DeviceFault::fail:
            text += ' ';
            text += error_word(f.error);
            break;
        case Fault::DeviceFault::delay:
            text += lab_format(" %u", unsigned(f.delay_ms));
            break;
        case Fault::DeviceFault::busy:
        case Fault::DeviceFault::nosense:
            break;
        }
        // A count of 0 is no limit and is left out; count=0 would be refused on reading. The count
        // of a ua is already on the line.
        if (f.device != Fault::DeviceFault::ua && f.count > 0)
            text += lab_format(" count=%u", f.count);
        return text;
    }
    text += f.kind == Fault::Kind::open ? "open " : "query ";
    text += f.kind == Fault::Kind::open ? f.path : std::string(fault_query_name(f.query));
    text += " ";
    text += error_word(f.error);
    if (f.count > 0) text += lab_format(" count=%u", f.count);
    return text;
}

std::string format_faults(const std::vector<Fault>& faults) {
    // An empty list still yields the header here, but write_lab_faults removes the file in that
    // case.
    std::string text = FAULTS_HEADER;
    for (const Fault& f : faults) text += format_fault(f) + "\n";
    return text;
}

const char* fault_query_name(Fault::Query query) {
    // No range check: the value must be one of the enumerators.
    return QUERY_NAMES[static_cast<size_t>(query)];
}

bool parse_fault_query(const std::string& word, Fault::Query* query) {
    for (size_t i = 0; i < std::size(QUERY_NAMES); ++i) {
        // The match is exact, case included, unlike that of error names; *query is untouched when
        // nothing matches.
        if (word == QUERY_NAMES[i]) {
            *query = static_cast<Fault::Query>(i);
            return true;
        }
    }
    return false;
}

const char* device_fault_name(Fault::DeviceFault fault) {
    return DEVICE_FAULTS[static_cast<size_t>(fault)].name;
}

bool parse_device_fault(const std::string& word, Fault::DeviceFault* fault) {
    for (size_t i = 0; i < std::size(DEVICE_FAULTS); ++i) {
        if (word == DEVICE_FAULTS[i].name) {
            *fault = static_cast<Fault::DeviceFault>(i);
            return true;
        }
    }
    return false;
}

size_t device_fault_arguments(Fault::DeviceFault fault) {
    return DEVICE_FAULTS[static_cast<size_t>(fault)].arguments;
}

// Pairs may stand together or apart: "700005" and "70 00 05" both give three bytes, while "7 0" is
// refused because a blank cannot split a pair. *sense changes on success alone.
bool parse_sense_bytes(const std::string& text, std::vector<uint8_t>* sense) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        // The length test comes first, so a lone last digit is refused before text[i + 1] is
        // looked at.
        if (i + 1 >= text.size() || hex(text[i]) < 0 || hex(text[i + 1]) < 0) return false;
        bytes.push_back(uint8_t(hex(text[i]) << 4 | hex(text[i + 1])));
        i += 2;
        // Tested after the push, so exactly LAB_MAX_SENSE bytes pass and one more fails at once,
        // however long the text.
        if (bytes.size() > LAB_MAX_SENSE) return false;
    }
    if (bytes.empty()) return false;
    *sense = std::move(bytes);
    return true;
}

std::string format_sense_bytes(const std::vector<uint8_t>& sense) {
    std::string text;
    // Empty text marks the first byte, so the blank goes between pairs and not in front: 0x70, 0,
    // 5 becomes "70 00 05".
    for (const uint8_t b : sense) text += lab_format(text.empty() ? "%02x" : " %02x", unsigned(b));
    return text;
}

LabError parse_device_fault_arguments(const std::vector<std::string>& arguments, Fault* fault) {
    // fault->device must be set before the call. This test also makes the indexing of arguments
    // below valid for callers other than parse_device_line.
    if (arguments.size() != device_fault_arguments(fault->device)) {
        return lab_invalid(lab_format("expected '%s'", DEVICE_FAULTS[size_t(fault->device)].line));
    }
    switch (fault->device) {
    case Fault::DeviceFault::ua: {
        uint64_t count = 0;
        // The digit test admits plain decimal alone, with no sign, blank or prefix, whatever
        // parse_number itself would take.
        if (arguments[0].find_first_not_of("0123456789") != std::string::npos ||
            !parse_number(arguments[0], LAB_MAX_FAULT_COUNT, &count) || count == 0) {
            return lab_invalid(lab_format("unit attention count '%s' is not a number from 1 to %u",
                                          arguments[0].c_str(), LAB_MAX_FAULT_COUNT));
        }
        // Kept in the same field as a count=N, so take_fault counts it down likewise: N of 2 fires
        // twice and is gone.
        fault->count = unsigned(count);
        return {};
    }
    case Fault::DeviceFault::check:
        if (!parse_sense_bytes(arguments[0], &fault->sense)) {
            return lab_invalid(
                lab_format("sense '%s' is not 1 to %zu bytes as hex pairs (such as \"70 00 05\")",
                           arguments[0].c_str(), LAB_MAX_SENSE));
        }
        return {};
    case Fault::DeviceFault::medium:
        for (size_t i = 0; i < 2; ++i) {
            if (!parse_u32(arguments[i], i == 0 ? &fault->first : &fault->last)) {
                return lab_invalid(lab_format("LBA '%s' is not a number from 0 to 4294967295",
                                              arguments[i].c_str()));
            }
        }
        // Equal ends are accepted and name a single block.
        if (fault->first > fault->last) {
            return lab_invalid(lab_format("the LBA range %u to %u is empty: FIRST is above LAST",
                                          unsigned(fault->first), unsigned(fault->last)));
        }
        return {};
    case Fault::DeviceFault::short_data:
        if (!parse_u32(arguments[0], &fault->bytes)) {
            return lab_invalid(lab_format("byte count '%s' is not a number from 0 to 4294967295",
                                          arguments[0].c_str()));
        }
        return {};
    case Fault::DeviceFault::fail:
        if (!parse_error_number(arguments[0], &fault->error)) {
            return lab_invalid(lab_format("'%s' is no error number or name (such as EIO or 5)",
                                          arguments[0].c_str()));
        }
        return {};
    case Fault::DeviceFault::delay: {
        uint64_t ms = 0;
        if (arguments[0].find_first_not_of("0123456789") != std::string::npos ||
            !parse_number(arguments[0], LAB_MAX_DELAY_MS, &ms) || ms == 0) {
            return lab_invalid(lab_format("delay '%s' is not a number of milliseconds from 1 to %u",
                                          arguments[0].c_str(), unsigned(LAB_MAX_DELAY_MS)));
        }
        fault->delay_ms = uint32_t(ms);
        return {};
    }
    case Fault::DeviceFault::busy:
    case Fault::DeviceFault::nosense:
        return {};
    }
    // Each kind in DEVICE_FAULTS returns from the switch, so this is left for a value outside
    // them.
    return lab_invalid({});
}

const char* error_name(int error) {
    // The first entry with the number wins, so where names share a number the table's order
    // decides which is written.
    for (const ErrorName& e : LAB_ERROR_NAMES)
        if (e.error == error) return e.name;
    return nullptr;
}

bool parse_error_number(const std::string& word, int* error) {
    for (const ErrorName& e : LAB_ERROR_NAMES) {
        // Names are tried first and in either case; *error is set on success alone.
        if (strcasecmp(word.c_str(), e.name) == 0) {
            *error = e.error;
            return true;
        }
    }
    uint64_t v = 0;
    // find_first_not_of finds nothing in an empty word, hence the separate test. Digits from 1 to
    // 4095 pass; 0 is refused, being the value for no error.
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos ||
        !parse_number(word, MAX_ERROR_NUMBER, &v) || v == 0)
        return false;
    *error = int(v);
    return true;
}

bool fault_path_ok(const std::string& path) {
    if (path.size() <= 4 || path.size() > 64 || path.compare(0, 4, "\\\\.\\") != 0) return false;
    // format_fault writes the path without quotes, so a blank inside would split it into two
    // words. Bytes from 0x80 up fail whether char is signed or not.
    return std::all_of(path.begin(), path.end(),
                       [](char c) { return c > 0x20 && c < 0x7f && c != '"' && c != '#'; });
}

LabError read_lab_faults(const LabDirectory& dir, std::vector<Fault>* faults) {
    std::string text;
    if (LabError failure = read_lab_text(dir, LAB_FAULTS, &text)) {
        // No file means no faults, the counterpart of write_lab_faults removing it for an empty
        // list; the caller's old entries are cleared to match.
        if (failure.error != ENOENT) return failure;
        faults->clear();
        return {};
    }
    return parse_faults(text, dir.path(LAB_FAULTS), faults);
}

LabError write_lab_faults(const LabDirectory& dir, const std::vector<Fault>& faults, bool sync) {
    if (!faults.empty()) return write_lab_text(dir, LAB_FAULTS, format_faults(faults), sync);
    return dir.remove_file(LAB_FAULTS);
}

bool parse_fault_address(const std::string& text, Fault* fault) {
    fault->channel = false;
    if (parse_device_address(text, &fault->adapter, &fault->bus, &fault->target, &fault->lun))
        return true;
    unsigned adapter = 0, channel = 0, target = 0;
    char end = 0;
    // The %c catches anything after the target: a clean end gives 3 conversions, a trailing
    // character 4. Channel and target are hexadecimal, so "0:c1:ta" is target 10.
    if (std::sscanf(text.c_str(), "%u:c%x:t%x%c", &adapter, &channel, &target, &end) != 3 ||
        adapter > LAB_MAX_ADAPTER || channel >= LAB_MAX_CHANNELS ||
        target >= LAB_MAX_CHANNEL_TARGETS)
        return false;
    Fault f;
    f.adapter = adapter;
    f.bus = channel;
    f.target = target;
    f.channel = true;
    // sscanf also takes leading zeros and capitals. Formatting the numbers again and comparing
    // refuses them: "0:c01:t3" comes back as "0:c1:t3".
    if (fault_address(f) != text) return false; // one spelling only
    fault->adapter = adapter;
    fault->bus = channel;
    fault->target = target;
    // This form names no LUN, and the channel is kept in bus; the flag below tells it from an
    // ordinary address.
    fault->lun = 0;
    fault->channel = true;
    return true;
}

std::string fault_address(const Fault& f) {
    if (f.channel) return lab_format("%u:c%x:t%x", f.adapter, f.bus, f.target);
    return device_address(f.adapter, f.bus, f.target, f.lun);
}

bool channel_fault_at(const Fault& fault, unsigned adapter, unsigned channel, unsigned target) {
    // The channel flag matters because 0:c1:t2 and 0:1:2:0 store the same numbers; fault_at
    // requires the opposite flag, so no fault satisfies both.
    return fault.kind == Fault::Kind::device && fault.channel && fault.adapter == adapter &&
           fault.bus == channel && fault.target == target;
}

bool fault_at(const Fault& fault, const DeviceAddress& a) {
    return fault.kind == Fault::Kind::device && !fault.channel && fault.adapter == a.adapter &&
           fault.bus == a.bus && fault.target == a.target && fault.lun == a.lun;
}

// Fires at most one fault a call, the first match in list order; a later match waits until the
// earlier one is used up. *fired is copied before the countdown, so it holds the count from before
// this firing.
bool take_fault(std::vector<Fault>& faults, const LabDirectory& dir, bool durable,
                const FaultMatch& matches, Fault* fired, LabNotes& notes) {
    for (size_t i = 0; i < faults.size(); ++i) {
        if (!matches(faults[i])) continue;
        *fired = faults[i];
        // A fault with count 0 stays in the list and causes no write.
        if (faults[i].count > 0) {
            // Erasing shifts the later entries, which is harmless as the loop returns without
            // going on.
            if (--faults[i].count == 0) faults.erase(faults.begin() + long(i));
            // A failed write becomes a note and the fault still fires; the list in memory is
            // already counted down, while the file may not be.
            if (LabError failure = write_lab_faults(dir, faults, durable))
                notes.add(failure.message);
        }
        return true;
    }
    return false;
}
