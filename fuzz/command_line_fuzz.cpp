// qusk's command line on any words: the input, split at its zero bytes, is the port name and
// the options that follow. An option that ends the run (an unknown option, a missing
// argument, a value out of its limits) ends only the input here. -mtav, which moves standard
// error onto errout.dat, is left out.
#include "fuzz_harness.h"
#include "qusk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Ended {};

[[noreturn]] void end_input(int) {
    throw Ended{};
}

void close_files(RunSettings& settings) {
    for (FILE** f : {&settings.txdatafile, &settings.cdbfile}) {
        if (*f != nullptr) std::fclose(*f);
        *f = nullptr;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Files that options name relative to the working directory are looked for in a
    // directory of the harness's own.
    static const bool moved = [] {
        std::string t = (std::filesystem::temp_directory_path() / "qusk-fuzz-cli-XXXXXX").string();
        return mkdtemp(t.data()) != nullptr && chdir(t.c_str()) == 0;
    }();
    if (!moved) std::abort();
    std::vector<std::string> words{"qusk"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0) {
            word.push_back(char(data[i]));
            continue;
        }
        if (word != "-mtav") words.push_back(word);
        word.clear();
    }
    if (word != "-mtav") words.push_back(word);
    if (words.size() < 2) return 0;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    set_exit_handler(end_input);
    RunSettings settings;
    try {
        parse_options(settings, int(words.size()), argv.data());
    } catch (const Ended&) {
    }
    close_files(settings);
    return 0;
}

// Command lines of the kit's documentation and tests, words separated by zero bytes.
std::vector<std::string> fuzz_seeds() {
    const char* lines[] = {
        "0000 -vu enq",
        "e: -w 0 16 -p Q -lba -n 4 -inc 16",
        "e: -r 0 16 -p Q -lba -n 4 -inc 16",
        "hba0 -rescan",
        "phy0 -getadd",
        "1000 -x 28 0 0 0 0 0 0 0 1 0 -in -s 512",
        "0000 -ptinq 0 1",
        "e: -r 0 8 -lbarand 1000 -sizerand 8 -sleeprand 3 -seed 7",
        "0000 -b config2.bin -vu wrcfg2 -recalc",
        "e: -tur -t 0 -u -esense -v -z",
        "0000 -vu wrlcd 5",
        "1000 -c cdb.txt -f data.txt -out",
        // A second -c that cannot be opened, after a first that could (a directory opens
        // for reading): the run ends with the first stream closed, and nothing may close
        // it again.
        "1000 -c / -c no-such-directory/",
    };
    std::vector<std::string> seeds;
    for (const char* line : lines) {
        std::string s = line;
        for (char& c : s)
            if (c == ' ') c = '\0';
        seeds.push_back(s);
    }
    return seeds;
}
