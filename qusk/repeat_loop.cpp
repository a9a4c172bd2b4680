// The repeat loop: the fill pattern, the passes with their stepping and random LBAs,
// random sizes and pauses, the LBA and time stamps of written blocks, the read-back check,
// the progress of a long loop, the loop's statistics at its end (their files written), and
// the controller-parameters checksum of -recalc.
#include "latency_clock.h"
#include "latency_picture.h"
#include "loop_statistics.h"
#include "output_file.h"
#include "progress_signal.h"
#include "qusk.h"

#include <algorithm>
#include <csignal>
#include <string>

namespace {

constexpr size_t LBA_FIELD = 2;         // CDB bytes 2..5 of a 10-byte read or write
constexpr size_t WRAPPED_LBA_FIELD = 4; // CDB bytes 4..7 of the pass-through form
constexpr size_t COUNT_HIGH = 7;        // CDB byte 7, not in the pass-through form
constexpr size_t COUNT_LOW = 8;
constexpr size_t TIMESTAMP_OFFSET = 1; // the tick count starts at byte 1 of a block
constexpr size_t LBA_STAMP_SIZE = 4;

// The controller-parameters record: 31 words summed, then the checksum word chksum.
constexpr size_t CONFIG2_WORDS = 31;
constexpr size_t CONFIG2_CHKSUM = 62; // u16

uint32_t random_state = 1;

// The progress of a loop: a line on standard error for each SIGUSR1, and on a terminal the
// display, one line written over with \r, from the loop's first second on.
constexpr uint32_t DISPLAY_AFTER_MS = 1000;
constexpr uint32_t DISPLAY_EVERY_MS = 250;

// Set by the handler, read and cleared between commands: the handler itself prints nothing.
volatile sig_atomic_t progress_asked = 0;

void ask_progress(int) {
    progress_asked = 1;
}

struct Progress {
    uint32_t passes = 0;  // the loop count
    uint32_t done = 0;    // the passes completed
    uint64_t bytes = 0;   // moved by the passes whose status was GOOD
    uint32_t lba = 0;     // the LBA of the last pass
    uint32_t start = 0;   // the tick count when the loop began
    bool display = false; // standard error is a terminal (and -v does not fill it)
    size_t width = 0;     // the terminal's columns, 0 when it does not say
    bool drawn = false;   // the display was drawn once
    uint32_t drawn_at = 0;
    size_t shown = 0; // the characters of the display on the screen now, 0 when it is off
};

Progress progress;

void start_progress(uint32_t passes, bool verbose) {
    progress = Progress{};
    progress.passes = passes;
    progress.start = tick_count();
    progress.display = !verbose && stderr_is_terminal();
    if (progress.display) progress.width = stderr_terminal_width();
    progress_asked = 0;
}

// "qusk: pass 1234 of 10000, LBA 9872 (0x00002690), 5321 commands/s, 12.3%, ETA 0:00:01,
// 2.72 MB/s": the passes completed, the LBA of the last one, the passes per second since the
// loop began, the share of the passes done (rounded down to a tenth), the time the passes
// left would take at that pace (rounded down to a second), and the bytes moved per second
// (MB: a million bytes).
std::string progress_line(uint32_t now) {
    const uint32_t elapsed = std::max<uint32_t>(now - progress.start, 1);
    const unsigned long long rate = uint64_t(progress.done) * 1000 / elapsed;
    const unsigned long long tenths =
        progress.passes == 0 ? 1000 : uint64_t(progress.done) * 1000 / progress.passes;
    const unsigned long long left_s =
        progress.done == 0
            ? 0
            : uint64_t(progress.passes - progress.done) * elapsed / progress.done / 1000;
    return format_message(
        "qusk: pass %lu of %lu, LBA %lu (0x%08X), %llu commands/s, %llu.%llu%%, ETA "
        "%llu:%02llu:%02llu, %.2f MB/s",
        static_cast<unsigned long>(progress.done), static_cast<unsigned long>(progress.passes),
        static_cast<unsigned long>(progress.lba), progress.lba, rate, tenths / 10, tenths % 10,
        left_s / 3600, left_s / 60 % 60, left_s % 60, double(progress.bytes) / 1000.0 / elapsed);
}

// The display drawn over what it showed before: cut to the terminal's width less one
// column, so that it never wraps, and padded with blanks over a longer line before it.
void draw_display(uint32_t now) {
    std::string text = "\r";
    text.append(progress_line(now));
    if (progress.width > 1 && text.size() > progress.width) text.resize(progress.width);
    const size_t length = text.size() - 1;
    if (progress.shown > length) text.append(progress.shown - length, ' ');
    std::fputs(text.c_str(), stderr);
    progress.shown = length;
    progress.drawn = true;
    progress.drawn_at = now;
}

// Between two passes: the line a signal asked for, and the display when it is due. The
// last pass draws nothing, as the display would be cleared at once.
void step_progress(bool last) {
    if (progress_asked != 0) {
        progress_asked = 0;
        clear_progress();
        std::fprintf(stderr, "%s\n", progress_line(tick_count()).c_str());
    }
    if (!progress.display || last) return;
    const uint32_t now = tick_count();
    if (now - progress.start < DISPLAY_AFTER_MS) return;
    if (progress.drawn && now - progress.drawn_at < DISPLAY_EVERY_MS) return;
    draw_display(now);
}

// The loop's statistics, when any of -stats, -statsjson, -latlog and -latsvg asks for them.
LoopStatistics loop_statistics;
bool measured = false;

bool measuring(const RunSettings& s) {
    return s.stats || s.statsjsonfd >= 0 || s.latlogfd >= 0 || s.latsvgfd >= 0;
}

// A document written whole to its file, or false.
bool write_whole(int fd, const std::string& text) {
    return write_all(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size()) == text.size();
}

bool write_failed(const std::string& name) {
    clear_progress();
    std::fprintf(stderr, "Error writing %s.\n", name.c_str());
    return false;
}

// The end of a measured loop, once: with -stats the display is left standing (drawn with the
// last pass) and the summary follows it; then the summary's JSON, the log's last lines and
// the picture go to their files. False when one of them could not be written whole, after
// saying which.
bool finish_statistics(const RunSettings& s) {
    if (!measured || loop_statistics.finished) return true;
    LoopStatistics& st = loop_statistics;
    st.finished = true;
    st.end_ns = latency_clock_ns();
    bool ok = true;
    if (s.latlogfd >= 0 && !flush_latency_log(st)) ok = write_failed(s.latlogname);
    if (s.stats) {
        if (progress.drawn) {
            draw_display(tick_count());
            std::fputs("\n", stderr);
            progress.shown = 0;
        }
        print_summary(stderr, st);
    }
    if (s.statsjsonfd >= 0 && !write_whole(s.statsjsonfd, summary_json(st)))
        ok = write_failed(s.statsjsonname);
    if (s.latsvgfd >= 0 && !write_whole(s.latsvgfd, latency_svg(st)))
        ok = write_failed(s.latsvgname);
    return ok;
}

// A read or write pass asks for its blocks, count x 512 bytes, whatever DataTransferLength it
// was sent with (-s, a data file's length, or the count a plain read before it moved); what
// it moved is DataTransferLength after a GOOD completion. Bytes it did not move are never
// taken for written or read blocks: a short write, and a short read whose data is checked
// (-p) or stamped (-lba), end the run; a short plain read is said with -v, and goes on.
void check_transfer(const RunSettings& s, const ScsiPassThroughDirect& sptd, uint32_t pass) {
    if (!(s.readcmd || s.writecmd) || sptd.ScsiStatus != SCSI_GOOD) return;
    const uint64_t asked = uint64_t(s.count) * QUSK_BLKSIZE;
    const uint32_t moved = sptd.DataTransferLength;
    if (moved >= asked) return;
    const std::string line =
        format_message("Short transfer in pass %u at LBA 0x%08X (%u): %u of %u bytes moved.\n",
                       pass, s.lba, s.lba, moved, uint32_t(asked));
    if (s.writecmd || s.pattern || s.lbastamp) {
        finish_statistics(s);
        error_exit(line, STATUS_SHORT_TRANSFER);
    }
    if (!s.verbose) return;
    clear_progress();
    std::fputs(line.c_str(), stderr);
}

} // namespace

