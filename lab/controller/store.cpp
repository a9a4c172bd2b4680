// The controller's store: the model's records in one file, read back only when it reads back
// whole; an earlier version's ten files converted once.
#include "controller/store.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <vector>

namespace {

// The store's records by their place in CTL_STORE_RECORDS.
constexpr size_t STORE_CONFIG = 0;
constexpr size_t STORE_ENQ3 = 5;
constexpr size_t STORE_INQUIRY = 9;
// Compares two names at compile time, so that a reordering of CTL_STORE_RECORDS that leaves one of
// the three indexes pointing at another record stops the build. The loop ends at the first
// difference or at the end of n, and the last comparison then holds only if both strings ended
// together: "enq" against "enq3" gives false.
constexpr bool named(size_t i, const char* name) {
    const char* n = CTL_STORE_RECORDS[i].name;
    while (*n != '\0' && *n == *name) ++n, ++name;
    return *n == *name;
}
static_assert(named(STORE_CONFIG, "config") && named(STORE_ENQ3, "enq3") &&
              named(STORE_INQUIRY, "inquiry"));

// controller-A/NAME, in the lab.
std::string store_name(unsigned adapter, const char* name) {
    return CTL_STORE_PREFIX + std::to_string(adapter) + "/" + name;
}

// An empty string passes. Bytes of 80h and up fail whether char is signed (they are negative,
// below 20h) or unsigned (they are above 7Eh).
bool printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// The format attribute counts parameters from 1: the format is the second, its arguments start at
// the third, so the compiler checks each call's arguments against its format.
[[gnu::format(LAB_PRINTF, 2, 3)]] LabError problem(const std::string& source, const char* format,
                                                   ...) {
    va_list args;
    va_start(args, format);
    const std::string what = lab_vformat(format, args);
    va_end(args);
    return lab_failure(EINVAL, "qusk lab: " + source + ": " + what);
}

// What the records hold that no controller keeps: counters and names of empty positions,
// statistics of drives the configuration does not have, names that are not printable.
LabError holds_only_the_possible(const ControllerModel& m, const std::string& source) {
    for (unsigned c = 0; c < CTL_MAX_CHANNELS; ++c)
        for (unsigned t = 0; t < CTL_MAX_TARGETS; ++t) {
            const PhysicalDevice& d = m.devices[c][t];
            // A present device may carry any counter values; only its three strings are checked.
            // The tests below the continue are for empty positions alone.
            if (d.present) {
                if (!printable(d.vendor) || !printable(d.product) || !printable(d.revision))
                    return problem(source,
                                   "the inquiry record holds a byte that is not printable ASCII "
                                   "for the device at %x:%x",
                                   c, t);
                continue;
            }
            if (d.pari != 0 || d.soft != 0 || d.hard != 0 || d.misc != 0)
                return problem(source,
                               "the errors record counts errors at %x:%x, a position without a "
                               "device",
                               c, t);
            if (d.rds != 0 || d.rdsecs != 0 || d.wts != 0 || d.wtsecs != 0)
                return problem(source,
                               "the pdstats record counts commands at %x:%x, a position without "
                               "a device",
                               c, t);
            if (!d.vendor.empty() || !d.product.empty() || !d.revision.empty())
                return problem(source,
                               "the inquiry record names a device at %x:%x, a position without "
                               "one",
                               c, t);
        }
    // Starts at the first drive past the configuration's count: with a count of 3, drives 0 to 2
    // may have any statistics, and those from 3 on must be all zero.
    for (unsigned i = m.drive_count; i < CTL_MAX_SYSTEM_DRIVES; ++i) {
        const SystemDrive& d = m.drives[i];
        if (d.reads != 0 || d.read_secs != 0 || d.writes != 0 || d.write_secs != 0 ||
            d.read_hits != 0)
            return problem(source,
                           "the sdstats record counts commands of system drive %u, which the "
                           "configuration does not have",
                           i);
    }
    return {};
}

// The bytes of a store file, exactly `size` of them; EINVAL when it holds another count, or
// when it is missing (a part of the store).
LabError read_exactly(const LabDirectory& dir, const std::string& name, size_t size,
                      std::vector<uint8_t>* bytes) {
    bool more = false;
    if (LabError failure = dir.read_file(name, size, bytes, &more)) {
        // A missing file here means a store with a part gone. ENOENT would read as "no store",
        // which load_controller_model answers with the default model, so the error becomes EINVAL;
        // the message stays as it was.
        if (failure.error == ENOENT) failure.error = EINVAL;
        return failure;
    }
    if (!more && bytes->size() == size) return {};
    return lab_failure(EINVAL,
                       lab_format("qusk lab: %s holds %s%zu bytes, not %zu", dir.path(name).c_str(),
                                  more ? "more than " : "", bytes->size(), size));
}

// The files of an earlier version's store, each record's, config last: a store whose removal
// stops half way is still known by its config.
template <typename F>
void for_earlier_files(F each) {
    // The index runs from 1 to the count and is taken modulo the count: with ten records, 1 to 9
    // come first and 10 % 10 = 0, the config, comes last.
    for (size_t i = 1; i <= CTL_STORE_RECORD_COUNT; ++i)
        each(CTL_STORE_RECORDS[i % CTL_STORE_RECORD_COUNT].name);
}

// Reads an earlier version's store (DIR/controller-A/config and the nine files beside it),
// writes it as one store and removes its files.
LabError convert_earlier_store(const LabDirectory& dir, unsigned adapter, unsigned channels,
                               unsigned targets, ControllerModel* model, LabNotes& notes) {
    std::vector<std::vector<uint8_t>> bytes(CTL_STORE_RECORD_COUNT);
    StoreRecords records;
    for (size_t i = 0; i < CTL_STORE_RECORD_COUNT; ++i) {
        const StoreRecord& r = CTL_STORE_RECORDS[i];
        // The first file that is missing or of the wrong size ends the conversion, before anything
        // has been written or removed.
        if (LabError failure = read_exactly(dir, store_name(adapter, r.name), r.bytes, &bytes[i]))
            return failure;
        records.record[i] = bytes[i];
    }
    ControllerModel m;
    if (LabError failure = restore_store(records, channels, targets, true,
                                         dir.path(store_name(adapter, "config")), &m))
        return failure;
    // The new store must be written before the first old file goes: if this fails, the ten files
    // are all still there and the next load converts them again.
    if (LabError failure = save_controller_model(dir, adapter, m)) return failure;
    // The store is written: a file of the earlier one that stays is said, and no longer read.
    for_earlier_files([&](const char* name) {
        // A removal that fails only adds a note, since the model is already kept in the new store;
        // the loop goes on to the other files.
        for (const std::string& n : {store_name(adapter, name), store_name(adapter, name) + ".new"})
            if (LabError left = dir.remove_file(n)) notes.add(left.message);
    });
    notes.add(lab_format("qusk lab: %s: the store of an earlier version is now %s",
                         controller_store_dir(dir.name(), adapter).c_str(),
                         dir.path(store_name(adapter, CTL_STORE_FILE)).c_str()));
    *model = std::move(m);
    return {};
}

} // namespace

