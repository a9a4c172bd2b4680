// trvxsize's translation on any drive size file; the output goes to /dev/null, and an
// illegal unit, which ends the program, ends only the input here.
#include "fuzz_harness.h"
#include "translation.h"

#include <cstdio>

namespace {

struct Ended {};

[[noreturn]] void end_input(int) {
    throw Ended{};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    exit_handler = end_input;
    FILE* in =
        size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    if (in == nullptr) return 0;
    DriveSizeTable table;
    try {
        translate_input(in, table);
        print_output(table);
    } catch (const Ended&) {
    }
    std::fclose(in);
    std::fflush(stdout);
    return 0;
}

std::vector<std::string> fuzz_seeds() {
    return {"+QUANTUM ATLAS II        0101.      18000\n"
            "+MICROP  3243-19         1128.       2150M comment\n"
            "+SEAGATE ST34371W        0484.    4095000k\n"
            "@ST34371W        .004095 MB comment\n",
            "+QUANTUM ATLAS II        0101.         18G\r\n:\n+AFTER THE COLON\n",
            "+BAD UNIT                0101.         18x\n"};
}
