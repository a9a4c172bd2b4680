// The lab's description: the default lab.conf, its parser, the names its devices answer to,
// and their standard INQUIRY data.
#include "lab_description.h"

#include "hex_digit.h"
#include "lab_text.h"

#include <algorithm>

namespace {

// This text goes through the same parser as a user's lab.conf, since write_default_lab stores it
// and read_lab_description reads it back. An edit here must therefore keep the parser's rules: an
// adapter line stands before the device lines that refer to it, no key lies outside its type's
// list, and a disk has blocks=.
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
    "device 0 0 0 0 sysdrive drive=0 claimed=yes vendor=QLAB "
    "product=\"SYSTEM DRIVE 0\" revision=1.00\n"
    "device 0 0 1 0 sysdrive drive=1 claimed=yes vendor=QLAB "
    "product=\"SYSTEM DRIVE 1\" revision=1.00\n"
    "\n"
    "# Adapter 1: a plain SCSI adapter with a disk no class driver owns, and a tape.\n"
    "adapter 1 scsi\n"
    "device 1 0 0 0 disk blocks=2097152 claimed=no vendor=QLAB product=\"VIRTUAL DISK\" "
    "revision=1.00\n"
    "device 1 0 5 0 tape claimed=yes vendor=QLAB product=\"VIRTUAL TAPE\" revision=1.00\n";

// One number of a line, named `what` in its message.
LabError number_field(const std::string& text, const char* what, uint64_t min, uint64_t max,
                      uint64_t* value) {
    // The upper limit goes to parse_number and the lower one is checked here on the parsed value,
    // so the order of the two tests matters. After a failure *value may already have been written;
    // callers return at once and don't use it.
    if (parse_number(text, max, value) && *value >= min) return {};
    return lab_invalid(lab_format("%s '%s' is not a number from %llu to %llu", what, text.c_str(),
                                  static_cast<unsigned long long>(min),
                                  static_cast<unsigned long long>(max)));
}

// A vendor, product or revision: printable ASCII, where \xHH stands for the byte HH (any
// byte, so that a lab device can send what a hostile one would), at most `length` bytes.
LabError text_field(const std::string& text, const char* what, size_t length, std::string* value) {
    // The decoded bytes gather here and reach *value after the last check, so a rejected text
    // leaves the field's earlier content, such as a default vendor, as it was.
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Bytes from 0x80 up are rejected whether char is signed or not: as negative values they
        // fall below 0x20, as positive ones they lie above 0x7e. Such a text is printed through
        // escaped_text, because it holds characters unfit for a message.
        if (c < 0x20 || c > 0x7e) {
            return lab_invalid(lab_format("%s '%s' holds a character that is not printable ASCII",
                                          what, escaped_text(text).c_str()));
        }
        // The size test comes first so that both digits exist before they are read. Anything that
        // isn't a complete escape falls through and is kept literally: a text ending in \x4 keeps
        // those three characters.
        if (c == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex_digit(text[i + 2]) >= 0 &&
            hex_digit(text[i + 3]) >= 0) {
            // For \x41 the digits 4 and 1 give 4 << 4 | 1 = 0x41, the letter A. Adding 3 to i,
            // with the loop's own increment, steps over all four characters of the escape.
            bytes += char(hex_digit(text[i + 2]) << 4 | hex_digit(text[i + 3]));
            i += 3;
            continue;
        }
        bytes += c;
    }
    // The limit counts decoded bytes, not characters typed: a revision of four \xHH escapes is 16
    // characters in lab.conf but 4 bytes here, and fits.
    if (bytes.size() > length) {
        return lab_invalid(
            lab_format("%s '%s' is longer than %zu characters", what, text.c_str(), length));
    }
    *value = bytes;
    return {};
}

// The key=value words of a line from `first` on, each key among `allowed` and given once.
struct KeyValue {
    std::string key, value;
};

