// quskdump: decodes one controller record (quskdump.h). This is its entry point: the command
// line read into the one settings record, the input read once into the one input buffer, and
// the dumps they choose.
#include "quskdump.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
    DumpSettings settings;
    parse_options(argc, argv, settings);
    if (settings.sizes) print_sizes();

    FILE* in = stdin;
    if (settings.input_path != nullptr) {
        in = std::fopen(settings.input_path, "rb");
        if (in == nullptr) {
            std::fprintf(stderr, "Couldn't open binary data file: %s\n", settings.input_path);
            end_program(1);
        }
    }
#ifdef _WIN32
    // Windows reads standard input in text mode: a 1Ah byte would end the record and CR LF
    // would become one byte. The record is binary.
    if (in == stdin) _setmode(_fileno(stdin), _O_BINARY);
#endif
    if (settings.json) {
        json_output = json_document_new();
        exit_handler = exit_after_json;
    }
    DumpInput input{};
    input.size = int(std::fread(input.bytes, 1, INPUT_BUFFER_SIZE, in));
    if (input.size == 0) end_program(0);

    run_dumps(input, settings);

    if (in != stdin) std::fclose(in);
    end_program(0);
}