// This function and the next two fix the grid at 6x16, which gives the builders the two-parameter
// form that StoreRecord::build needs and keeps each record's size the same whatever grid the model
// has.
void build_store_config(const ControllerModel& model, MutableBytes out) {
    build_full_config(model, GRID_6x16, out);
}

void build_store_errors(const ControllerModel& model, MutableBytes out) {
    build_err(model, GRID_6x16, out);
}

void build_store_pdstats(const ControllerModel& model, MutableBytes out) {
    build_pds(model, GRID_6x16, out);
}

std::string controller_store_dir(const std::string& dir, unsigned adapter) {
    return dir + "/" + CTL_STORE_PREFIX + std::to_string(adapter);
}

// Works bit by bit, without a table. For empty input the register keeps its starting FFFFFFFFh and
// the result is 0; the nine ASCII digits "123456789" give CBF43926h, the usual check value of this
// CRC.
uint32_t controller_store_crc(Bytes bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (const uint8_t b : bytes) {
        crc ^= b;
        // 0u - (crc & 1) is all ones when the low bit is set and 0 when it is not, so the
        // polynomial is XORed in only for a 1 bit shifted out. A register of 1 becomes EDB88320h,
        // a register of 2 becomes 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

ControllerModel stored_model(const ControllerModel& model) {
    ControllerModel m = model;
    for (unsigned c = 0; c < CTL_MAX_CHANNELS; ++c)
        for (unsigned t = 0; t < CTL_MAX_TARGETS; ++t) {
            PhysicalDevice& d = m.devices[c][t];
            // The whole entry is reset, counters and strings too. Leftovers of a device that has
            // gone would otherwise be saved, and holds_only_the_possible would refuse the store at
            // the next load.
            if (c >= m.channels || t >= m.targets || !d.present) d = PhysicalDevice{};
        }
    for (unsigned i = drive_count(m); i < CTL_MAX_SYSTEM_DRIVES; ++i) m.drives[i] = SystemDrive{};
    return m;
}

void build_store_records(const ControllerModel& model, MutableBytes out) {
    std::fill(out.begin(), out.end(), uint8_t(0));
    const ControllerModel m = stored_model(model);
    size_t at = 0;
    for (const StoreRecord& r : CTL_STORE_RECORDS) {
        // A record that does not fit in what is left of out is passed over and its bytes stay
        // zero; at still advances, so each record keeps its fixed place.
        if (at + r.bytes <= out.size()) r.build(m, out.subspan(at, r.bytes));
        at += r.bytes;
    }
}

LabError restore_store(const StoreRecords& records, unsigned channels, unsigned targets,
                       bool earlier, const std::string& source, ControllerModel* model) {
    // The sizes are checked before anything else because the steps below rely on them: the inquiry
    // offsets and the comparison with the rebuilt records would otherwise run past the end of a
    // short record.
    const Bytes* r = records.record;
    for (size_t i = 0; i < CTL_STORE_RECORD_COUNT; ++i)
        if (r[i].size() != CTL_STORE_RECORDS[i].bytes)
            return problem(source, "the %s record holds %zu bytes, not %zu",
                           CTL_STORE_RECORDS[i].name, r[i].size(), CTL_STORE_RECORDS[i].bytes);

    // The grid the store was written with, then every record.
    ControllerModel m;
    // The grid is set by hand, ahead of the records, because their restore functions skip the grid
    // fields and restore_full_config checks the system drive table against the grid the model
    // already has.
    const Grid grid = enq3_grid(r[STORE_ENQ3]);
    m.channels = grid.channels;
    m.targets = grid.targets;
    if (m.channels < 1 || m.channels > CTL_MAX_CHANNELS || m.targets < 1 ||
        m.targets > CTL_MAX_TARGETS)
        return problem(source,
                       "the enq3 record's grid of %u channels of %u targets is not one a "
                       "controller has",
                       m.channels, m.targets);
    // All records go into the local m, so a refusal part way through leaves the caller's model
    // untouched.
    for (size_t i = 0; i < CTL_STORE_RECORD_COUNT; ++i)
        if (Refusal refusal = CTL_STORE_RECORDS[i].restore(r[i], &m))
            return lab_failure(EINVAL, "qusk lab: " + source + ": " + refusal.reason);

    // An earlier version kept the names of positions outside the grid it was written with.
    std::vector<uint8_t> inquiry(r[STORE_INQUIRY].begin(), r[STORE_INQUIRY].end());
    if (earlier)
        for (unsigned c = 0; c < CTL_MAX_CHANNELS; ++c)
            for (unsigned t = 0; t < CTL_MAX_TARGETS; ++t) {
                PhysicalDevice& d = m.devices[c][t];
                // Presence comes from the config record, restored in the loop above, so this pass
                // cannot be moved ahead of it.
                if (d.present) continue;
                d.vendor.clear();
                d.product.clear();
                d.revision.clear();
                // Entries lie channel by channel: with 16 targets to a channel, position 1:2 is
                // entry 18 and starts at byte 28 x 18 = 504. The copy is blanked along with the
                // model, or the comparison below would find names that the rebuilt record no
                // longer has.
                const size_t at = INQUIRY_STORE_ENTRY_BYTES * (c * CTL_MAX_TARGETS + t);
                std::fill_n(inquiry.begin() + long(at), INQUIRY_STORE_ENTRY_BYTES, uint8_t(0));
            }
    if (LabError failure = holds_only_the_possible(m, source)) return failure;

    // Each record, built again, is the record stored.
    for (size_t i = 0; i < CTL_STORE_RECORD_COUNT; ++i) {
        // Rebuilding also tests the fields that restoring skips, such as counts and limits: a
        // stored value that disagrees with the rest of the model shows up as a differing byte. m
        // must still have the store's own grid here, since the records were built with it.
        const Bytes stored = i == STORE_INQUIRY ? Bytes(inquiry) : r[i];
        std::vector<uint8_t> again(CTL_STORE_RECORDS[i].bytes, 0);
        CTL_STORE_RECORDS[i].build(m, again);
        const auto differ = std::mismatch(stored.begin(), stored.end(), again.begin());
        if (differ.first != stored.end())
            return problem(source,
                           "the %s record is not what its model gives (byte %zu is %02xh, not "
                           "%02xh)",
                           CTL_STORE_RECORDS[i].name, size_t(differ.first - stored.begin()),
                           unsigned(*differ.first), unsigned(*differ.second));
    }

    // The lab's grid, which must hold the system drives.
    m.channels = std::min(channels, CTL_MAX_CHANNELS);
    m.targets = std::min(targets, CTL_MAX_TARGETS);
    // The table was already checked against the grid it was stored with; this checks it against
    // the lab's. A store written at 6x16 with a span on channel 5 is refused in a lab of 5
    // channels, which has only channels 0 to 4.
    if (Refusal refusal = check_stored_drives(r[STORE_CONFIG], m))
        return lab_failure(EINVAL, "qusk lab: " + source + ": " + refusal.reason);
    *model = std::move(m);
    return {};
}

LabError load_controller_model(const LabDirectory& dir, unsigned adapter, unsigned channels,
                               unsigned targets, ControllerModel* model, LabNotes& notes) {
    const std::string name = store_name(adapter, CTL_STORE_FILE);
    const std::string path = dir.path(name);
    std::vector<uint8_t> bytes;
    bool more = false;
    if (LabError failure = dir.read_file(name, CTL_STORE_BYTES, &bytes, &more)) {
        // Only a missing file leads on to the earlier store or the default. Any other read error
        // is returned, so that an unreadable store is not replaced by a default model.
        if (failure.error != ENOENT) return failure;
        // The config file stands for the whole earlier store, as it is the last one removed. This
        // is reached only while there is no model file, so a converted store is not converted
        // again.
        if (dir.exists(store_name(adapter, "config")))
            return convert_earlier_store(dir, adapter, channels, targets, model, notes);
        *model = default_controller_model(channels, targets); // no store: the default
        return {};
    }
    // The exact size is settled first; the fixed offsets used below, up to the CRC in the last
    // four bytes, depend on it.
    if (more || bytes.size() != CTL_STORE_BYTES)
        return lab_failure(EINVAL,
                           lab_format("qusk lab: %s holds %s%zu bytes, not %zu", path.c_str(),
                                      more ? "more than " : "", bytes.size(), CTL_STORE_BYTES));
    const Bytes store = bytes;
    // Eight characters are compared because the array also holds a terminating zero, which the
    // file does not. This comes before the CRC so that a file of another kind or version is
    // reported as that and not as damaged.
    if (!std::equal(CTL_STORE_MAGIC, CTL_STORE_MAGIC + 8, store.begin()) ||
        get_le32(store, 8) != CTL_STORE_VERSION || get_le32(store, 12) != CTL_STORE_BYTES)
        return lab_failure(EINVAL, lab_format("qusk lab: %s is not a controller store of this "
                                              "version (it does not begin with \"%s\", version "
                                              "%u, size %zu)",
                                              path.c_str(), CTL_STORE_MAGIC,
                                              unsigned(CTL_STORE_VERSION), CTL_STORE_BYTES));
    const uint32_t stored = get_le32(store, CTL_STORE_BYTES - 4);
    const uint32_t crc = controller_store_crc(store.first(CTL_STORE_BYTES - 4));
    if (stored != crc)
        return lab_failure(EINVAL, lab_format("qusk lab: %s is damaged: its CRC-32 is %08x, its "
                                              "bytes give %08x",
                                              path.c_str(), unsigned(stored), unsigned(crc)));
    StoreRecords records;
    size_t at = CTL_STORE_HEADER_BYTES;
    for (size_t i = 0; i < CTL_STORE_RECORD_COUNT; ++i) {
        // Records have no lengths or separators in the file; their places follow from the table's
        // sizes alone. The config starts at 16 and the lunmap at 16 + 4660 = 4676, so a change of
        // order or size changes the file's layout.
        records.record[i] = store.subspan(at, CTL_STORE_RECORDS[i].bytes);
        at += CTL_STORE_RECORDS[i].bytes;
    }
    return restore_store(records, channels, targets, false, path, model);
}

LabError save_controller_model(const LabDirectory& dir, unsigned adapter,
                               const ControllerModel& model) {
    std::vector<uint8_t> bytes(CTL_STORE_BYTES, 0);
    const MutableBytes store = bytes;
    std::copy(CTL_STORE_MAGIC, CTL_STORE_MAGIC + 8, store.begin());
    put_le32(store, 8, CTL_STORE_VERSION);
    put_le32(store, 12, uint32_t(CTL_STORE_BYTES));
    build_store_records(model, store.subspan(CTL_STORE_HEADER_BYTES, CTL_STORE_RECORD_BYTES));
    // The CRC goes in last, as it covers the header and all the records; a byte changed after this
    // line would make the next load report damage.
    put_le32(store, CTL_STORE_BYTES - 4, controller_store_crc(store.first(CTL_STORE_BYTES - 4)));
    return dir.write_file(store_name(adapter, CTL_STORE_FILE), bytes, true);
}

LabError remove_controller_store(const LabDirectory& dir, unsigned adapter) {
    const std::string own = store_name(adapter, CTL_STORE_FILE);
    for (const std::string& name : {own, own + ".new"})
        if (LabError failure = dir.remove_file(name)) return failure;
    LabError failure;
    for_earlier_files([&](const char* name) {
        // After the first failure nothing more is removed and that failure is the one returned. As
        // the config goes last, a removal that stops at another file leaves it in place, and the
        // remains are still recognised as a store.
        for (const std::string& n : {store_name(adapter, name), store_name(adapter, name) + ".new"})
            if (!failure) failure = dir.remove_file(n);
    });
    if (failure) return failure;
    // The result is not used: a directory that still holds other files stays, and the store itself
    // has been removed by then.
    dir.remove_directory(CTL_STORE_PREFIX + std::to_string(adapter)); // when it is empty
    return {};
}