// Checks the form of the words, not their values: callers parse those afterwards and can rely on
// known, distinct keys in the order of the line. The caller passes an empty `pairs`; on failure it
// may hold the pairs read before the bad word.
LabError key_values(const std::vector<std::string>& words, size_t first,
                    const std::vector<const char*>& allowed, const char* owner,
                    std::vector<KeyValue>* pairs) {
    for (size_t i = first; i < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        // The split is at the first '=', so product=a=b has the value a=b. A word starting with
        // '=' has no key and is refused, while key= passes with an empty value that the key's own
        // check must judge.
        if (eq == std::string::npos || eq == 0) {
            return lab_invalid(lab_format("expected key=value, not '%s'", words[i].c_str()));
        }
        KeyValue kv{words[i].substr(0, eq), words[i].substr(eq + 1)};
        // kv.key is a std::string, so == compares characters and not the pointers held in
        // `allowed`.
        const bool known =
            std::any_of(allowed.begin(), allowed.end(), [&](const char* k) { return kv.key == k; });
        if (!known) {
            std::string list;
            for (const char* k : allowed) list += std::string(list.empty() ? "" : ", ") + k;
            return lab_invalid(allowed.empty() ? lab_format("unknown key '%s': %s takes none",
                                                            kv.key.c_str(), owner)
                                               : lab_format("unknown key '%s' for %s (%s)",
                                                            kv.key.c_str(), owner, list.c_str()));
        }
        // Without this check a repeated key would silently let the later value win, because
        // callers apply the pairs in order.
        for (const KeyValue& seen : *pairs) {
            if (seen.key == kv.key) {
                return lab_invalid(lab_format("key '%s' given twice", kv.key.c_str()));
            }
        }
        pairs->push_back(kv);
    }
    return {};
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a DeviceType is added. The empty string after it covers a value outside the enumeration.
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

// Returns a pointer into lab->adapters, which the next adapter appended to that vector may
// invalidate; use it within the current line and don't keep it.
Adapter* declared_adapter(Lab* lab, unsigned number) {
    for (Adapter& a : lab->adapters)
        if (a.number == number) return &a;
    return nullptr;
}

// Builds the adapter in a local and appends it as the last step, so a line that fails leaves `lab`
// unchanged. The line number is kept for the message about a later duplicate.
LabError parse_adapter_line(const std::vector<std::string>& words, Lab* lab, int line) {
    if (words.size() < 3) {
        return lab_invalid("expected 'adapter NUMBER raid|scsi [key=value ...]'");
    }
    uint64_t number = 0;
    if (LabError failure = number_field(words[1], "adapter number", 0, LAB_MAX_ADAPTER, &number))
        return failure;
    // Numbers must be unique because device lines and find_adapter look an adapter up by number
    // and take the first match.
    if (const Adapter* seen = declared_adapter(lab, unsigned(number))) {
        return lab_invalid(
            lab_format("adapter %u is already declared on line %d", unsigned(number), seen->line));
    }
    Adapter adapter;
    adapter.number = unsigned(number);
    adapter.line = line;
    std::vector<KeyValue> pairs;
    // A raid adapter starts with the largest grid and its keys can shrink it: with channels=2
    // alone it has 2 channels of 16 targets. A scsi adapter keeps 0 by 0 from the struct's
    // defaults.
    if (words[2] == "raid") {
        adapter.kind = AdapterKind::raid;
        adapter.channels = LAB_MAX_CHANNELS;
        adapter.targets = LAB_MAX_CHANNEL_TARGETS;
        if (LabError failure =
                key_values(words, 3, {"channels", "targets"}, "a raid adapter", &pairs))
            return failure;
    } else if (words[2] == "scsi") {
        adapter.kind = AdapterKind::scsi;
        // The empty list makes any key an error, so the loop over `pairs` below has nothing to do
        // for a scsi adapter.
        if (LabError failure = key_values(words, 3, {}, "a scsi adapter", &pairs)) return failure;
    } else {
        return lab_invalid(
            lab_format("unknown adapter kind '%s' (raid or scsi)", words[2].c_str()));
    }
    // The else branch takes whatever isn't channels as targets, which holds because key_values let
    // no other key through. A new adapter key needs a branch of its own here as well as its place
    // in the list.
    for (const KeyValue& kv : pairs) {
        uint64_t v = 0;
        if (kv.key == "channels") {
            if (LabError failure = number_field(kv.value, "channels", 1, LAB_MAX_CHANNELS, &v))
                return failure;
            adapter.channels = unsigned(v);
        } else {
            if (LabError failure =
                    number_field(kv.value, "targets", 1, LAB_MAX_CHANNEL_TARGETS, &v))
                return failure;
            adapter.targets = unsigned(v);
        }
    }
    lab->adapters.push_back(adapter);
    return {};
}

// Resolves the address first, then lets the device type choose the permitted keys, then fills in
// defaults and applies the keys over them. The device joins its adapter after the last check, so a
// failing line adds nothing.
LabError parse_device_line(const std::vector<std::string>& words, Lab* lab, int line) {
    if (words.size() < 6) {
        return lab_invalid(
            "expected 'device ADAPTER BUS TARGET LUN disk|tape|sysdrive [key=value ...]'");
    }
    uint64_t number = 0, bus = 0, target = 0, lun = 0;
    if (LabError failure = number_field(words[1], "adapter number", 0, LAB_MAX_ADAPTER, &number))
        return failure;
    if (LabError failure = number_field(words[2], "bus", 0, LAB_MAX_BUS, &bus)) return failure;
    if (LabError failure = number_field(words[3], "target", 0, LAB_MAX_TARGET, &target))
        return failure;
    if (LabError failure = number_field(words[4], "lun", 0, LAB_MAX_LUN, &lun)) return failure;
    // The device is stored inside its adapter, which is why the adapter line has to come first.
    // The pointer stays good to the end of this method: what grows here is adapter->devices, not
    // the vector that holds the adapter.
    Adapter* adapter = declared_adapter(lab, unsigned(number));
    if (adapter == nullptr) {
        return lab_invalid(
            lab_format("adapter %u is not declared on an earlier line", unsigned(number)));
    }
    Device device;
    device.adapter = unsigned(number);
    device.bus = unsigned(bus);
    device.target = unsigned(target);
    device.lun = unsigned(lun);
    device.line = line;
    // Searching this adapter's devices is enough, as the adapter number is part of the address.
    // Two devices at one address would leave find_device returning the first and the other out of
    // reach.
    for (const Device& seen : adapter->devices) {
        if (seen.bus == device.bus && seen.target == device.target && seen.lun == device.lun) {
            return lab_invalid(lab_format("device %u %u %u %u is already declared on line %d",
                                          device.adapter, device.bus, device.target, device.lun,
                                          seen.line));
        }
    }

    // The type's keys and its name for messages are chosen together. A key added to a list must
    // also get a branch in the loop below, whose last else treats what is left as revision.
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
            return lab_invalid(
                lab_format("a sysdrive belongs to a raid adapter; adapter %u is a scsi adapter",
                           adapter->number));
        }
    } else {
        return lab_invalid(
            lab_format("unknown device type '%s' (disk, tape or sysdrive)", words[5].c_str()));
    }
    std::vector<KeyValue> pairs;
    if (LabError failure = key_values(words, 6, allowed, owner, &pairs)) return failure;

    // These flags record that a key was given, which the value can't tell: drive=0 is a valid
    // drive and also the field's default.
    bool have_blocks = false, have_drive = false;
    device.vendor = "QLAB";
    device.revision = "1.00";
    // A system drive starts with no product, since its default name contains a drive number that
    // isn't known until the keys have been read.
    device.product = device.type == DeviceType::tape   ? "VIRTUAL TAPE"
                     : device.type == DeviceType::disk ? "VIRTUAL DISK"
                                                       : "";
    // Keys may come in any order, so checks that depend on more than one of them, or on a missing
    // one, wait until after this loop.
    for (const KeyValue& kv : pairs) {
        uint64_t v = 0;
        if (kv.key == "blocks") {
            if (LabError failure = number_field(kv.value, "blocks", 1, LAB_MAX_BLOCKS, &v))
                return failure;
            device.blocks = v;
            have_blocks = true;
        } else if (kv.key == "drive") {
            if (LabError failure = number_field(kv.value, "drive", 0, LAB_MAX_SYSTEM_DRIVE, &v))
                return failure;
            device.drive = unsigned(v);
            have_drive = true;
        } else if (kv.key == "claimed") {
            if (kv.value != "yes" && kv.value != "no") {
                return lab_invalid(lab_format("claimed '%s' is not yes or no", kv.value.c_str()));
            }
            // Without this key the device keeps the struct's default and is claimed, so it will
            // get names in assign_names.
            device.claimed = kv.value == "yes";
        } else if (kv.key == "vendor") {
            if (LabError failure =
                    text_field(kv.value, "vendor", INQUIRY_VENDOR_LENGTH, &device.vendor))
                return failure;
        } else if (kv.key == "product") {
            if (LabError failure =
                    text_field(kv.value, "product", INQUIRY_PRODUCT_LENGTH, &device.product))
                return failure;
        } else if (LabError failure =
                       text_field(kv.value, "revision", INQUIRY_REVISION_LENGTH, &device.revision))
            return failure;
    }
    // A system drive's size is its controller's; blocks= of one is taken and not used.
    if (device.type == DeviceType::disk && !have_blocks) {
        return lab_invalid(lab_format("%s needs blocks=", device_type_name(device.type)));
    }
    if (device.type == DeviceType::sysdrive) {
        if (!have_drive) {
            return lab_invalid("sysdrive needs drive=");
        }
        // Drive numbers are unique within one adapter, not across the lab: drive 0 may appear
        // under two raid adapters, but not at two addresses of the same one.
        for (const Device& seen : adapter->devices) {
            if (seen.type == DeviceType::sysdrive && seen.drive == device.drive) {
                return lab_invalid(
                    lab_format("system drive %u of adapter %u is already declared on line %d",
                               device.drive, adapter->number, seen.line));
            }
        }
        // Drive 1 becomes SYSTEM DRIVE 1. An explicitly empty product= on a system drive gets this
        // name too, whereas on a disk or tape it replaces the default and stays empty.
        if (device.product.empty()) device.product = lab_format("SYSTEM DRIVE %u", device.drive);
    }
    adapter->devices.push_back(device);
    return {};
}

