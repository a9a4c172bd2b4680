// The harnesses' seeds for libFuzzer (linked into each harness built with -fsanitize=fuzzer):
// with QUSK_FUZZ_SEEDS=DIR in the environment, the harness writes its seeds to DIR/seed-N
// and exits before fuzzing, so `make fuzz` starts each campaign from them.
#include "fuzz_harness.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("QUSK_FUZZ_SEEDS");
    if (dir == nullptr) return 0;
    const std::vector<std::string> seeds = fuzz_seeds();
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = std::string(dir) + "/seed-" + std::to_string(i);
        FILE* f = std::fopen(path.c_str(), "wbx");
        if (f == nullptr ||
            std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
            std::exit(1);
        }
    }
    std::exit(0);
}
