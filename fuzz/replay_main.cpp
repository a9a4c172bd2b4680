// Replays a harness's inputs once, without libFuzzer: its own seeds, then every file of the
// directories named on the command line (the inputs a campaign once found, kept in
// fuzz/corpus/HARNESS). `make test` runs it under the test build's sanitizers, so an input
// that once found a fault keeps finding it.
#include "fuzz_harness.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::uintmax_t MAX_INPUT = 1 << 20; // larger files are no corpus inputs

void run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

} // namespace

int main(int argc, char** argv) {
    size_t count = 0;
    for (const std::string& seed : fuzz_seeds()) {
        run(seed);
        ++count;
    }
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (!std::filesystem::is_directory(argv[i], ec)) continue; // no inputs kept yet
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
            if (entry.is_regular_file() && entry.file_size() <= MAX_INPUT)
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            run(std::string(std::istreambuf_iterator<char>(in), {}));
            ++count;
        }
    }
    std::fprintf(stderr, "%zu inputs replayed\n", count);
    return count > 0 ? 0 : 1;
}
