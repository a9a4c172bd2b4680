// The system drive table (SYS_DRIVES): a 4-byte header and 8 system drive entries, each
// with 8 member records of 4 span extents. System drive i is shown as LUN i.
#include "quskdump.h"

#include <cstring>

namespace {

// Table header.
constexpr size_t SD_N_SYSDRVS = 0;
constexpr size_t SD_FILL0 = 1;
constexpr size_t SD_FILL1 = 2;
constexpr size_t SD_FLAGS = 3;
constexpr size_t SD_ENTRIES = 4;
constexpr size_t SD_ENTRY_SIZE = 420;
// System drive i starts at 4 + 420 * i, so the last, i = 7, starts at 2944 and ends at 3364.
constexpr unsigned SD_MAX_DRIVES = 8;

// System drive entry.
constexpr size_t ENTRY_STATE = 0;
// A byte of 0x85 therefore reads as level 5 with W letter B.
constexpr size_t ENTRY_LEVEL = 1; // bits 0-6 RAID level, bit 7 the W letter
constexpr size_t ENTRY_N_VDRVS = 2;
constexpr size_t ENTRY_AFFINITY = 3;
constexpr size_t ENTRY_MEMBERS = 4;
constexpr size_t MEMBER_SIZE = 52;
constexpr unsigned MAX_MEMBERS = 8;

// Member record and its span extents.
constexpr size_t MEMBER_NS = 0;
constexpr size_t MEMBER_SPANS = 4;
constexpr size_t SPAN_SIZE = 12;
constexpr unsigned MAX_SPANS = 4;
constexpr size_t SPAN_CHANNEL = 0;
constexpr size_t SPAN_TARGET = 1;
constexpr size_t SPAN_ST = 4;
constexpr size_t SPAN_BLKS = 8;

// These three checks tie the layout together from the inside out: 4 + 4 * 12 = 52 bytes per
// member, 4 + 8 * 52 = 420 per entry, 4 + 8 * 420 = 3364 for the table. Changing one size or count
// without the others stops the build.
static_assert(SD_ENTRIES + SD_MAX_DRIVES * SD_ENTRY_SIZE == SYS_DRIVES_SIZE);
static_assert(ENTRY_MEMBERS + MAX_MEMBERS * MEMBER_SIZE == SD_ENTRY_SIZE);
static_assert(MEMBER_SPANS + MAX_SPANS * SPAN_SIZE == MEMBER_SIZE);

// Counts are walked only as far as the table holds; the count byte itself is shown as is.
unsigned clamp_count(unsigned count, unsigned table_max) {
    return count < table_max ? count : table_max;
}

ByteView member(ByteView entry, unsigned j) {
    return sub_view(entry, ENTRY_MEMBERS + MEMBER_SIZE * j, MEMBER_SIZE);
}

// Extents are stored member first, then span. Member 2, span 1 lies 4 + 52 * 2 = 108 bytes into
// the entry for its record, then 4 + 12 * 1 = 16 into that record, 124 in all. Callers keep j
// below MAX_MEMBERS and s below MAX_SPANS, usually through clamp_count.
ByteView span(ByteView entry, unsigned j, unsigned s) {
    return sub_view(member(entry, j), MEMBER_SPANS + SPAN_SIZE * s, SPAN_SIZE);
}

// The span count of member record 0 governs the whole entry.
unsigned entry_ns(ByteView entry) {
    return get_u8(member(entry, 0), MEMBER_NS);
}

void print_span_extent(DumpOut out, ByteView ext) {
    const unsigned channel = get_u8(ext, SPAN_CHANNEL);
    const unsigned target = get_u8(ext, SPAN_TARGET);
    out_num(out, "channel", channel, " %x:", channel);
    out_num(out, "target", target, "%x", target);
}

// Blocks are 512 bytes, so 2048 of them make a megabyte. The quotient is at most 2097151, which is
// why the cast to int loses nothing.
void print_span_blocks(DumpOut out, ByteView ext) {
    const uint32_t st = get_le32(ext, SPAN_ST);
    const uint32_t blks = get_le32(ext, SPAN_BLKS);
    out_num(out, "st", st, " st=%08x", st);
    out_num(out, "blks", blks, " blks=%08x", blks);
    out_num(out, "mb", int(blks / 2048), " (%dMB)", int(blks / 2048));
}

// The two bits are tested independently, so 0xc0 prints "flags=Complex,Simple(c0)" and a byte with
// neither bit prints "No-Affinity". The hex byte follows in each case, which keeps the other six
// bits visible.
void print_flags(DumpOut out, unsigned flags) {
    out_text(out, "flags=");
    const bool is_complex = flags & 0x80;
    const bool is_simple = flags & 0x40;
    if (is_complex) out_text(out, "Complex");
    if (is_simple) {
        if (is_complex) out_text(out, ",");
        out_text(out, "Simple");
    }
    if (!is_complex && !is_simple) out_text(out, "No-Affinity");
    out_num(out, "flags", flags, "(%02x)\n", flags);
}

// Each out_item and out_list opened here needs its own out_end, on the raw path as well as the
// short one. An early exit from the span loop has to close the member list and the span item
// first, as the `continue` branch does.
void print_entry(DumpOut out, unsigned i, ByteView entry, bool raw) {
    const unsigned level_byte = get_u8(entry, ENTRY_LEVEL);
    const unsigned level = level_byte & 0x7f;
    const unsigned n_vdrvs = get_u8(entry, ENTRY_N_VDRVS);
    const unsigned state = get_u8(entry, ENTRY_STATE);
    const unsigned affinity = get_u8(entry, ENTRY_AFFINITY);
    out_item(out);
    out_num(out, "lun", i, "LUN %x: ", i);
    // The longest known name, "CRITICAL(04)", fills the 12 columns exactly. The FieldText is a
    // temporary that lives until the end of this statement, so its text may be used here but not
    // kept.
    out_num(out, "state", state, "%-12s ", sd_state_name(state).c_str());
    out_num(out, "raid_level", level, "R%x", level);
    out_str(out, "write_mode", (level_byte & 0x80) ? "B" : "T", "/W%c",
            (level_byte & 0x80) ? 'B' : 'T');
    out_num(out, "level", level_byte, "(%02x) ", level_byte);
    out_num(out, "aff", affinity, "%s ", affinity_text(affinity).c_str());
    out_num(out, "n_vdrvs", n_vdrvs, "n_vdrvs=%02x ", n_vdrvs);
    out_num(out, "size_mb", sd_size_mb(entry, level), "%s\n", sd_size_text(entry, level).c_str());

    const unsigned ns = entry_ns(entry);
    // Only the loop bounds are clamped. An ns byte of 0x20 is still printed as 20 while four spans
    // are walked.
    const unsigned spans = clamp_count(ns, MAX_SPANS);
    const unsigned members = clamp_count(n_vdrvs, MAX_MEMBERS);
    out_list(out, "spans");
    for (unsigned s = 0; s < spans; ++s) {
        out_item(out);
        out_num(out, "span", s, "       span=%x", s);
        out_num(out, "ns", ns, " ns=%02x", ns);
        out_list(out, "members");
        // The short form lists the channel and target of each member on one line and closes it
        // with the start and block count of member 0, which stand for the whole span.
        if (!raw) {
            for (unsigned j = 0; j < members; ++j) {
                out_item(out);
                print_span_extent(out, span(entry, j, s));
                out_end(out);
            }
            out_end(out);
            print_span_blocks(out, span(entry, 0, s));
            out_text(out, "\n");
            out_end(out);
            continue;
        }
        for (unsigned j = 0; j < members; ++j) {
            out_item(out);
            // The raw form gives each member its own line and its own start and block count.
            // Member 0 continues the span line, where its ns is already printed, so only later
            // members print theirs, indented to match.
            if (j > 0) {
                const unsigned member_ns = get_u8(member(entry, j), MEMBER_NS);
                out_num(out, "ns", member_ns, "              ns=%02x", member_ns);
            }
            print_span_extent(out, span(entry, j, s));
            print_span_blocks(out, span(entry, j, s));
            out_text(out, "\n");
            out_end(out);
        }
        out_end(out);
        out_end(out);
    }
    out_end(out);
    out_end(out);
}

} // namespace

