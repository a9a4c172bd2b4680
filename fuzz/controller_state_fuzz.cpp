// The controller's state files on any bytes: the rebuild file (DIR/controller-A.rebuild) and
// the check file (DIR/controller-A.check). The first byte chooses the file. A text that reads
// gives numbers in their ranges, and the writer's text of them reads back as the same.
#include "controller/check.h"
#include "controller/drive_data.h"
#include "controller/model.h"
#include "controller/rebuild.h"
#include "fuzz_harness.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

void rebuild_file(const std::string& text) {
    Rebuild r;
    if (LabError failure = parse_rebuild_text(text, &r)) {
        // a refusal says why, and names nothing
        if (r.running || failure.error != EINVAL || failure.message.empty()) std::abort();
        return;
    }
    if (!r.running || r.channel >= CTL_MAX_CHANNELS || r.target >= CTL_MAX_TARGETS || r.rate > 255)
        std::abort();
    static const ControllerModel model = default_controller_model(6, 16);
    (void)rebuild_total(model, r.channel, r.target);
    Rebuild again;
    if (parse_rebuild_text(rebuild_text(r), &again) || again.channel != r.channel ||
        again.target != r.target || again.done != r.done || again.rate != r.rate)
        std::abort(); // what the lab writes must read back as written
}

void check_file(const std::string& text) {
    Check c;
    if (LabError failure = parse_check_text(text, &c)) {
        if (c.running || failure.error != EINVAL || failure.message.empty()) std::abort();
        return;
    }
    if (c.drive >= CTL_MAX_SYSTEM_DRIVES || c.fixed > c.found ||
        c.found > c.done + (c.fixing ? 1 : 0) || (c.fixing && !c.running))
        std::abort();
    Check again;
    if (parse_check_text(check_text(c), &again) || again.running != c.running ||
        again.drive != c.drive || again.done != c.done || again.found != c.found ||
        again.fixed != c.fixed || again.fixing != c.fixing)
        std::abort();
}

// The byte that chooses the file, then the file's text.
std::string with_file_byte(char file, const std::string& text) {
    std::string seed(1, file);
    seed += text;
    return seed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0)
        rebuild_file(text);
    else
        check_file(text);
    return 0;
}

// The files as the lab writes them: a rebuild under way at its default rate and at the
// largest, a check running, one counted before its fix, one ended.
std::vector<std::string> fuzz_seeds() {
    std::vector<std::string> seeds;
    for (const Rebuild& r : {Rebuild{true, 0, 1, 2048, 0}, Rebuild{true, 5, 15, 4194304, 255}})
        seeds.push_back(with_file_byte('\0', rebuild_text(r)));
    for (const Check& c : {Check{true, 0, 6144, 16, 16, false}, Check{true, 0, 1536, 5, 5, true},
                           Check{false, 1, 4194304, 2, 1, false}})
        seeds.push_back(with_file_byte('\1', check_text(c)));
    return seeds;
}