// lab [durable=yes|no]: the lab's own settings, on one line.
LabError parse_settings_line(const std::vector<std::string>& words, Lab* lab, int line,
                             int* settings_line) {
    // 0 stands for no settings line yet, so this relies on line numbers starting above 0. A bare
    // `lab` line counts as the one settings line, leaves durable at false, and makes a second one
    // an error.
    if (*settings_line != 0) {
        return lab_invalid(
            lab_format("the lab's settings are already given on line %d", *settings_line));
    }
    std::vector<KeyValue> pairs;
    if (LabError failure = key_values(words, 1, {"durable"}, "the lab", &pairs)) return failure;
    // durable is the one key admitted above, so kv.key isn't tested; a second setting would need
    // that test.
    for (const KeyValue& kv : pairs) {
        if (kv.value != "yes" && kv.value != "no") {
            return lab_invalid(lab_format("durable '%s' is not yes or no", kv.value.c_str()));
        }
        lab->durable = kv.value == "yes";
    }
    *settings_line = line;
    return {};
}

// Sorts adapters and devices and gives the claimed ones their names: PHYSICALDRIVEn and a
// drive letter from e: to z: to disks and system drives, Tapen to tapes, each counted in
// adapter, bus, target, LUN order.
void assign_names(Lab* lab) {
    // The names follow sorted order and not the order of lines, so rearranging lab.conf doesn't
    // rename anything. Adding a claimed device at a lower address does shift the names of its kind
    // that come after it.
    std::stable_sort(lab->adapters.begin(), lab->adapters.end(),
                     [](const Adapter& a, const Adapter& b) { return a.number < b.number; });
    // The counters run across adapters. In the default lab the two system drives become
    // PHYSICALDRIVE0 with e: and PHYSICALDRIVE1 with f:, the unclaimed disk gets no name, and the
    // tape becomes Tape0.
    int physical = 0, tape = 0;
    for (Adapter& adapter : lab->adapters) {
        std::stable_sort(adapter.devices.begin(), adapter.devices.end(),
                         [](const Device& a, const Device& b) {
                             if (a.bus != b.bus) return a.bus < b.bus;
                             if (a.target != b.target) return a.target < b.target;
                             return a.lun < b.lun;
                         });
        for (Device& d : adapter.devices) {
            // An unclaimed device uses up no number: the next claimed disk takes the number it
            // would have had without it. Its fields keep -1 and 0, which device_names reads as no
            // name.
            if (!d.claimed) continue;
            if (d.type == DeviceType::tape) {
                d.tape = tape++;
            } else {
                d.physical_drive = physical;
                // 'z' - 'e' is 21, so drive 0 gets e: and drive 21 gets z:. From drive 22 on a
                // disk has its PHYSICALDRIVE number but no letter, since the count goes on outside
                // this test.
                if (physical <= 'z' - 'e') d.letter = char('e' + physical);
                ++physical;
            }
        }
    }
}

} // namespace

