// qusksense's input on any bytes: the leading byte chooses the reader. 0: a sense.dat, read
// from a file through read_input (with qusksense's limit, and with one shorter than the
// input), split as qusksense splits it without -l and with the length of the next byte, each
// record's text and the JSON document printed; 1: words of hex bytes, one argument a line, as -x
// reads them. Bit 1 of the leading byte adds the library's description (-v).
#include "fuzz_harness.h"
#include "scsi_answer.h"
#include "sense_input.h"
#include "sense_json.h"
#include "sense_text.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {

FILE* nowhere() {
    static FILE* out = std::fopen("/dev/null", "w");
    if (out == nullptr) std::abort();
    return out;
}

// Each record's text, and the records' JSON document as --json writes it.
void print_records(const std::vector<uint8_t>& bytes, const SenseSplit& split, bool library) {
    std::vector<DecodedSense> decoded;
    for (size_t i = 0; i < split.records.size(); ++i) {
        decoded.push_back(decode_record(bytes.data() + split.records[i].offset,
                                        split.records[i].length, library));
        print_record(nowhere(), i + 1, decoded.back(), library);
    }
    (void)print_records_json(nowhere(), decoded, library);
}

// The bytes as a file read back with read_input under `limit`.
std::vector<uint8_t> read_back(const uint8_t* data, size_t size, size_t limit) {
    std::vector<uint8_t> bytes;
    const int fd = memfd_create("sense.dat", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (size > 0 && write(fd, data, size) != ssize_t(size)) std::abort();
    if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
    int error = 0;
    const ReadResult result = read_input(fd, limit, &bytes, &error);
    close(fd);
    if (result == ReadResult::Read && bytes.size() != size) std::abort();
    if (result == ReadResult::TooLong && size <= limit) std::abort();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const size_t asked = 1 + data[1] % SENSE_MOST;
    data += 2;
    size -= 2;
    if (mode % 2 == 0) {
        if (size > 0) (void)read_back(data, size, size - 1);
        const std::vector<uint8_t> bytes = read_back(data, size, INPUT_LIMIT);
        size_t chosen = 0;
        print_records(bytes, split_sense_file(bytes, &chosen), (mode & 2) != 0);
        print_records(bytes, split_records(bytes, asked), (mode & 2) != 0);
        return 0;
    }
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            words.emplace_back();
        else
            words.back().push_back(char(data[i]));
    }
    std::vector<uint8_t> bytes;
    std::string bad;
    if (parse_hex(words, &bytes, &bad) && !bytes.empty() && bytes.size() <= SENSE_MOST)
        print_record(nowhere(), 1, bytes.data(), bytes.size(), (mode & 2) != 0);
    return 0;
}

// sense.dat as qusk writes it from the lab's fixed-format sense, cut to the 14 bytes qusk
// asks for and the 20 of -esense; the same bytes as hex words.
std::vector<std::string> fuzz_seeds() {
    const Sense senses[] = {SENSE_LBA_OUT_OF_RANGE, SENSE_READ_ERROR, SENSE_POWER_ON_OR_RESET,
                            SENSE_MISCOMPARE, SENSE_NO_SELECTION};
    std::vector<std::string> seeds;
    for (const size_t asked : {QUSK_SENSE_LENGTH, QUSK_EXTENDED_SENSE_LENGTH}) {
        std::string file = seed_bytes({0, uint8_t(asked)}), hex = seed_bytes({1, 0});
        for (const Sense& s : senses) {
            uint8_t sense[FIXED_SENSE_BYTES] = {};
            fixed_sense(s, sense);
            file.append(reinterpret_cast<const char*>(sense), asked);
            if (hex.size() > 2) hex += "\n";
            for (size_t i = 0; i < asked; ++i) {
                char word[4];
                std::snprintf(word, sizeof word, "%02x ", sense[i]);
                hex += word;
            }
        }
        seeds.push_back(file);
        seeds.push_back(hex);
    }
    return seeds;
}
