// The controller's write-intent record on any bytes: parse_write_intent takes it, leaves it
// (none), or refuses it, within its bounds; a record it takes, written again by the lab's
// writer, reads back as the same write.
#include "controller/write_intent.h"
#include "fuzz_harness.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteIntent w;
    const IntentRead read = parse_write_intent(Bytes(data, size), &w);
    if (read == IntentRead::none) { // empty, or blank
        for (size_t i = 0; i + 1 < size; ++i)
            if (data[i] != ' ') std::abort();
        if (size > 0 && data[size - 1] != '\n') std::abort();
        return 0;
    }
    if (read != IntentRead::intent) return 0;
    if (size > WRITE_INTENT_MAX_BYTES || w.drive >= CTL_MAX_SYSTEM_DRIVES || w.count == 0)
        std::abort();
    const std::string text = write_intent_text(w);
    WriteIntent again;
    if (text.size() != WRITE_INTENT_LINE_BYTES ||
        parse_write_intent(Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                           &again) != IntentRead::intent ||
        again.drive != w.drive || again.lba != w.lba || again.count != w.count)
        std::abort();
    return 0;
}

// Records the lab writes: a write at the start, one at the end of the default RAID 5 drive,
// the largest the record holds; the blank record and the empty file.
std::vector<std::string> fuzz_seeds() {
    return {
        write_intent_text(WriteIntent{0, 0, 8}), write_intent_text(WriteIntent{0, 12582904, 8}),
        write_intent_text(WriteIntent{CTL_MAX_SYSTEM_DRIVES - 1, uint64_t(1) << 48, UINT32_MAX}),
        write_intent_blank(), ""};
}
