// What sysfs tells quskls on Linux.
#include "linux_names.h"

#include "options.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <utility>

// When the directory cannot be opened the list is empty, and list_devices then walks no adapter at
// all.
std::vector<unsigned> linux_hosts() {
    std::vector<unsigned> hosts;
    DIR* dir = opendir("/sys/class/scsi_host");
    if (dir == nullptr) return hosts;
    while (const dirent* entry = readdir(dir)) {
        unsigned number = 0;
        if (std::strncmp(entry->d_name, "host", 4) == 0 &&
            parse_adapter_number(entry->d_name + 4, &number))
            hosts.push_back(number);
    }
    closedir(dir);
    // readdir gives no useful order. Sorting the numbers rather than the names puts host 2 before
    // host 10.
    std::sort(hosts.begin(), hosts.end());
    return hosts;
}

// For address 2:0:1:0 and "block" this reads /sys/bus/scsi/devices/2:0:1:0/block. A device without
// that directory simply has no such nodes.
std::vector<std::string> linux_nodes(const Address& a, const char* what) {
    std::vector<std::string> nodes;
    const std::string path = "/sys/bus/scsi/devices/" + std::to_string(a.adapter) + ":" +
                             std::to_string(a.bus) + ":" + std::to_string(a.target) + ":" +
                             std::to_string(a.lun) + "/" + what;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return nodes;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') nodes.push_back(std::string("/dev/") + entry->d_name);
    closedir(dir);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

// Sets only the two hooks and leaves the other fields of Walks at their defaults. Block nodes come
// before generic ones, as in /dev/sda, /dev/sg0.
Walks linux_walks() {
    Walks w;
    w.hosts = linux_hosts;
    w.nodes = [](const Address& a) {
        std::vector<std::string> nodes = linux_nodes(a, "block");
        for (std::string& node : linux_nodes(a, "scsi_generic")) nodes.push_back(std::move(node));
        return nodes;
    };
    return w;
}
