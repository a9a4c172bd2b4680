// quskmon: the health of the RAID controllers that qusk reaches, as Prometheus metrics, over
// the device layer: the same on the simulated lab, on Linux and over iSCSI.
//
// One source per job: the command line (options), the reading of a controller through the
// device layer (controller), the readers of its records (records), the exposition (exposition),
// the JSON document (json_output), the file written whole (textfile), the live view's lines
// (view) and its refresh loop on the terminal (watch); this file the walk of the adapters and
// the output.
//
// Exit statuses: 0 every controller read and the output written; 1 a controller or an
// enclosure that did not answer, no controller found, or the output not written; 2 a usage
// error.
#include "backend_choice.h"
#include "controller.h"
#include "device_layer.h"
#include "exposition.h"
#include "json_output.h"
#include "options.h"
#include "textfile.h"
#include "watch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The exposition as one text, so that it is written whole or not at all; false, errno set,
// when there was no memory for it.
bool exposition_text(const std::vector<ControllerHealth>& controllers, std::string* text) {
    char* bytes = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&bytes, &size);
    if (out == nullptr) return false;
    write_exposition(out, controllers);
    const bool written = !std::ferror(out);
    const bool ok = std::fclose(out) == 0 && written;
    if (ok) text->assign(bytes, size);
    std::free(bytes);
    if (!ok && errno == 0) errno = ENOMEM;
    return ok;
}

bool write_output(const std::string& path, const std::string& text) {
    if (path.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
        std::fprintf(stderr, "quskmon: cannot write standard output: %s\n", std::strerror(errno));
        return false;
    }
    std::string why;
    if (write_whole_file(path, text, &why)) return true;
    std::fprintf(stderr, "quskmon: %s\n", why.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    std::string why;
    DeviceLayer* layer = choose_device_layer(&why);
    if (layer == nullptr) {
        std::fprintf(stderr, "quskmon: %s\n", why.c_str());
        return EXIT_FAILED;
    }
    layer->set_notices({stderr, "quskmon"});
    install_device_layer(layer);
    if (options.watch) return run_watch(options);

    bool failed = false;
    std::vector<ControllerHealth> controllers;
    const bool walk = options.adapters.empty();
    std::vector<unsigned> adapters = options.adapters;
    for (unsigned a = 0; walk && a <= MAX_ADAPTER_NUMBER; ++a) adapters.push_back(a);
    for (const unsigned adapter : adapters) {
        Reach reach = Reach::absent;
        std::vector<std::string> notes;
        ControllerHealth health = read_controller(adapter, &reach, &notes);
        // The walk ends at the first adapter that is not there; one that does not open
        // otherwise is reported, and ends it too.
        if (walk && reach == Reach::absent) break;
        if (walk && reach == Reach::not_a_controller) continue;
        if (!health.up) {
            std::fprintf(stderr, "quskmon: controller %u does not answer: %s\n", adapter,
                         health.why.c_str());
            failed = true;
        }
        for (const std::string& note : notes) {
            std::fprintf(stderr, "quskmon: %s\n", note.c_str());
            failed = true;
        }
        controllers.push_back(health);
        if (walk && reach == Reach::not_open) break;
    }
    if (controllers.empty()) {
        std::fprintf(stderr, "quskmon: no RAID controller answers\n");
        failed = true;
    }
    std::string text;
    if (options.json) {
        text = json_document(controllers);
    } else if (!exposition_text(controllers, &text)) {
        std::fprintf(stderr, "quskmon: cannot build the exposition: %s\n", std::strerror(errno));
        return EXIT_FAILED; // and no file written
    }
    if (!write_output(options.output, text)) return EXIT_FAILED;
    return failed ? EXIT_FAILED : 0;
}