void print_sd(DumpOut out, ByteView sd, bool raw) {
    const unsigned n_sysdrvs = get_u8(sd, SD_N_SYSDRVS);
    out_record(out, "SD", "SD - System Drives\n");
    out_num(out, "n_sysdrvs", n_sysdrvs, "n_sysdrvs=%02x ", n_sysdrvs);
    if (raw) {
        const unsigned fill0 = get_u8(sd, SD_FILL0);
        const unsigned fill1 = get_u8(sd, SD_FILL1);
        out_num(out, "fill0", fill0, "fill0=%02x ", fill0);
        out_num(out, "fill1", fill1, "fill1=%02x ", fill1);
    }
    print_flags(out, get_u8(sd, SD_FLAGS));

    // The header has printed the count byte as stored; the walk stops at eight entries, so
    // sub_view is not asked for one past the end of the table.
    const unsigned drives = clamp_count(n_sysdrvs, SD_MAX_DRIVES);
    out_list(out, "drives");
    for (unsigned i = 0; i < drives; ++i)
        print_entry(out, i, sub_view(sd, SD_ENTRIES + SD_ENTRY_SIZE * i, SD_ENTRY_SIZE), raw);
    out_end(out);
}

// A state outside the three known codes keeps "UNK" and its hex value, for example "UNK(07)".
FieldText sd_state_name(unsigned state) {
    const char* name = "UNK";
    if (state == 0x03) name = "ONLINE";
    if (state == 0x04) name = "CRITICAL";
    if (state == 0xff) name = "OFFLINE";
    FieldText t;
    std::snprintf(t.text, sizeof t.text, "%s(%02x)", name, state);
    return t;
}

