// quskls: lists the SCSI devices that qusk reaches, one a line, in the manner of lsscsi, over
// the device layer: the same on the simulated lab, on Linux, over iSCSI and on Windows.
//
// Each adapter's devices come from its inquiry data, a disk's size from a READ CAPACITY, and
// the names qusk knows a device by from opening the device paths and asking each its address.
// One source per job: the command line (options), the reports of failures (report), how the
// system's adapters and names are walked (walks; sysfs on Linux, linux_names), the listing
// (listing), an adapter's walk (adapters), the names found by opening paths (known_names), a
// device's line (device_line) and the readers of answers (device_answers); this file chooses
// the backend and the walks.
//
// Exit statuses: 0 listed, 1 a failure (an adapter, a query or the output), 2 a usage error.
#include "backend_choice.h"
#include "device_layer.h"
#include "listing.h"
#include "options.h"
#include "report.h"
#include "walks.h"
#ifndef _WIN32
#include "linux_names.h"
#endif

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    std::string why;
    DeviceLayer* layer = choose_device_layer(&why);
    if (layer == nullptr) {
        std::fprintf(stderr, "quskls: %s\n", why.c_str());
        return EXIT_FAILED;
    }
    layer->set_notices({stderr, "quskls"});
    install_device_layer(layer);
#ifdef _WIN32
    const Walks walks = system_backend_chosen() ? windows_walks() : windows_lab_walks();
#else
    const Walks walks = system_backend_chosen() ? linux_walks() : Walks{};
#endif
    return list_devices(options, walks);
}
