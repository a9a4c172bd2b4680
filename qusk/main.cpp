// qusk's entry point: answers --help and --version, installs the backend the environment chooses
// (backend_choice.h), then runs the tool.
#include "backend_choice.h"
#include "qusk.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    answer_help_or_version(argc, argv); // needs no backend
    std::string why;
    DeviceLayer* layer = choose_device_layer(&why);
    if (layer == nullptr) {
        std::fprintf(stderr, "qusk: %s\n", why.c_str());
        end_run(STATUS_NO_BACKEND);
    }
    layer->set_notices({stderr, "qusk"});
    install_device_layer(layer);
    run_qusk(argc, argv); // ends the process through end_run
}