const char* default_lab_description() {
    return DEFAULT_LAB;
}

// Sends each line to the handler for its first word and collects the results in a local Lab. The
// handlers report what is wrong without saying where; parse_lab_lines gets `source` along with the
// text.
LabError parse_lab_description(const std::string& text, const std::string& source, Lab* lab) {
    // Parsing into a local keeps the caller's Lab whole when a line fails: *lab is replaced in one
    // move after everything has passed.
    Lab parsed;
    int settings_line = 0;
    const LabError failure =
        parse_lab_lines(text, source, [&](const std::vector<std::string>& words, int line) {
            // words[0] is read without a size test, so parse_lab_lines must call this with at
            // least one word, never for a blank or comment line.
            if (words[0] == "adapter") return parse_adapter_line(words, &parsed, line);
            if (words[0] == "device") return parse_device_line(words, &parsed, line);
            if (words[0] == "lab") return parse_settings_line(words, &parsed, line, &settings_line);
            return lab_invalid(
                lab_format("unknown word '%s' (adapter, device or lab)", words[0].c_str()));
        });
    if (failure) return failure;
    // Naming waits for the last line, because a later line may declare a device that sorts before
    // those already read.
    assign_names(&parsed);
    *lab = std::move(parsed);
    return {};
}

bool lab_exists(const LabDirectory& dir) {
    return dir.exists(LAB_CONF);
}

