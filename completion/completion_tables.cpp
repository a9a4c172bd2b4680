// Writes the kit's bash completion: the template (completion/qusk-kit.bash) with qusk's
// tables in place of its marker line, taken from qusk's option table and vendor-unique
// catalogue, so that what the completion offers is what qusk takes.
//
//   qusk_completion_tables TEMPLATE OUTPUT
#include "qusk.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char* MARKER = "# @QUSK_TABLES@\n";

std::string tables() {
    std::string names = "declare -ga _qusk_options=(";
    std::string args = "declare -gA _qusk_option_args=(";
    for (const OptionRow& row : option_table) {
        if (row.id == OPT_CONTINUATION) continue;
        names += std::string(" '") + row.name + "'";
        args += format_message(" ['%s']=%d", row.name, row.args);
    }
    std::string vu_names = "declare -ga _qusk_vu_commands=(";
    std::string vu_args = "declare -gA _qusk_vu_args=(";
    for (const VuCommand& command : vu_commands()) {
        const unsigned count = (command.flags & VU_HAS_ARGS) != 0 ? command.flags >> 12 & 0xf : 0;
        vu_names += std::string(" '") + command.name + "'";
        vu_args += format_message(" ['%s']=%u", command.name, count);
    }
    return "# Written from qusk's option table and vendor-unique catalogue by the build.\n" +
           names + " )\n" + args + " )\n" + vu_names + " )\n" + vu_args + " )\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qusk_completion_tables TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string completion = text.str();
    const size_t at = completion.find(MARKER);
    if (!in || at == std::string::npos) {
        std::fprintf(stderr, "qusk_completion_tables: %s holds no line %s", argv[1], MARKER);
        return 1;
    }
    completion.replace(at, std::string(MARKER).size(), tables());

    // Written whole to OUTPUT.new, then renamed over OUTPUT.
    const std::string output = argv[2];
    const std::string temporary = output + ".new";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << completion;
    out.close();
    if (!out || std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "qusk_completion_tables: cannot write %s\n", output.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
