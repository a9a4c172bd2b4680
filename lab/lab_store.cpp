// The lab's own files: reading and writing lab.conf and faults, the default lab, the trace
// files, and what reset removes.
#include "lab_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <iterator>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every file the lab writes in its directory, the lock and disks/ excepted: reset removes
// these and nothing else. The lock stays, so a run waiting on it keeps waiting on the same
// file.
constexpr const char* LAB_OWN_FILES[] = {"lab.conf",   "faults",       "trace",
                                         "trace.1",    "trace.off",    "lab.conf.new",
                                         "faults.new", "trace.off.new"};

// The endings of the files in disks/: a disk's backing file and its buffer.
constexpr const char* DISK_IMAGE_ENDING = ".img";
// Both endings are four characters long, and remove_lab_files relies on that: it cuts the last
// four characters off a name and compares them with these two.
constexpr const char* DISK_BUFFER_ENDING = ".buf";

constexpr size_t TRACE_COPY_BLOCK = 64 * 1024; // qusklab trace writes the trace in blocks

// lab_tracing asks only whether the file exists, so this text is for whoever opens the file and
// nothing parses it.
constexpr const char* TRACE_OFF_TEXT = "# Tracing is off: qusklab trace on removes this file.\n";

// open_lab writes this text and then reads it back through parse_lab_description, so it must keep
// the parser's rules: an adapter before its devices, names within the inquiry field lengths, words
// with blanks in quotes. The sizes follow from the disks at 512 bytes a block: RAID 5 over four
// 2048 MB disks leaves 3 x 2048 MB = 12582912 blocks, and the mirrored pair leaves 2048 MB =
// 4194304 blocks.
constexpr const char* DEFAULT_LAB =
    "# The lab's adapters and devices, one a line. qusklab show prints them with the\n"
    "# names they answer to; qusklab reset puts this default lab back.\n"
    "#\n"
    "#   adapter NUMBER raid [channels=N] [targets=N]\n"
    "#   adapter NUMBER scsi\n"
    "#   device ADAPTER BUS TARGET LUN disk|tape|sysdrive [key=value ...]\n"
    "#\n"
    "# A line 'lab durable=yes' makes every write reach stable storage before its command\n"
    "# completes (slower; without it a power loss may lose the writes of the last moments).\n"
    "#\n"
    "# Adapter 0: a RAID controller with 6 channels of 16 targets. Its host side shows\n"
    "# system drive 0 (RAID 5 over four 2048 MB disks) and system drive 1 (RAID 1 over two).\n"
    "adapter 0 raid channels=6 targets=16\n"
    "device 0 0 0 0 sysdrive drive=0 blocks=12582912 claimed=yes vendor=QLAB "
    "product=\"SYSTEM DRIVE 0\" revision=1.00\n"
    "device 0 0 1 0 sysdrive drive=1 blocks=4194304 claimed=yes vendor=QLAB "
    "product=\"SYSTEM DRIVE 1\" revision=1.00\n"
    "\n"
    "# Adapter 1: a plain SCSI adapter with a disk no class driver owns, and a tape.\n"
    "adapter 1 scsi\n"
    "device 1 0 0 0 disk blocks=2097152 claimed=no vendor=QLAB product=\"VIRTUAL DISK\" "
    "revision=1.00\n"
    "device 1 0 5 0 tape claimed=yes vendor=QLAB product=\"VIRTUAL TAPE\" revision=1.00\n";

// The line starts with '#', so parse_faults skips it. format_faults builds the whole file anew
// behind it, so comments added to the file by hand are lost at the next write.
constexpr const char* FAULTS_HEADER =
    "# Pending faults of the lab: qusklab fail-open, fail-query, fault and clear change them.\n";

// The largest error number parse_error_number takes in digits; zero is refused there separately.
constexpr int MAX_ERROR_NUMBER = 4095;

// Indexed by the value of Fault::Query in fault_query_name and cast back from the index in
// parse_fault_query, so the order here must be the order of the enumeration.
constexpr const char* QUERY_NAMES[] = {"rescan", "inquiry", "address", "capabilities"};

// The device faults, in Fault::DeviceFault order: the word, the count of arguments, and the
// line's form in the faults file.
struct DeviceFaultName {
    const char* name;
    // Counted after parse_device_line has taken a trailing "ili" or "count=N" off the line, so
    // those optional words are not in it.
    size_t arguments;
    // Shown to the user after "expected" when the count of arguments is wrong; it is not used for
    // parsing.
    const char* line;
};
// A fault's enumeration value is its index here, and parse_device_fault casts a found index back,
// so a new fault needs the same position in both lists.
constexpr DeviceFaultName DEVICE_FAULTS[] = {
    {"ua", 1, "device A:B:T:L ua N [ili]"},
    {"busy", 0, "device A:B:T:L busy [count=N]"},
    {"check", 1, "device A:B:T:L check SENSE [count=N]"},
    {"medium", 2, "device A:B:T:L medium FIRST LAST [count=N]"},
    {"nosense", 0, "device A:B:T:L nosense [count=N]"},
    {"short", 1, "device A:B:T:L short BYTES [count=N]"},
    {"fail", 1, "device A:B:T:L fail ERRNO [count=N]"},
};
// Formats in two passes: the first, with no buffer, only measures the text, and the second writes
// it into a string of that size. A formatting error or an empty result gives an empty string.
[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...) {
    va_list args, again;
    va_start(args, fmt);
    // The measuring pass uses up `args`, so the writing pass needs a copy taken before it.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    // The size passed counts the terminating null, which lands on the null the string already
    // keeps behind its last character.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

// Returns false so that a caller can record the failure and leave in one statement: `return
// fail(...)`.
bool fail(LabError* failure, int error, std::string message) {
    failure->error = error;
    failure->message = std::move(message);
    return false;
}

// A description error: "qusk lab: SOURCE:LINE: WHAT".
// The next line of a description or faults file from `*start`, without its line end (LF or
// CR LF), counting lines in `*line`; false at the end of the text.
bool next_line(const std::string& text, size_t* start, int* line, std::string* content) {
    // A final line end does not make an extra empty line: after "a\n" the start is 2, the size of
    // the text, and the reading stops. For a last line without one, `end` becomes the size and the
    // next start lies one past it, which stops it too.
    if (*start >= text.size()) return false;
    size_t end = text.find('\n', *start);
    if (end == std::string::npos) end = text.size();
    *content = text.substr(*start, end - *start);
    *start = end + 1;
    // Blank and comment lines are counted as well, so the number in a message is the line's number
    // in an editor.
    ++*line;
    if (!content->empty() && content->back() == '\r') content->pop_back();
    return true;
}

// Every problem found in a line's content is reported as EINVAL, so callers can tell it from the
// error numbers of reading the file itself.
bool line_fail(LabError* failure, const std::string& source, int line, const std::string& what) {
    return fail(failure, EINVAL, format("qusk lab: %s:%d: %s", source.c_str(), line, what.c_str()));
}

// The words of a line: blanks and tabs part them, a '"' quotes up to the next '"' (blanks
// included, the quotes dropped), and an unquoted '#' ends the line. False for an open quote.
bool split_words(const std::string& line, std::vector<std::string>* words) {
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        if (line[i] == '#') break;
        // Quotes may open and close in the middle of a word: product="SYSTEM DRIVE 0" becomes the
        // single word product=SYSTEM DRIVE 0. A lone pair of quotes gives an empty word, which is
        // kept and counts as a word of the line.
        std::string word;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            // The character that ends the word is not consumed; the outer loop looks at it again.
            // So in raid#note the word is raid, and the '#' then ends the line.
            if (!quoted && (c == ' ' || c == '\t' || c == '#')) break;
            word += c;
        }
        if (quoted) return false;
        words->push_back(word);
    }
    return true;
}