// A read failure returns before parsing, so here too `lab` is left as it was. The file's full path
// becomes the source named in parse messages.
LabError read_lab_description(const LabDirectory& dir, Lab* lab) {
    std::string text;
    if (LabError failure = read_lab_text(dir, LAB_CONF, &text)) return failure;
    return parse_lab_description(text, dir.path(LAB_CONF), lab);
}

LabError write_default_lab(const LabDirectory& dir) {
    return write_lab_text(dir, LAB_CONF, DEFAULT_LAB, true);
}

// The pointer refers into `lab` and lasts while that Lab is neither changed nor replaced by a new
// parse. The same goes for the device that find_device returns.
const Adapter* find_adapter(const Lab& lab, unsigned number) {
    for (const Adapter& a : lab.adapters)
        if (a.number == number) return &a;
    return nullptr;
}

const Device* find_device(const Lab& lab, const DeviceAddress& address) {
    const Adapter* adapter = find_adapter(lab, address.adapter);
    if (adapter == nullptr) return nullptr;
    for (const Device& d : adapter->devices)
        if (d.address() == address) return &d;
    return nullptr;
}

// Each name depends on its own field, so the list may be empty for an unclaimed device, or hold a
// PHYSICALDRIVE without a letter once the letters have run out. A claimed tape has its Tape name
// alone.
std::vector<std::string> device_names(const Device& device) {
    std::vector<std::string> names;
    if (device.letter != 0) names.push_back(lab_format("\\\\.\\%c:", device.letter));
    if (device.physical_drive >= 0)
        names.push_back(lab_format("\\\\.\\PHYSICALDRIVE%d", device.physical_drive));
    if (device.tape >= 0) names.push_back(lab_format("\\\\.\\Tape%d", device.tape));
    return names;
}

std::string adapter_name(const Adapter& adapter) {
    return lab_format("\\\\.\\SCSI%u:", adapter.number);
}

