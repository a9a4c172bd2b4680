// quskls's listing: the walk of every adapter, then the names, then the lines.
#include "listing.h"

#include "adapters.h"
#include "device_line.h"
#include "known_names.h"
#include "report.h"

#include <string>
#include <vector>

namespace {

// How far a walk of adapters from 0 goes at most.
constexpr unsigned MAX_ADAPTERS = 64;

} // namespace

int list_devices(const Options& options, const Walks& walks) {
    bool failed = false;
    const bool sizes = !options.names_only;
    std::vector<ListedDevice> devices;
    if (options.one_adapter) {
        list_adapter(options.adapter, false, sizes, walks, &devices, &failed);
    } else if (walks.hosts) {
        // Linux numbers its hosts as it finds them, with gaps where one went away.
        for (const unsigned host : walks.hosts())
            list_adapter(host, true, sizes, walks, &devices, &failed);
    } else {
        for (unsigned adapter = 0; adapter < MAX_ADAPTERS; ++adapter) {
            const AdapterOpen opened = list_adapter(adapter, true, sizes, walks, &devices, &failed);
            if (opened == AdapterOpen::absent && adapter == 0 && walks.no_adapter_fails) {
                report("no SCSI adapter (" + adapter_path(0) + ")", walks.absent_error);
                failed = true;
            }
            if (opened == AdapterOpen::absent ||
                (opened == AdapterOpen::failed && walks.failure_ends_walk))
                break;
        }
    }
    const std::vector<KnownName> known =
        devices.empty() ? std::vector<KnownName>{} : find_names(walks);
    std::vector<DeviceFields> fields;
    for (const ListedDevice& d : devices)
        fields.push_back(device_fields(
            d, known, walks.nodes ? walks.nodes(d.address) : std::vector<std::string>{}));
    if (options.json)
        print_devices_json(fields, options.long_form);
    else
        for (const DeviceFields& f : fields) print_device(f, options.long_form, options.names_only);
    const int output = finish_output();
    return failed ? EXIT_FAILED : output;
}