void clear_progress() {
    if (progress.shown == 0) return;
    std::string blanks(progress.shown + 2, ' ');
    blanks.front() = '\r';
    blanks.back() = '\r';
    std::fputs(blanks.c_str(), stderr);
    progress.shown = 0;
}

void fill_pattern(const RunSettings& settings, MutableBytes buffer) {
    if (!settings.pattern || !settings.writecmd) return;
    const size_t length =
        settings.trap ? size_t(*settings.trap) * QUSK_BLKSIZE : size_t(maxbuffersize);
    std::fill_n(buffer.begin(), std::min(length, buffer.size()), *settings.pattern);
}

void stamp_blocks(const RunSettings& settings, MutableBytes buffer) {
    if (!settings.writecmd) return;
    const size_t blocks = std::min<size_t>(settings.count, buffer.size() / QUSK_BLKSIZE);
    if (settings.lbastamp)
        for (size_t k = 0; k < blocks; ++k)
            put_le32(buffer, k * QUSK_BLKSIZE, settings.lba + uint32_t(k));
    if (settings.timestamp) {
        const uint32_t tick = tick_count();
        for (size_t k = 0; k < blocks; ++k)
            put_le32(buffer, k * QUSK_BLKSIZE + TIMESTAMP_OFFSET, tick);
    }
}

