// What every harness defines besides libFuzzer's entry point: its seed inputs, written by
// the harness's own code (or the tests' record writers), so the corpus needs no binary files
// in the repository.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The harness's seed inputs.
std::vector<std::string> fuzz_seeds();

// A seed of one leading byte (a harness's choice of reader, mode, ...) and then `rest`.
inline std::string seed_after(uint8_t first, const std::vector<uint8_t>& rest) {
    std::string s(rest.size() + 1, char(first));
    for (size_t i = 0; i < rest.size(); ++i) s[i + 1] = char(rest[i]);
    return s;
}

// Bytes of a seed from a list of byte values.
inline std::string seed_bytes(std::initializer_list<uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}