// Cuts the text at its colons and range-checks each part in turn; 1:0:5:0 gives adapter 1, bus 0,
// target 5, LUN 0. The results are written after all four parts pass, so false leaves the caller's
// variables unchanged.
bool parse_device_address(const std::string& text, unsigned* adapter, unsigned* bus,
                          unsigned* target, unsigned* lun) {
    const unsigned max[4] = {LAB_MAX_ADAPTER, LAB_MAX_BUS, LAB_MAX_TARGET, LAB_MAX_LUN};
    unsigned parts[4] = {};
    size_t start = 0;
    for (size_t i = 0; i < 4; ++i) {
        // The last part runs to the end of the text instead of to a colon. With a fifth part, as
        // in 1:0:5:0:2, it would be 0:2, which the digit test refuses; with too few parts the
        // search for a colon fails.
        const size_t end = i < 3 ? text.find(':', start) : text.size();
        if (end == std::string::npos) return false;
        const std::string part = text.substr(start, end - start);
        uint64_t v = 0;
        // The digit test is needed beside parse_number because numbers in lab.conf may be
        // hexadecimal, while an address takes decimal digits and no sign, blank or 0x.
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

// Prints the numbers without padding, which gives an address one standard spelling.
// remove_disk_files compares a file's name with it, so changing this format would change which
// files a reset removes.
std::string device_address(unsigned adapter, unsigned bus, unsigned target, unsigned lun) {
    return lab_format("%u:%u:%u:%u", adapter, bus, target, lun);
}

std::string device_address(const Device& device) {
    return device_address(device.adapter, device.bus, device.target, device.lun);
}

// Lays out the full 96-byte record and lets the size of `out` decide how much of it the caller
// receives. The offsets used don't depend on that size, so a 36-byte `out` relies on put_u8 and
// put_be16 to cope with positions past the end.
void write_standard_inquiry(const Device& device, MutableBytes out) {
    const bool tape = device.type == DeviceType::tape;
    // Version descriptors (SAM-3, SPC-3, then SBC-2 or SSC-2, no version claimed of each).
    constexpr unsigned SAM_3 = 0x0060, SPC_3 = 0x0300, SBC_2 = 0x0320, SSC_2 = 0x0360;
    constexpr size_t VERSION_DESCRIPTORS = 58;
    // Bytes of `out` beyond the 96th aren't touched, not even cleared; a caller with a larger
    // buffer has to allow for that.
    const MutableBytes o = out.first(std::min(out.size(), STANDARD_INQUIRY_SIZE));
    std::fill(o.begin(), o.end(), uint8_t(0)); // the bytes below not set are zero
    put_u8(o, 0, tape ? 1 : 0);    // peripheral device type: 0 direct access, 1 sequential
    put_u8(o, 1, tape ? 0x80 : 0); // bit 7: removable medium
    put_u8(o, 2, 0x05);            // version: SPC-3
    put_u8(o, 3, 0x12);            // HiSup (LUNs as REPORT LUNS lists them), format 2
    // The field counts the bytes that follow it: 96 - 5 = 91. It describes the full record and
    // stays 91 when `out` is shorter, so a reader can tell that more data exists.
    put_u8(o, 4, STANDARD_INQUIRY_SIZE - 5); // additional length
    put_u8(o, 7, tape ? 0 : 0x02);           // CmdQue: a disk queues commands
    // Fills the field's whole width, with blanks after the text and no terminating zero: QLAB as
    // vendor becomes four letters and four blanks. Text beyond `length` would be cut, though
    // text_field has already refused longer values from lab.conf.
    auto padded = [&](size_t off, const std::string& text, size_t length) {
        for (size_t i = 0; i < length; ++i)
            put_u8(o, off + i, i < text.size() ? uint8_t(text[i]) : uint8_t(' '));
    };
    padded(8, device.vendor, INQUIRY_VENDOR_LENGTH);
    padded(16, device.product, INQUIRY_PRODUCT_LENGTH);
    padded(32, device.revision, INQUIRY_REVISION_LENGTH);
    // The three two-byte descriptors lie at 58, 60 and 62, high byte first; the rest of the
    // descriptor area stays zero from the fill above.
    put_be16(o, VERSION_DESCRIPTORS, SAM_3);
    put_be16(o, VERSION_DESCRIPTORS + 2, SPC_3);
    put_be16(o, VERSION_DESCRIPTORS + 4, tape ? SSC_2 : SBC_2);
}
