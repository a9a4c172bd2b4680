// The names qusk knows a device by, found by opening the device paths.
#include "known_names.h"

#include "bytes.h"
#include "device_layer.h"
#include "scsi_records.h"

namespace {

// How far the walks go: physical drives and tapes until the first that does not exist.
constexpr unsigned MAX_DISKS = 256;
constexpr unsigned MAX_TAPES = 64;

// Opens `path` and asks its address, which `name` then names. False when the walk ends
// here: the path does not exist, or it fails otherwise and `walks` says such a failure ends
// a walk (over iSCSI each path after it might wait for the target the same way).
bool find_name(const std::string& path, const std::string& name, const Walks& walks,
               std::vector<KnownName>* names) {
    DeviceHandle handle = 0;
    if (!device_open(path.c_str(), &handle))
        return last_error() != walks.absent_error && !walks.failure_ends_walk;
    uint8_t address[SCSI_ADDRESS_SIZE] = {};
    uint32_t returned = 0;
    if (device_control(handle, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, address, sizeof address,
                       &returned) &&
        returned >= SCSI_ADDRESS_SIZE) {
        const Bytes a(address, sizeof address);
        names->push_back({{get_u8(a, ADDRESS_PORT_NUMBER), get_u8(a, ADDRESS_PATH_ID),
                           get_u8(a, ADDRESS_TARGET_ID), get_u8(a, ADDRESS_LUN)},
                          name});
    }
    device_close(handle);
    return true;
}

} // namespace

std::vector<KnownName> find_names(const Walks& walks) {
    std::vector<KnownName> names;
    for (unsigned n = 0; n < MAX_DISKS; ++n)
        if (!find_name("\\\\.\\PHYSICALDRIVE" + std::to_string(n), "phy" + std::to_string(n), walks,
                       &names))
            break;
    for (char letter = walks.first_letter; letter <= 'z'; ++letter)
        find_name(std::string("\\\\.\\") + letter + ":", std::string(1, letter) + ":", walks,
                  &names);
    for (unsigned n = 0; n < MAX_TAPES; ++n)
        if (!find_name("\\\\.\\Tape" + std::to_string(n), "Tape" + std::to_string(n), walks,
                       &names))
            break;
    return names;
}
