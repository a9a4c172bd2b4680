// quskls: lists the SCSI devices that qusk reaches, one a line, in the manner of lsscsi, over
// the device layer: the same on the simulated lab, on Linux and over iSCSI.
//
// Each adapter's devices come from its inquiry data, a disk's size from a READ CAPACITY, and
// the names qusk knows a device by from opening the device paths and asking each its address.
// One source per job: the command line (options), the reports of failures (report), an
// adapter's walk (adapters), the names found by opening paths (known_names), sysfs on Linux
// (linux_names), a device's line (device_line) and the readers of answers (device_answers);
// this file the walk of every adapter.
//
// Exit statuses: 0 listed, 1 a failure (an adapter, a query or the output), 2 a usage error.
#include "adapters.h"
#include "backend_choice.h"
#include "device_answers.h"
#include "device_layer.h"
#include "device_line.h"
#include "known_names.h"
#include "linux_names.h"
#include "options.h"
#include "report.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// How far the walk of adapters goes elsewhere than on Linux (where sysfs lists the hosts):
// until the first that names nothing.
constexpr unsigned MAX_ADAPTERS = 64;

} // namespace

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
    const bool on_linux = linux_backend_chosen();

    bool failed = false;
    std::vector<ListedDevice> devices;
    if (options.one_adapter) {
        list_adapter(options.adapter, false, &devices, &failed);
    } else if (on_linux) {
        // Linux numbers its hosts as it finds them, with gaps where one went away.
        for (const unsigned host : linux_hosts()) list_adapter(host, true, &devices, &failed);
    } else {
        // To the first adapter that does not open: one that fails otherwise than by not
        // being there most often fails for the backend as a whole (a lab that cannot be used),
        // and would fail the same way for every adapter after it.
        for (unsigned adapter = 0; adapter < MAX_ADAPTERS; ++adapter)
            if (!list_adapter(adapter, true, &devices, &failed)) break;
    }
    const std::vector<KnownName> known = devices.empty() ? std::vector<KnownName>{} : find_names();
    std::vector<DeviceFields> fields;
    for (const ListedDevice& d : devices) fields.push_back(device_fields(d, known, on_linux));
    if (options.json)
        print_devices_json(fields, options.long_form);
    else
        for (const DeviceFields& f : fields) print_device(f, options.long_form);
    const int output = finish_output();
    return failed ? EXIT_FAILED : output;
}