ReadCheck check_read_data(Bytes buffer, uint32_t count, uint8_t pattern, bool stamps,
                          uint32_t lba) {
    const size_t length = std::min<size_t>(size_t(count) * QUSK_BLKSIZE, buffer.size());
    for (size_t d = 0; d < length; ++d) {
        if (get_u8(buffer, d) == pattern) continue;
        const uint32_t block = uint32_t(d / QUSK_BLKSIZE);
        const size_t in_block = d % QUSK_BLKSIZE;
        if (stamps && in_block == 0) {
            const uint32_t expected = lba + block;
            const uint32_t found = get_le32(buffer, d);
            if (found != expected) {
                clear_progress();
                std::fprintf(stderr, "LBA stamp incorrect: expected: 0x%08X found: 0x%08X\n",
                             expected, found);
                return {2, block, uint32_t(d)};
            }
            d += LBA_STAMP_SIZE - 1; // the walk goes on after the stamp
        } else if (!(stamps && in_block < LBA_STAMP_SIZE)) {
            return {1, block, uint32_t(d)};
        }
    }
    return {};
}

void seed_random(uint32_t seed) {
    random_state = seed;
}

int32_t random_below(uint32_t n) {
    random_state = random_state * 214013u + 2531011u;
    const uint32_t r = random_state >> 16 & 0x7fff;
    // n taken as a signed number, the product in single precision, truncated.
    const float bound = float(int32_t(n));
    return int32_t(float(r) / 32768.0f * bound);
}

void store_lba(const RunSettings& settings, uint32_t value, MutableBytes cdb) {
    put_be32(cdb, settings.pt ? WRAPPED_LBA_FIELD : LBA_FIELD, value);
}

unsigned config2_checksum(Bytes record) {
    unsigned sum = 0;
    for (size_t i = 0; i < CONFIG2_WORDS; ++i) sum = (sum + get_le16(record, 2 * i)) & 0xffff;
    return sum;
}

void recalc_checksum(const RunSettings& settings, MutableBytes record) {
    const unsigned sum = config2_checksum(record);
    if (settings.debug != 0) {
        std::fprintf(stderr, "Old config2 checksum was %8.8X\n", get_le16(record, CONFIG2_CHKSUM));
        std::fprintf(stderr, "New config2 checksum is  %8.8X\n", sum);
    }
    put_le16(record, CONFIG2_CHKSUM, sum);
}

void run_loop(Request& request, RunSettings& s) {
    ScsiPassThroughDirect& sptd = request.record.sptd;
    const MutableBytes cdb(sptd.Cdb);
    seed_random(s.seed.value_or(1));
    const ProgressSignal progress_signal(ask_progress);
    start_progress(s.loopcount, s.verbose);
    measured = measuring(s);
    if (measured) {
        loop_statistics.log_fd = s.latlogfd;
        start_statistics(loop_statistics);
        request.statistics = &loop_statistics;
    }
    while (s.loopcount != 0) {
        --s.loopcount;
        send_request(request, s);
        ++progress.done;
        progress.lba = s.lba;
        const bool good = sptd.ScsiStatus == SCSI_GOOD;
        if (good) progress.bytes += sptd.DataTransferLength;
        if (measured) note_pass(loop_statistics, good, sptd.DataTransferLength);

        check_transfer(s, sptd, progress.done);
        if (s.readcmd && s.pattern && sptd.ScsiStatus == SCSI_GOOD && request.readoutput) {
            const ReadCheck check =
                check_read_data(request.buffer, s.count, *s.pattern, s.lbastamp, s.lba);
            if (check.result != 0) {
                ++loop_statistics.miscompares;
                finish_statistics(s);
                const uint32_t lba = s.lba + check.block;
                error_exit(
                    format_message("Miscompare (%d) detected at LBA %ld (0x%08X) offset %d. Exit\n",
                                   check.result, long(lba), lba, int(check.offset)),
                    STATUS_MISCOMPARE);
            }
        }
        if ((s.readcmd || s.writecmd) && sptd.ScsiStatus != SCSI_GOOD) {
            clear_progress();
            std::fprintf(stderr, "Nonzero status found at LBA 0x%08X (%ld).\n", s.lba, long(s.lba));
            break;
        }

        if (s.inc) {
            s.lba += *s.inc;
            store_lba(s, s.lba, cdb);
        }
        if (s.lbarandom) {
            s.lba = s.lbabase + uint32_t(random_below(s.lbarand));
            store_lba(s, s.lba, cdb);
        }
        if (s.sizerand) {
            s.count = uint32_t(random_below(*s.sizerand));
            // The pass-through form has its block count in byte 8 alone.
            if (!s.pt) cdb[COUNT_HIGH] = uint8_t(s.count >> 8 & 0xff);
            cdb[COUNT_LOW] = uint8_t(s.count & 0xff);
            s.txdatasize = s.count * QUSK_BLKSIZE;
            sptd.DataTransferLength = s.txdatasize;
        }
        if (s.sleep) pause_ms(*s.sleep);
        if (s.sleeprand) pause_ms(uint32_t(random_below(*s.sleeprand)));
        step_progress(s.loopcount == 0);
    }
    const bool written = finish_statistics(s);
    clear_progress();
    // A file lost on its way out makes a run that would end 0 end STATUS_WRITE_FAILED, as
    // standard output lost does.
    if (!written && sptd.ScsiStatus == SCSI_GOOD) end_run(STATUS_WRITE_FAILED);
}