// Reads every line of a description or faults file that holds words with `parse_line`
// (its words, its number, the problem to report); at the first line that does not read,
// fails with "qusk lab: SOURCE:LINE: PROBLEM".
bool parse_lines(
    const std::string& text, const std::string& source, LabError* failure,
    const std::function<bool(const std::vector<std::string>&, int, std::string*)>& parse_line) {
    std::vector<std::string> words;
    size_t start = 0;
    int line = 0;
    std::string content;
    while (next_line(text, &start, &line, &content)) {
        if (!split_words(content, &words))
            return line_fail(failure, source, line, "a quote is not closed");
        // Lines with no words stop here, so a `parse_line` callback can read words[0] without a
        // check of its own.
        if (words.empty()) continue;
        std::string problem;
        if (!parse_line(words, line, &problem)) return line_fail(failure, source, line, problem);
    }
    return true;
}

// A decimal or 0x-hexadecimal number no larger than `max`.
bool parse_number(const std::string& text, uint64_t max, uint64_t* value) {
    // A bare "0x" is too short to count as hexadecimal; it is read as decimal and refused at the
    // 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const size_t start = hex ? 2 : 0;
    if (text.size() <= start) return false;
    uint64_t v = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return false;
        // Testing against `max` after each digit stops a long number early instead of letting it
        // wrap: with a max of 255, "300" goes 3, 30, 300 and fails at the last digit. For a max of
        // UINT32_MAX the next step stays far within 64 bits. `*value` is written only when the
        // whole text was read.
        v = v * (hex ? 16 : 10) + digit;
        if (v > max) return false;
    }
    *value = v;
    return true;
}

// One number of a line, named `what` in its message.
bool number_field(const std::string& text, const char* what, uint64_t min, uint64_t max,
                  uint64_t* value, std::string* problem) {
    // A number below `min` has already been stored in `*value` when this returns false, so callers
    // must not use the value after a failure.
    if (parse_number(text, max, value) && *value >= min) return true;
    *problem = format("%s '%s' is not a number from %llu to %llu", what, text.c_str(),
                      static_cast<unsigned long long>(min), static_cast<unsigned long long>(max));
    return false;
}

// `length` is the width of the inquiry field the text will fill, so a text accepted here is not
// cut by write_standard_inquiry. An empty text is accepted.
bool text_field(const std::string& text, const char* what, size_t length, std::string* value,
                std::string* problem) {
    if (text.size() > length) {
        *problem = format("%s '%s' is longer than %zu characters", what, text.c_str(), length);
        return false;
    }
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned they fail the second.
        if (c < 0x20 || c > 0x7e) {
            *problem =
                format("%s '%s' holds a character that is not printable ASCII", what, text.c_str());
            return false;
        }
    }
    *value = text;
    return true;
}

// The key=value words of a line from `first` on, each key among `allowed` and given once.
struct KeyValue {
    // Split at the first '=' of the word, so the value may be empty or hold further '='
    // characters.
    std::string key, value;
};

// Checks only the form of the words and their keys; the values are left to the caller. As unknown
// keys are refused here, a caller that has handled all but one of its allowed keys can take the
// last one in a plain else.
bool key_values(const std::vector<std::string>& words, size_t first,
                const std::vector<const char*>& allowed, const char* owner,
                std::vector<KeyValue>* pairs, std::string* problem) {
    for (size_t i = first; i < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        // The second test refuses a word such as "=5", which has no key.
        if (eq == std::string::npos || eq == 0) {
            *problem = format("expected key=value, not '%s'", words[i].c_str());
            return false;
        }
        KeyValue kv{words[i].substr(0, eq), words[i].substr(eq + 1)};
        const bool known =
            std::any_of(allowed.begin(), allowed.end(), [&](const char* k) { return kv.key == k; });
        if (!known) {
            std::string list;
            for (const char* k : allowed) list += std::string(list.empty() ? "" : ", ") + k;
            *problem =
                allowed.empty()
                    ? format("unknown key '%s': %s takes none", kv.key.c_str(), owner)
                    : format("unknown key '%s' for %s (%s)", kv.key.c_str(), owner, list.c_str());
            return false;
        }
        // Looks at the pairs already in `pairs`, so callers pass an empty vector for each line.
        // The second of two equal keys is an error, not an override.
        for (const KeyValue& seen : *pairs) {
            if (seen.key == kv.key) {
                *problem = format("key '%s' given twice", kv.key.c_str());
                return false;
            }
        }
        pairs->push_back(kv);
    }
    return true;
}

const char* device_type_name(DeviceType type) {
    switch (type) {
    case DeviceType::disk:
        return "disk";
    case DeviceType::tape:
        return "tape";
    case DeviceType::sysdrive:
        return "sysdrive";
    }
    return "";
}

// The pointer goes into lab->adapters and holds only until an adapter is added. That suits
// parse_device_line, which adds none while it uses it.
Adapter* find_adapter(Lab* lab, unsigned number) {
    for (Adapter& a : lab->adapters)
        if (a.number == number) return &a;
    return nullptr;
}