// Bit 3 is tested first, so 0x0a gives "aff=c0p0,c1p0(0a)". The longest result, with all four
// paths, is 27 characters plus the terminating zero; strcpy and strcat check no length, so
// FieldText must hold at least that.
FieldText affinity_text(unsigned affinity) {
    // The path names, from bit 3 down to bit 0.
    constexpr const char* paths[] = {"c0p0", "c0p1", "c1p0", "c1p1"};
    FieldText t;
    std::strcpy(t.text, "aff=");
    bool any = false;
    for (unsigned k = 0; k < 4; ++k) {
        if (!(affinity >> (3 - k) & 1u)) continue;
        if (any) std::strcat(t.text, ",");
        std::strcat(t.text, paths[k]);
        any = true;
    }
    if (!any) std::strcat(t.text, "none");
    const size_t len = std::strlen(t.text);
    std::snprintf(t.text + len, sizeof t.text - len, "(%02x)", affinity);
    return t;
}

// The usable size in megabytes, from member 0's spans and the member count.
int32_t sd_size_mb(ByteView entry, unsigned level) {
    const unsigned spans = clamp_count(entry_ns(entry), MAX_SPANS);
    const int64_t n = clamp_count(get_u8(entry, ENTRY_N_VDRVS), MAX_MEMBERS);
    int64_t total = 0;
    for (unsigned s = 0; s < spans; ++s) {
        // Each span is cut to whole megabytes before it is multiplied, so the total adds up the
        // same per-span figures that print_span_blocks shows for member 0.
        const int64_t m = get_le32(span(entry, 0, s), SPAN_BLKS) / 2048;
        // With three members of 2048MB in one span, levels 0 and 7 give 6144, levels 1 and 6 give
        // 3072 and levels 3 and 5 give 4096. Another level adds nothing, so its size is 0.
        switch (level) {
        case 0:
        case 7:
            total += m * n;
            break;
        case 1:
        case 6:
            total += m * n / 2;
            break;
        case 3:
        case 5:
            total += m * (n - 1);
            break;
        default:
            break;
        }
    }
    // The sum is at most 4 * 2097151 * 8 = 67108832, well within 32 bits.
    return int32_t(total);
}

FieldText sd_size_text(ByteView entry, unsigned level) {
    FieldText t;
    std::snprintf(t.text, sizeof t.text, "(%dMB)", sd_size_mb(entry, level));
    return t;
}
