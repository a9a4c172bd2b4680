// The choice of backend on Windows: the Windows device layer. The lab and iSCSI are not
// built for Windows, so an environment that names one of them names no backend.
#include "backend_choice.h"

#include "windows_layer.h"

#include <cstdlib>

DeviceLayer* choose_device_layer(std::string* why) {
    if (std::getenv("QUSK_LAB") != nullptr) {
        *why = "QUSK_LAB is set: the lab is not available on Windows";
        return nullptr;
    }
    if (std::getenv("QUSK_ISCSI") != nullptr) {
        *why = "QUSK_ISCSI is set: iSCSI is not available on Windows";
        return nullptr;
    }
    return windows_device_layer();
}

bool linux_backend_chosen() {
    return false;
}