// Adds the adapter only after the last check, so a line that fails leaves `lab` as it was.
bool parse_adapter_line(const std::vector<std::string>& words, Lab* lab, int line,
                        std::string* problem) {
    if (words.size() < 3) {
        *problem = "expected 'adapter NUMBER raid|scsi [key=value ...]'";
        return false;
    }
    uint64_t number = 0;
    if (!number_field(words[1], "adapter number", 0, LAB_MAX_ADAPTER, &number, problem))
        return false;
    // The line each adapter was declared on is kept in it so that this message can point to the
    // earlier declaration.
    if (const Adapter* seen = find_adapter(lab, unsigned(number))) {
        *problem =
            format("adapter %u is already declared on line %d", unsigned(number), seen->line);
        return false;
    }
    Adapter adapter;
    adapter.number = unsigned(number);
    adapter.line = line;
    std::vector<KeyValue> pairs;
    if (words[2] == "raid") {
        adapter.kind = AdapterKind::raid;
        // A raid adapter without these keys gets the largest size the lab allows; a key given on
        // the line replaces it below.
        adapter.channels = LAB_MAX_CHANNELS;
        adapter.targets = LAB_MAX_CHANNEL_TARGETS;
        if (!key_values(words, 3, {"channels", "targets"}, "a raid adapter", &pairs, problem))
            return false;
    } else if (words[2] == "scsi") {
        adapter.kind = AdapterKind::scsi;
        // The empty list of keys makes any further word an error, so the loop below has something
        // to do only for a raid adapter.
        if (!key_values(words, 3, {}, "a scsi adapter", &pairs, problem)) return false;
    } else {
        *problem = format("unknown adapter kind '%s' (raid or scsi)", words[2].c_str());
        return false;
    }
    for (const KeyValue& kv : pairs) {
        uint64_t v = 0;
        if (kv.key == "channels") {
            if (!number_field(kv.value, "channels", 1, LAB_MAX_CHANNELS, &v, problem)) return false;
            adapter.channels = unsigned(v);
        } else {
            if (!number_field(kv.value, "targets", 1, LAB_MAX_CHANNEL_TARGETS, &v, problem))
                return false;
            adapter.targets = unsigned(v);
        }
    }
    lab->adapters.push_back(adapter);
    return true;
}

// Reads the address, finds the adapter, then lets the type decide which keys may follow. The
// adapter has to stand on an earlier line because the device is stored inside it and is checked
// against its kind and its other devices.
bool parse_device_line(const std::vector<std::string>& words, Lab* lab, int line,
                       std::string* problem) {
    if (words.size() < 6) {
        *problem = "expected 'device ADAPTER BUS TARGET LUN disk|tape|sysdrive [key=value ...]'";
        return false;
    }
    uint64_t number = 0, bus = 0, target = 0, lun = 0;
    if (!number_field(words[1], "adapter number", 0, LAB_MAX_ADAPTER, &number, problem) ||
        !number_field(words[2], "bus", 0, LAB_MAX_BUS, &bus, problem) ||
        !number_field(words[3], "target", 0, LAB_MAX_TARGET, &target, problem) ||
        !number_field(words[4], "lun", 0, LAB_MAX_LUN, &lun, problem))
        return false;
    Adapter* adapter = find_adapter(lab, unsigned(number));
    if (adapter == nullptr) {
        *problem = format("adapter %u is not declared on an earlier line", unsigned(number));
        return false;
    }
    Device device;
    device.adapter = unsigned(number);
    device.bus = unsigned(bus);
    device.target = unsigned(target);
    device.lun = unsigned(lun);
    device.line = line;
    // Comparing bus, target and LUN is enough, since the list holds the devices of this one
    // adapter.
    for (const Device& seen : adapter->devices) {
        if (seen.bus == device.bus && seen.target == device.target && seen.lun == device.lun) {
            *problem = format("device %u %u %u %u is already declared on line %d", device.adapter,
                              device.bus, device.target, device.lun, seen.line);
            return false;
        }
    }

    // The type selects the keys: a tape takes no blocks=, and drive= is for system drives alone.
    // `owner` only names the type in key_values' messages.
    std::vector<const char*> allowed;
    const char* owner = "";
    if (words[5] == "disk") {
        device.type = DeviceType::disk;
        allowed = {"blocks", "claimed", "vendor", "product", "revision"};
        owner = "a disk";
    } else if (words[5] == "tape") {
        device.type = DeviceType::tape;
        allowed = {"claimed", "vendor", "product", "revision"};
        owner = "a tape";
    } else if (words[5] == "sysdrive") {
        device.type = DeviceType::sysdrive;
        allowed = {"drive", "blocks", "claimed", "vendor", "product", "revision"};
        owner = "a sysdrive";
        if (adapter->kind != AdapterKind::raid) {
            *problem = format("a sysdrive belongs to a raid adapter; adapter %u is a scsi adapter",
                              adapter->number);
            return false;
        }
    } else {
        *problem = format("unknown device type '%s' (disk, tape or sysdrive)", words[5].c_str());
        return false;
    }
    std::vector<KeyValue> pairs;
    if (!key_values(words, 6, allowed, owner, &pairs, problem)) return false;

    // Flags are needed because the value cannot show whether a key was given: drive=0 is a valid
    // system drive.
    bool have_blocks = false, have_drive = false;
    device.vendor = "QLAB";
    device.revision = "1.00";
    // A system drive's product stays empty here, as its default holds the drive number, which is
    // known only after the keys are read.
    device.product = device.type == DeviceType::tape   ? "VIRTUAL TAPE"
                     : device.type == DeviceType::disk ? "VIRTUAL DISK"
                                                       : "";
    for (const KeyValue& kv : pairs) {
        uint64_t v = 0;
        if (kv.key == "blocks") {
            if (!number_field(kv.value, "blocks", 1, LAB_MAX_BLOCKS, &v, problem)) return false;
            device.blocks = v;
            have_blocks = true;
        } else if (kv.key == "drive") {
            if (!number_field(kv.value, "drive", 0, LAB_MAX_SYSTEM_DRIVE, &v, problem))
                return false;
            device.drive = unsigned(v);
            have_drive = true;
        } else if (kv.key == "claimed") {
            if (kv.value != "yes" && kv.value != "no") {
                *problem = format("claimed '%s' is not yes or no", kv.value.c_str());
                return false;
            }
            device.claimed = kv.value == "yes";
        } else if (kv.key == "vendor") {
            if (!text_field(kv.value, "vendor", INQUIRY_VENDOR_LENGTH, &device.vendor, problem))
                return false;
        } else if (kv.key == "product") {
            if (!text_field(kv.value, "product", INQUIRY_PRODUCT_LENGTH, &device.product, problem))
                return false;
        } else if (!text_field(kv.value, "revision", INQUIRY_REVISION_LENGTH, &device.revision,
                               problem)) {
            return false;
        }
    }
    // A tape may not give blocks=, so only the two types with a fixed size have to.
    if (device.type != DeviceType::tape && !have_blocks) {
        *problem = format("%s needs blocks=", device_type_name(device.type));
        return false;
    }
    if (device.type == DeviceType::sysdrive) {
        if (!have_drive) {
            *problem = "sysdrive needs drive=";
            return false;
        }
        // Drive numbers are unique within an adapter only; two raid adapters may each have a
        // system drive 0.
        for (const Device& seen : adapter->devices) {
            if (seen.type == DeviceType::sysdrive && seen.drive == device.drive) {
                *problem = format("system drive %u of adapter %u is already declared on line %d",
                                  device.drive, adapter->number, seen.line);
                return false;
            }
        }
        // Fills in the default left open above. An explicit product="" on a system drive also ends
        // up here, while on a disk or tape it stays empty.
        if (device.product.empty()) device.product = format("SYSTEM DRIVE %u", device.drive);
    }
    // The device is added before the size test because inquiry_data_size counts the adapter's
    // list. On failure it stays in the list, which does no harm as parse_lab_description then
    // drops the whole `parsed` lab.
    adapter->devices.push_back(device);
    if (inquiry_data_size(*adapter) > INQUIRY_BUFFER_SIZE) {
        *problem = format("adapter %u has more devices than its %zu bytes of inquiry data hold",
                          adapter->number, INQUIRY_BUFFER_SIZE);
        return false;
    }
    return true;
}

