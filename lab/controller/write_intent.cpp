// The write-intent record: its text, its writes during a run, and the resync at the next.
#include "controller/write_intent.h"

#include "controller/channels.h"
#include "controller/drive_data.h"
#include "controller/raid.h"
#include "controller/store.h"
#include "lab_disk.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t MAX_LBA = uint64_t(1) << 48; // far past any drive's blocks

// A decimal number at `*at` (digits only, at most `max`) followed by `end`.
bool read_number(Bytes text, size_t* at, char end, uint64_t max, uint64_t* value) {
    size_t i = *at;
    uint64_t v = 0;
    const size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    if (i == first || i >= text.size() || text[i] != uint8_t(end)) return false;
    *at = i + 1;
    *value = v;
    return true;
}

// The record's line for `w` into `line` (WRITE_INTENT_LINE_BYTES and a NUL): the numbers,
// spaces, the end of the line. Formatted on the stack: it comes before every write.
void line_of(const WriteIntent& w, char* line) {
    const int n = std::snprintf(line, WRITE_INTENT_LINE_BYTES, "%u %" PRIu64 " %u", w.drive, w.lba,
                                unsigned(w.count));
    const size_t used = std::min<size_t>(size_t(std::max(n, 0)), WRITE_INTENT_LINE_BYTES - 1);
    std::memset(line + used, ' ', WRITE_INTENT_LINE_BYTES - 1 - used);
    line[WRITE_INTENT_LINE_BYTES - 1] = '\n';
    line[WRITE_INTENT_LINE_BYTES] = '\0';
}

// Makes the record blank (WRITE_INTENT_LINE_BYTES, in a file of no more) and maps its line
// for the run's writes. In a durable lab the blank record is on stable storage first.
LabError ready_intent(LabContext& ctx, Controller& ctl) {
    const std::string name = write_intent_name(ctl.adapter), path = ctx.dir.path(name);
    ctl.intent_line.unmap();
    if (!ctl.intent.is_open())
        if (LabError failure = ctx.dir.open_file(name, LabOpen::update, false, &ctl.intent))
            return failure;
    const std::string blank = write_intent_blank();
    if (!set_lab_file_size(ctl.intent, 0) ||
        !write_at(ctl.intent, reinterpret_cast<const uint8_t*>(blank.data()), blank.size(), 0) ||
        (ctx.durable && !flush_lab_file(ctl.intent)))
        return lab_system_failure(errno, "write", path);
    ctl.intent_marked = false;
    if (!map_lab_file(ctl.intent, WRITE_INTENT_LINE_BYTES, &ctl.intent_line))
        return lab_system_failure(errno, "map", path);
    return {};
}

bool recorded(const ControllerModel& m, unsigned drive) {
    return drive < drive_count(m) && redundant_level(m.drives[drive].raid_level);
}

// Resynchronizes `count` blocks from `lba` of drive `number`, saying what could not be.
LabError resync(LabContext& ctx, Controller& ctl, unsigned number, uint64_t lba, uint64_t count,
                bool whole) {
    uint64_t unsynced = 0;
    if (LabError failure = drive_resync(ctx, ctl, number, lba, count, whole, &unsynced))
        return failure;
    if (unsynced > 0 || !drive_serves(ctl, number))
        ctx.notes.add(lab_format(
            "qusk lab: system drive %u: the stripes of a write that did not finish could not "
            "all be resynchronized (a member is down or cannot be read): their redundancy may "
            "not match their data; run a consistency check once its members are back",
            number));
    return {};
}

// Resynchronizes the stripes of the recorded write `w` from their data. `*kept` when they
// still cannot be while the drive's members are all up (a member's backing file fails
// there): the record must stay, and no other write take its slot (said). When a member that
// is down keeps them from it, the rebuild makes them whole: the record goes (said too).
LabError settle(LabContext& ctx, Controller& ctl, const WriteIntent& w, bool* kept) {
    *kept = false;
    uint64_t unsynced = 0;
    if (LabError failure = drive_resync(ctx, ctl, w.drive, w.lba, w.count, false, &unsynced))
        return failure;
    if (unsynced > 0 && drive_state(ctl.model, ctl.model.drives[w.drive]) == SD_ONLINE) {
        ctx.notes.add(lab_format(
            "qusk lab: system drive %u: the stripes of a write of %u blocks at LBA %" PRIu64
            " that failed cannot be resynchronized (a member's backing file fails there): "
            "writes to the controller's redundant drives are refused with WRITE ERROR until "
            "they can be (make the file work again, or take the member out)",
            w.drive, unsigned(w.count), w.lba));
        *kept = true;
        return {};
    }
    if (unsynced > 0 || !drive_serves(ctl, w.drive))
        ctx.notes.add(lab_format(
            "qusk lab: system drive %u: the stripes of a write that did not finish could not "
            "all be resynchronized (a member is down or cannot be read): their redundancy may "
            "not match their data; run a consistency check once its members are back",
            w.drive));
    return {};
}

// Whether `w` names blocks of a redundant drive the model has.
bool in_model(const ControllerModel& m, const WriteIntent& w) {
    return recorded(m, w.drive) && w.lba + w.count <= usable_blocks(m.drives[w.drive]);
}

// Stores `w`'s line into the mapped record: it names a write whose stripes may disagree.
LabError store_line(LabContext& ctx, Controller& ctl, const WriteIntent& w) {
    char line[WRITE_INTENT_LINE_BYTES + 1];
    line_of(w, line);
    std::memcpy(ctl.intent_line.bytes, line, WRITE_INTENT_LINE_BYTES);
    ctl.intent_marked = true;
    if (ctx.durable && !flush_lab_mapping(ctl.intent_line, ctl.intent))
        return lab_system_failure(errno, "write", ctx.dir.path(write_intent_name(ctl.adapter)));
    return {};
}

