// The choice of backend on Windows: the lab when QUSK_LAB names its directory, else the
// Windows device layer. iSCSI is not built for Windows, so QUSK_ISCSI names no backend.
#include "backend_choice.h"

#include "lab.h"
#include "windows_layer.h"

#include <cstdlib>

DeviceLayer* choose_device_layer(std::string* why) {
    if (std::getenv("QUSK_ISCSI") != nullptr) {
        *why = "QUSK_ISCSI is set: iSCSI is not available on Windows";
        return nullptr;
    }
    if (const char* lab = std::getenv("QUSK_LAB"); lab != nullptr) return lab_device_layer(lab);
    return windows_device_layer();
}

bool system_backend_chosen() {
    return std::getenv("QUSK_LAB") == nullptr && std::getenv("QUSK_ISCSI") == nullptr;
}