// lab [durable=yes|no]: the lab's own settings, on one line.
bool parse_settings_line(const std::vector<std::string>& words, Lab* lab, int line,
                         int* settings_line, std::string* problem) {
    // Zero means no settings line so far, which works because next_line numbers lines from 1. A
    // line holding just the word lab is accepted and counts as the one settings line.
    if (*settings_line != 0) {
        *problem = format("the lab's settings are already given on line %d", *settings_line);
        return false;
    }
    std::vector<KeyValue> pairs;
    if (!key_values(words, 1, {"durable"}, "the lab", &pairs, problem)) return false;
    for (const KeyValue& kv : pairs) {
        if (kv.value != "yes" && kv.value != "no") {
            *problem = format("durable '%s' is not yes or no", kv.value.c_str());
            return false;
        }
        // "durable" is the one key allowed and may be given once, so this runs at most once.
        lab->durable = kv.value == "yes";
    }
    *settings_line = line;
    return true;
}

// Sorts adapters and devices and gives the claimed ones their names: PHYSICALDRIVEn and a
// drive letter from e: to z: to disks and system drives, Tapen to tapes, each counted in
// adapter, bus, target, LUN order.
void assign_names(Lab* lab) {
    // Sorting first makes the names depend on the addresses and not on the order of the lines in
    // lab.conf. The sorted order is also the one the lab keeps from here on.
    std::stable_sort(lab->adapters.begin(), lab->adapters.end(),
                     [](const Adapter& a, const Adapter& b) { return a.number < b.number; });
    // The counters run on across adapters. In the default lab the system drives get PHYSICALDRIVE0
    // with e: and PHYSICALDRIVE1 with f:, the unclaimed disk takes no number, and the tape gets
    // Tape0.
    int physical = 0, tape = 0;
    for (Adapter& adapter : lab->adapters) {
        std::stable_sort(adapter.devices.begin(), adapter.devices.end(),
                         [](const Device& a, const Device& b) {
                             if (a.bus != b.bus) return a.bus < b.bus;
                             if (a.target != b.target) return a.target < b.target;
                             return a.lun < b.lun;
                         });
        for (Device& d : adapter.devices) {
            if (!d.claimed) continue;
            if (d.type == DeviceType::tape) {
                d.tape = tape++;
            } else {
                d.physical_drive = physical;
                // There are 22 letters from e to z: drive 0 gets e, drive 21 gets z, and drive 22
                // gets no letter but still its PHYSICALDRIVE number.
                if (physical <= 'z' - 'e') d.letter = char('e' + physical);
                ++physical;
            }
        }
    }
}

// Reads the text file NAME of the lab, at most LAB_TEXT_LIMIT bytes.
bool read_lab_text(const std::string& dir, const char* name, std::string* text, LabError* failure) {
    // Failures of lab_read_file are passed on unchanged, because read_lab_faults looks at the
    // error number to recognise a missing file.
    std::vector<uint8_t> bytes;
    bool more = false;
    if (!lab_read_file(dir, name, LAB_TEXT_LIMIT, &bytes, &more, failure)) return false;
    // A file over the limit is refused as a whole; parsing its first part would quietly lose the
    // lines behind it.
    if (more)
        return fail(failure, EFBIG,
                    format("qusk lab: %s holds more than %zu bytes, the most the lab reads of it",
                           lab_file(dir, name).c_str(), LAB_TEXT_LIMIT));
    text->assign(bytes.begin(), bytes.end());
    return true;
}

// Writes the text file NAME of the lab whole (no larger than the lab reads).
bool write_lab_text(const std::string& dir, const char* name, const std::string& text, bool sync,
                    LabError* failure) {
    // The same limit as for reading, so a file written here is not one that read_lab_text would
    // then refuse for its size.
    if (text.size() > LAB_TEXT_LIMIT)
        return fail(failure, EFBIG,
                    format("qusk lab: cannot write %s: %s (the lab reads at most %zu bytes of it)",
                           lab_file(dir, name).c_str(), std::strerror(EFBIG), LAB_TEXT_LIMIT));
    return lab_write_file(dir, name,
                          Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()), sync,
                          failure);
}

} // namespace

// The text has static storage: the pointer stays valid for the whole program and is not to be
// freed.
const char* default_lab_description() {
    return DEFAULT_LAB;
}

// Parses into a lab of its own and moves the result over only when every line was read and the
// names were given, so `*lab` is unchanged after a failure.
bool parse_lab_description(const std::string& text, const std::string& source, Lab* lab,
                           LabError* failure) {
    Lab parsed;
    int settings_line = 0;
    const bool ok =
        parse_lines(text, source, failure,
                    [&](const std::vector<std::string>& words, int line, std::string* problem) {
                        if (words[0] == "adapter")
                            return parse_adapter_line(words, &parsed, line, problem);
                        if (words[0] == "device")
                            return parse_device_line(words, &parsed, line, problem);
                        if (words[0] == "lab")
                            return parse_settings_line(words, &parsed, line, &settings_line,
                                                       problem);
                        *problem =
                            format("unknown word '%s' (adapter, device or lab)", words[0].c_str());
                        return false;
                    });
    if (!ok) return false;
    // Names can be given only now: a later line may declare a device with a lower address, which
    // would shift the numbers of those after it.
    assign_names(&parsed);
    // Only what the description defines is replaced; the directory and the pending faults in
    // `*lab` are left to read_lab_description and read_lab_faults.
    lab->adapters = std::move(parsed.adapters);
    lab->durable = parsed.durable;
    return true;
}