// The record an earlier write of the run left (one slot: no other write may take it while
// its stripes may disagree): resynchronized, given up when a member that is down keeps them
// from it, or kept, the next write `*refused`.
LabError settle_left(LabContext& ctx, Controller& ctl, bool* refused) {
    WriteIntent w;
    const Bytes line(ctl.intent_line.bytes, WRITE_INTENT_LINE_BYTES);
    if (parse_write_intent(line, &w) == IntentRead::intent && in_model(ctl.model, w))
        if (LabError failure = settle(ctx, ctl, w, refused); failure || *refused) return failure;
    clear_write_intent(ctx, ctl);
    return {};
}

} // namespace

std::string write_intent_name(unsigned adapter) {
    return CTL_STORE_PREFIX + std::to_string(adapter) + ".intent";
}

std::string write_intent_text(const WriteIntent& w) {
    char line[WRITE_INTENT_LINE_BYTES + 1];
    line_of(w, line);
    return std::string(line, WRITE_INTENT_LINE_BYTES);
}

std::string write_intent_blank() {
    return std::string(WRITE_INTENT_LINE_BYTES - 1, ' ') + "\n";
}

IntentRead parse_write_intent(Bytes bytes, WriteIntent* intent) {
    if (bytes.empty()) return IntentRead::none;
    if (bytes.size() > WRITE_INTENT_MAX_BYTES || bytes.back() != '\n') return IntentRead::bad;
    size_t end = bytes.size() - 1; // the line without its end and the spaces before it
    while (end > 0 && bytes[end - 1] == ' ') --end;
    if (end == 0) return IntentRead::none;
    // The numbers, each ended by a space but the last, which ends the line's text.
    std::vector<uint8_t> text(bytes.begin(), bytes.begin() + long(end));
    text.push_back('\n');
    size_t at = 0;
    uint64_t drive = 0, lba = 0, count = 0;
    if (!read_number(text, &at, ' ', CTL_MAX_SYSTEM_DRIVES - 1, &drive) ||
        !read_number(text, &at, ' ', MAX_LBA, &lba) ||
        !read_number(text, &at, '\n', UINT32_MAX, &count) || at != text.size() || count == 0)
        return IntentRead::bad;
    *intent = WriteIntent{unsigned(drive), lba, uint32_t(count)};
    return IntentRead::intent;
}

LabError mark_write_intent(LabContext& ctx, Controller& ctl, const WriteIntent& intent,
                           bool* refused) {
    *refused = false;
    if (!recorded(ctl.model, intent.drive) || intent.count == 0) return {};
    if (ctl.intent_line.bytes == nullptr) // the controller's load makes it ready first
        return lab_failure(EIO, "qusk lab: the write-intent record is not ready");
    if (ctl.intent_marked)
        if (LabError failure = settle_left(ctx, ctl, refused); failure || *refused) return failure;
    // A store into the mapped line: in the host's page cache before the first member write,
    // at no system call's cost. A durable lab puts it on stable storage, as it does every
    // member write.
    return store_line(ctx, ctl, intent);
}

void clear_write_intent(LabContext&, Controller& ctl) {
    if (!ctl.intent_marked) return;
    // Not synced: a record that outlives its write only makes the next run resync the
    // write's stripes, which hold what it left.
    std::memset(ctl.intent_line.bytes, ' ', WRITE_INTENT_LINE_BYTES - 1);
    ctl.intent_line.bytes[WRITE_INTENT_LINE_BYTES - 1] = '\n';
    ctl.intent_marked = false;
}

LabError resync_write_intent(LabContext& ctx, Controller& ctl) {
    const std::string name = write_intent_name(ctl.adapter);
    std::vector<uint8_t> bytes;
    bool more = false;
    if (LabError failure = ctx.dir.read_file(name, WRITE_INTENT_MAX_BYTES, &bytes, &more)) {
        if (failure.error != ENOENT) return failure;
        if (LabError made = make_channel_disk_files(ctx, ctl)) return made;
        return ready_intent(ctx, ctl);
    }
    WriteIntent w;
    IntentRead read = more ? IntentRead::bad : parse_write_intent(bytes, &w);
    if (read == IntentRead::none) return ready_intent(ctx, ctl);
    if (read == IntentRead::intent && !in_model(ctl.model, w))
        read = IntentRead::bad; // blocks the drive does not have
    if (read == IntentRead::intent) {
        ctx.notes.add(lab_format("qusk lab: a write of %u blocks at LBA %" PRIu64
                                 " of system drive %u did not finish (its run was killed, or its "
                                 "stripes could not be resynchronized): its stripes are "
                                 "resynchronized from their data",
                                 unsigned(w.count), w.lba, w.drive));
        bool kept = false;
        if (LabError failure = settle(ctx, ctl, w, &kept)) return failure;
        if (LabError failure = ready_intent(ctx, ctl)) return failure;
        return kept ? store_line(ctx, ctl, w) : LabError{};
    } else {
        ctx.notes.add(lab_format("qusk lab: %s is not a write-intent record (one line \"DRIVE "
                                 "LBA BLOCKS\", or empty): every redundant system drive is "
                                 "resynchronized whole",
                                 ctx.dir.path(name).c_str()));
        for (unsigned i = 0; i < drive_count(ctl.model); ++i)
            if (recorded(ctl.model, i))
                if (LabError failure =
                        resync(ctx, ctl, i, 0, usable_blocks(ctl.model.drives[i]), true))
                    return failure;
    }
    return ready_intent(ctx, ctl);
}