namespace {

// "count=N", N from 1 to LAB_MAX_FAULT_COUNT.
bool parse_count_word(const std::string& word, unsigned* count, std::string* problem) {
    uint64_t v = 0;
    // The prefix is tested first, so substr(6) is taken only from a word at least that long.
    // "count=" with nothing behind it fails in parse_number. Zero is refused because a count of
    // zero in a Fault is how format_faults recognises that no count is to be written.
    if (word.compare(0, 6, "count=") != 0 ||
        !parse_number(word.substr(6), LAB_MAX_FAULT_COUNT, &v) || v == 0) {
        *problem =
            format("expected count=N (1 to %u), not '%s'", LAB_MAX_FAULT_COUNT, word.c_str());
        return false;
    }
    *count = unsigned(v);
    return true;
}

// The caller has already matched words[0], so whatever is not "open" is "query" here.
bool parse_open_or_query_line(const std::vector<std::string>& words, Fault* fault,
                              std::string* problem) {
    if (words.size() < 3 || words.size() > 4) {
        *problem = "expected 'open PATH ERRNO [count=N]' or 'query QUERY ERRNO [count=N]'";
        return false;
    }
    if (words[0] == "open") {
        fault->kind = Fault::Kind::open;
        if (!fault_path_ok(words[1])) {
            *problem = format("'%s' is not a device path", words[1].c_str());
            return false;
        }
        fault->path = words[1];
    } else {
        fault->kind = Fault::Kind::query;
        if (!parse_fault_query(words[1], &fault->query)) {
            *problem = format("unknown query '%s' (rescan, inquiry, address or capabilities)",
                              words[1].c_str());
            return false;
        }
    }
    if (!parse_error_number(words[2], &fault->error)) {
        *problem = format("'%s' is no error number or name", words[2].c_str());
        return false;
    }
    // Without a fourth word the count keeps the value a new Fault starts with.
    return words.size() < 4 || parse_count_word(words[3], &fault->count, problem);
}

// device A:B:T:L KIND ARGUMENTS... [ili] [count=N]
bool parse_device_line(const std::vector<std::string>& words, Fault* fault, std::string* problem) {
    fault->kind = Fault::Kind::device;
    // The word device, the address and the kind; how many more words are needed depends on the
    // kind and is tested further down.
    if (words.size() < 3) {
        *problem = "expected 'device A:B:T:L KIND [ARGUMENTS] [count=N]'";
        return false;
    }
    if (!parse_device_address(words[1], &fault->adapter, &fault->bus, &fault->target,
                              &fault->lun)) {
        *problem =
            format("'%s' is not a device address A:B:T:L (adapter 0 to %u, bus 0 to %u, "
                   "target 0 to %u, LUN 0 to %u)",
                   words[1].c_str(), LAB_MAX_ADAPTER, LAB_MAX_BUS, LAB_MAX_TARGET, LAB_MAX_LUN);
        return false;
    }
    if (!parse_device_fault(words[2], &fault->device)) {
        *problem = format("unknown device fault '%s' (ua, busy, check, medium, nosense, short or "
                          "fail)",
                          words[2].c_str());
        return false;
    }
    // The optional last word is taken off this copy before the rest is counted: "medium 10 20
    // count=3" leaves the arguments 10 and 20 with a count of 3, and "ua 2 ili" leaves 2 with ili
    // set.
    std::vector<std::string> arguments(words.begin() + 3, words.end());
    const bool ua = fault->device == Fault::DeviceFault::ua;
    if (ua && !arguments.empty() && arguments.back() == "ili") {
        fault->ili = true;
        arguments.pop_back();
    }
    // The count of a unit attention is its argument, so count=N is not taken off for it: "ua 2
    // count=3" keeps two arguments and is refused by the test below.
    if (!ua && !arguments.empty() && arguments.back().compare(0, 6, "count=") == 0) {
        if (!parse_count_word(arguments.back(), &fault->count, problem)) return false;
        arguments.pop_back();
    }
    if (arguments.size() != device_fault_arguments(fault->device)) {
        *problem = format("expected '%s'", DEVICE_FAULTS[size_t(fault->device)].line);
        return false;
    }
    return parse_device_fault_arguments(arguments, fault, problem);
}

} // namespace

// All or nothing: `*faults` is replaced only when every line was read, and keeps its old content
// otherwise. The faults stay in the order of their lines.
bool parse_faults(const std::string& text, const std::string& source, std::vector<Fault>* faults,
                  LabError* failure) {
    std::vector<Fault> parsed;
    const bool ok = parse_lines(
        text, source, failure,
        [&](const std::vector<std::string>& words, int, std::string* problem) {
            // A new Fault for each line, so that no field carries over from the line before.
            Fault fault;
            bool read;
            if (words[0] == "open" || words[0] == "query")
                read = parse_open_or_query_line(words, &fault, problem);
            else if (words[0] == "device")
                read = parse_device_line(words, &fault, problem);
            else {
                *problem = format("unknown fault '%s' (open, query or device)", words[0].c_str());
                return false;
            }
            if (read) parsed.push_back(fault);
            return read;
        });
    if (!ok) return false;
    *faults = std::move(parsed);
    return true;
}

// The reverse of parse_faults: each line is written in the form the parser takes, in the order of
// the vector.
std::string format_faults(const std::vector<Fault>& faults) {
    std::string text = FAULTS_HEADER;
    // An error without a name in the table is written as its number; parse_error_number reads both
    // forms.
    auto error_word = [](int error) {
        const char* name = error_name(error);
        return name != nullptr ? std::string(name) : format("%d", error);
    };
    for (const Fault& f : faults) {
        if (f.kind == Fault::Kind::device) {
            text += "device " + device_address(f.adapter, f.bus, f.target, f.lun) + " " +
                    device_fault_name(f.device);
            switch (f.device) {
            case Fault::DeviceFault::ua:
                text += format(" %u", f.count);
                if (f.ili) text += " ili";
                break;
            case Fault::DeviceFault::check:
                // The quotes make the blank-separated bytes a single word for split_words; without
                // them "70 00 05" would count as three arguments.
                text += " \"" + format_sense_bytes(f.sense) + "\"";
                break;
            case Fault::DeviceFault::medium:
                text += format(" %u %u", unsigned(f.first), unsigned(f.last));
                break;
            case Fault::DeviceFault::short_data:
                text += format(" %u", unsigned(f.bytes));
                break;
            case Fault::DeviceFault::fail:
                text += " " + error_word(f.error);
                break;
            case Fault::DeviceFault::busy:
            case Fault::DeviceFault::nosense:
                break;
            }
            // A unit attention has written its count as its argument already, and the parser would
            // refuse a second one.
            if (f.device != Fault::DeviceFault::ua && f.count > 0)
                text += format(" count=%u", f.count);
            text += "\n";
            continue;
        }
        // The path goes out without quotes. It still reads back as one word because fault_path_ok
        // allows no blank, '"' or '#' in it.
        text += f.kind == Fault::Kind::open ? "open " + f.path
                                            : std::string("query ") + fault_query_name(f.query);
        text += " " + error_word(f.error);
        if (f.count > 0) text += format(" count=%u", f.count);
        text += "\n";
    }
    return text;
}

const char* fault_query_name(Fault::Query query) {
    return QUERY_NAMES[static_cast<size_t>(query)];
}

// The match is exact, case included; on failure `*query` is left as it was.
bool parse_fault_query(const std::string& word, Fault::Query* query) {
    for (size_t i = 0; i < std::size(QUERY_NAMES); ++i) {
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

// Sets the four results together after the last part was read, so a failure leaves them as they
// were.
bool parse_device_address(const std::string& text, unsigned* adapter, unsigned* bus,
                          unsigned* target, unsigned* lun) {
    const unsigned max[4] = {LAB_MAX_ADAPTER, LAB_MAX_BUS, LAB_MAX_TARGET, LAB_MAX_LUN};
    unsigned parts[4] = {};
    size_t start = 0;
    for (size_t i = 0; i < 4; ++i) {
        // The first three parts end at a colon and the last runs to the end of the text. In
        // "1:0:5:0:7" the last part is therefore "0:7", which the test for digits refuses.
        const size_t end = i < 3 ? text.find(':', start) : text.size();
        if (end == std::string::npos) return false;
        const std::string part = text.substr(start, end - start);
        uint64_t v = 0;
        // The test for digits is needed because parse_number alone would also take "0x10". Leading
        // zeros do pass, which remove_lab_files has to allow for.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
            !parse_number(part, max[i], &v))
            return false;
        parts[i] = unsigned(v);
        start = end + 1;
    }
    *adapter = parts[0];
    *bus = parts[1];
    *target = parts[2];
    *lun = parts[3];
    return true;
}

// Writes the one plain form of an address, decimal without leading zeros. parse_device_address
// reads it back, and remove_lab_files uses it to check a file's name.
std::string device_address(unsigned adapter, unsigned bus, unsigned target, unsigned lun) {
    return format("%u:%u:%u:%u", adapter, bus, target, lun);
}

std::string device_address(const Device& device) {
    return device_address(device.adapter, device.bus, device.target, device.lun);
}

// Blanks may stand between bytes but are not required: "70 00 05" and "700005" both give three
// bytes. `*sense` changes only on success.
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
        // Both digits of a byte must stand together, so "7 0" and an odd digit at the end are
        // refused.
        if (i + 1 >= text.size() || hex(text[i]) < 0 || hex(text[i + 1]) < 0) return false;
        bytes.push_back(uint8_t(hex(text[i]) << 4 | hex(text[i + 1])));
        i += 2;
        if (bytes.size() > LAB_MAX_SENSE) return false;
    }
    // Text that is empty or only blanks holds no sense bytes and is not accepted as an empty list.
    if (bytes.empty()) return false;
    *sense = std::move(bytes);
    return true;
}

// Two lowercase digits a byte with one blank between them, a form parse_sense_bytes reads back.
std::string format_sense_bytes(const std::vector<uint8_t>& sense) {
    std::string text;
    for (const uint8_t b : sense) text += format(text.empty() ? "%02x" : " %02x", unsigned(b));
    return text;
}

std::string escaped_text(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        // The cast keeps a byte such as 0xe9 from being widened as a negative number, which would
        // print as ffffffe9. A backslash is printable and passes unchanged, so the result is for
        // showing and cannot be turned back with certainty.
        const unsigned byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7e)
            shown += c;
        else
            shown += format("\\x%02x", byte);
    }
    return shown;
}

bool parse_u32(const std::string& text, uint32_t* value) {
    uint64_t v = 0;
    if (!parse_number(text, UINT32_MAX, &v)) return false;
    *value = uint32_t(v);
    return true;
}

// Fills only the fields that belong to fault->device, which must be set before the call. A failure
// may leave some of them changed, so the caller drops the fault, as parse_faults does.
bool parse_device_fault_arguments(const std::vector<std::string>& arguments, Fault* fault,
                                  std::string* problem) {
    // parse_device_line makes the same test, but this function can also be called directly, and
    // the subscripts below depend on it.
    if (arguments.size() != device_fault_arguments(fault->device)) {
        *problem = format("expected '%s'", DEVICE_FAULTS[size_t(fault->device)].line);
        return false;
    }
    switch (fault->device) {
    case Fault::DeviceFault::ua: {
        uint64_t count = 0;
        // Digits only, so a hexadecimal count is refused here although parse_number would take
        // one. Zero is refused since it would mean no unit attention at all.
        if (arguments[0].find_first_not_of("0123456789") != std::string::npos ||
            !parse_number(arguments[0], LAB_MAX_FAULT_COUNT, &count) || count == 0) {
            *problem = format("unit attention count '%s' is not a number from 1 to %u",
                              arguments[0].c_str(), LAB_MAX_FAULT_COUNT);
            return false;
        }
        fault->count = unsigned(count);
        return true;
    }
    case Fault::DeviceFault::check:
        if (!parse_sense_bytes(arguments[0], &fault->sense)) {
            *problem =
                format("sense '%s' is not 1 to %zu bytes as hex pairs (such as \"70 00 05\")",
                       arguments[0].c_str(), LAB_MAX_SENSE);
            return false;
        }
        return true;
    case Fault::DeviceFault::medium:
        // The first round reads FIRST and the second LAST. Both may be hexadecimal, as parse_u32
        // allows it.
        for (size_t i = 0; i < 2; ++i) {
            if (!parse_u32(arguments[i], i == 0 ? &fault->first : &fault->last)) {
                *problem =
                    format("LBA '%s' is not a number from 0 to 4294967295", arguments[i].c_str());
                return false;
            }
        }
        // LAST belongs to the range, so equal values are valid and mean a single block.
        if (fault->first > fault->last) {
            *problem = format("the LBA range %u to %u is empty: FIRST is above LAST",
                              unsigned(fault->first), unsigned(fault->last));
            return false;
        }
        return true;
    case Fault::DeviceFault::short_data:
        if (!parse_u32(arguments[0], &fault->bytes)) {
            *problem = format("byte count '%s' is not a number from 0 to 4294967295",
                              arguments[0].c_str());
            return false;
        }
        return true;
    case Fault::DeviceFault::fail:
        if (!parse_error_number(arguments[0], &fault->error)) {
            *problem =
                format("'%s' is no error number or name (such as EIO or 5)", arguments[0].c_str());
            return false;
        }
        return true;
    // These two take no arguments, and the test at the top has made sure that none were given.
    case Fault::DeviceFault::busy:
    case Fault::DeviceFault::nosense:
        return true;
    }
    return false;
}

// Gives the first entry of the table with this number, or null when there is none; the caller has
// to handle null, as format_faults does by writing the number.
const char* error_name(int error) {
    for (const ErrorName& e : LAB_ERROR_NAMES)
        if (e.error == error) return e.name;
    return nullptr;
}

// Names are tried first and match in either case, so "eio" works like "EIO". Otherwise the word
// must be plain decimal from 1 to MAX_ERROR_NUMBER: 4095 is taken, 4096, 0 and 0x5 are not.
bool parse_error_number(const std::string& word, int* error) {
    for (const ErrorName& e : LAB_ERROR_NAMES) {
        if (strcasecmp(word.c_str(), e.name) == 0) {
            *error = e.error;
            return true;
        }
    }
    uint64_t v = 0;
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos ||
        !parse_number(word, MAX_ERROR_NUMBER, &v) || v == 0)
        return false;
    *error = int(v);
    return true;
}

// The most specific order is fixed: drive letter, then physical drive, then tape. A device for
// which none of the three is set gives an empty list.
std::vector<std::string> device_names(const Device& device) {
    std::vector<std::string> names;
    if (device.letter != 0) names.push_back(format("\\\\.\\%c:", device.letter));
    // Zero is a valid drive number, so a negative value marks a device without one; the tape
    // number works the same way, while the letter uses zero for none.
    if (device.physical_drive >= 0)
        names.push_back(format("\\\\.\\PHYSICALDRIVE%d", device.physical_drive));
    if (device.tape >= 0) names.push_back(format("\\\\.\\Tape%d", device.tape));
    return names;
}

std::string adapter_name(const Adapter& adapter) {
    return format("\\\\.\\SCSI%u:", adapter.number);
}

bool fault_path_ok(const std::string& path) {
    if (path.size() <= 4 || path.size() > 64 || path.compare(0, 4, "\\\\.\\") != 0) return false;
    // Blanks, quotes and '#' are kept out because format_faults writes the path bare, and
    // split_words would part or cut it at one of them.
    return std::all_of(path.begin(), path.end(),
                       [](char c) { return c > 0x20 && c < 0x7f && c != '"' && c != '#'; });
}

// The description alone decides this: a directory that holds only a lock, faults or disks does not
// count as a lab yet, and open_lab then writes the default one.
bool lab_exists(const std::string& dir) {
    return lab_file_exists(dir, LAB_CONF);
}

bool make_lab_directory(const std::string& dir, LabError* failure) {
    return lab_directory(dir, true, failure);
}

bool lock_lab(const std::string& dir, FILE* notice, LabError* failure) {
    return lab_lock(dir, notice, failure);
}

bool write_default_lab(const std::string& dir, LabError* failure) {
    return write_lab_text(dir, LAB_CONF, DEFAULT_LAB, true, failure);
}

// Stops at the first file that cannot be removed; those removed before it stay removed.
bool remove_lab_files(const std::string& dir, LabError* failure) {
    for (const char* name : LAB_OWN_FILES)
        if (!lab_remove_file(dir, name, failure)) return false;

    // disks/: the names the lab gives, A-B-T-L.img and A-B-T-L.buf, and nothing else.
    std::vector<std::string> names;
    if (!lab_list_directory(dir, LAB_DISKS, &names, failure)) return false;
    for (const std::string& name : names) {
        // Skips a bare ".img", which has no address, and keeps the subtraction on the next line
        // from going below zero.
        if (name.size() <= 4) continue;
        const std::string ending = name.substr(name.size() - 4);
        if (ending != DISK_IMAGE_ENDING && ending != DISK_BUFFER_ENDING) continue;
        std::string address = name.substr(0, name.size() - 4);
        // With colons for dashes the name can go through parse_device_address, which checks the
        // ranges as well.
        std::replace(address.begin(), address.end(), '-', ':');
        unsigned a = 0, b = 0, t = 0, l = 0;
        // Writing the address again and comparing leaves names alone that only resemble the lab's:
        // "01-0-0-0.img" parses as 1:0:0:0, but that differs from "01:0:0:0", so the file is kept.
        if (parse_device_address(address, &a, &b, &t, &l) &&
            device_address(a, b, t, l) == address &&
            !lab_remove_file(dir, std::string(LAB_DISKS) + "/" + name, failure))
            return false;
    }
    lab_remove_directory(dir, LAB_DISKS); // only when nothing else is left in it
    return true;
}

// The directory is set last, so after a failed read or parse `*lab` still describes what it did
// before.
bool read_lab_description(const std::string& dir, Lab* lab, LabError* failure) {
    std::string text;
    if (!read_lab_text(dir, LAB_CONF, &text, failure)) return false;
    if (!parse_lab_description(text, lab_file(dir, LAB_CONF), lab, failure)) return false;
    lab->dir = dir;
    return true;
}

bool read_lab_faults(const std::string& dir, Lab* lab, LabError* failure) {
    std::string text;
    if (!read_lab_text(dir, LAB_FAULTS, &text, failure)) {
        // No faults file means no pending faults, which is how write_lab_faults stores an empty
        // list. `failure` has been filled in this case although the result is true, so it may be
        // read only after false.
        if (failure->error != ENOENT) return false;
        lab->faults.clear();
        return true;
    }
    return parse_faults(text, lab_file(dir, LAB_FAULTS), &lab->faults, failure);
}

bool write_lab_faults(const std::string& dir, const std::vector<Fault>& faults, LabError* failure,
                      bool sync) {
    // An empty list is stored by removing the file, so `sync` has an effect only when there are
    // faults to write.
    if (!faults.empty())
        return write_lab_text(dir, LAB_FAULTS, format_faults(faults), sync, failure);
    return lab_remove_file(dir, LAB_FAULTS, failure);
}

bool lab_tracing(const std::string& dir) {
    // Tracing is on unless the marker file exists, so a new lab traces without any setup.
    return !lab_file_exists(dir, LAB_TRACE_OFF);
}

bool set_lab_tracing(const std::string& dir, bool on, LabError* failure) {
    if (!on) return write_lab_text(dir, LAB_TRACE_OFF, TRACE_OFF_TEXT, true, failure);
    return lab_remove_file(dir, LAB_TRACE_OFF, failure);
}

bool clear_lab_trace(const std::string& dir, LabError* failure) {
    // If the current trace cannot be removed, the older one is left in place too.
    return lab_remove_file(dir, LAB_TRACE, failure) && lab_remove_file(dir, LAB_TRACE_OLD, failure);
}

// Opens the older file before the current one, so write_lab_trace puts the lines out from old to
// new. Either file may be missing; with both missing the trace has no parts and the call still
// succeeds.
bool open_lab_trace(const std::string& dir, LabTrace* trace, LabError* failure) {
    trace->parts.clear();
    for (const char* name : {LAB_TRACE_OLD, LAB_TRACE}) {
        LabTrace::Part part;
        part.path = lab_file(dir, name);
        if (!lab_open_file(dir, name, LabOpen::read, false, &part.file, failure)) {
            if (failure->error == ENOENT) continue;
            return false;
        }
        struct stat st {};
        if (fstat(part.file.fd, &st) != 0)
            return fail(
                failure, errno,
                format("qusk lab: cannot read %s: %s", part.path.c_str(), std::strerror(errno)));
        // The size is fixed at opening. write_lab_trace stops there, so lines added while it is
        // copying are left out and the copying comes to an end.
        part.size = uint64_t(st.st_size);
        trace->parts.push_back(std::move(part));
    }
    return true;
}

// Uses the trace up: each part's file is closed once it is copied, so a trace has to be opened
// again to be written a second time.
bool write_lab_trace(LabTrace& trace, FILE* out, LabError* failure) {
    std::vector<char> block(TRACE_COPY_BLOCK);
    for (LabTrace::Part& part : trace.parts) {
        uint64_t done = 0;
        while (done < part.size) {
            // The last block is cut to what remains: 150000 bytes go as 65536, 65536 and 18928.
            const size_t want = size_t(std::min<uint64_t>(block.size(), part.size - done));
            // Reads at an offset of its own instead of the file's position, so a retry after an
            // interruption asks for the same bytes again.
            const ssize_t n = pread(part.file.fd, block.data(), want, off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) break; // shorter than it was: removed by nothing but the lab
                return fail(failure, errno,
                            format("qusk lab: cannot read %s: %s", part.path.c_str(),
                                   std::strerror(errno)));
            }
            if (std::fwrite(block.data(), 1, size_t(n), out) != size_t(n))
                return fail(failure, errno,
                            format("qusk lab: cannot write the trace: %s", std::strerror(errno)));
            done += uint64_t(n);
        }
        part.file.close();
    }
    // The stream may still hold the last bytes, so an error such as a full disk can first show
    // here.
    if (std::fflush(out) != 0)
        return fail(failure, errno,
                    format("qusk lab: cannot write the trace: %s", std::strerror(errno)));
    return true;
}

// The path is relative to the lab's directory, with dashes for the colons of the address: device
// 1:0:0:0 gives 1-0-0-0.img under LAB_DISKS. remove_lab_files recognises disk files by this form,
// so the two must change together.
std::string disk_name(const Device& device) {
    return format("%s/%u-%u-%u-%u%s", LAB_DISKS, device.adapter, device.bus, device.target,
                  device.lun, DISK_IMAGE_ENDING);
}

// Differs from disk_name in the ending alone, so a disk's two files stand side by side.
std::string disk_buffer_name(const Device& device) {
    return format("%s/%u-%u-%u-%u%s", LAB_DISKS, device.adapter, device.bus, device.target,
                  device.lun, DISK_BUFFER_ENDING);
}

// The order matters: the lock needs the directory, and the test for a lab comes after the lock, so
// two processes starting together do not both find none and write the default. The description is
// then read from the file even when it was just written.
bool open_lab(const std::string& dir, FILE* notice, Lab* lab, LabError* failure) {
    if (!make_lab_directory(dir, failure) || !lock_lab(dir, notice, failure)) return false;
    if (!lab_exists(dir) && !write_default_lab(dir, failure)) return false;
    return read_lab_description(dir, lab, failure) && read_lab_faults(dir, lab, failure);
}

// Fills STANDARD_INQUIRY_SIZE bytes from the device's description, with the fields at the fixed
// offsets of the SCSI standard inquiry data. The block count and the address play no part in it.
void write_standard_inquiry(const Device& device, MutableBytes out) {
    const bool tape = device.type == DeviceType::tape;
    put_u8(out, 0, tape ? 1 : 0);    // peripheral device type: 0 direct access, 1 sequential
    put_u8(out, 1, tape ? 0x80 : 0); // bit 7: removable medium
    put_u8(out, 2, 2);               // version
    put_u8(out, 3, 2);               // response data format
    // This length counts the bytes behind byte 4 itself, so it is the whole size less five: 36
    // bytes in all would give 31.
    put_u8(out, 4, STANDARD_INQUIRY_SIZE - 5); // additional length
    // Clears the flag bytes, as `out` may still hold something else.
    for (size_t i = 5; i < 8; ++i) put_u8(out, i, 0);
    // Inquiry texts have a fixed width, are filled up with blanks and have no terminating null:
    // "QLAB" in an eight-character field is followed by four blanks.
    auto padded = [&](size_t off, const std::string& text, size_t length) {
        for (size_t i = 0; i < length; ++i)
            put_u8(out, off + i, i < text.size() ? uint8_t(text[i]) : uint8_t(' '));
    };
    padded(8, device.vendor, INQUIRY_VENDOR_LENGTH);
    padded(16, device.product, INQUIRY_PRODUCT_LENGTH);
    padded(32, device.revision, INQUIRY_REVISION_LENGTH);
}

// Counts up to the highest bus in use, the empty ones below it included: a single device on bus 2
// makes three buses. An adapter without devices still has one.
unsigned adapter_bus_count(const Adapter& adapter) {
    unsigned buses = 1;
    for (const Device& d : adapter.devices) buses = std::max(buses, d.bus + 1);
    return buses;
}

// A fixed start, one entry for each bus and one record for each device. Moving a device to a
// higher bus can therefore enlarge the data without adding a device. parse_device_line compares
// the result with INQUIRY_BUFFER_SIZE after each device it adds.
size_t inquiry_data_size(const Adapter& adapter) {
    return BUS_INFO_BUS_DATA + BUS_DATA_SIZE * adapter_bus_count(adapter) +
           INQUIRY_RECORD_SIZE * adapter.devices.size();
}
