// The choice of backend: the one place that knows every backend.
#include "backend_choice.h"

#include "iscsi_layer.h"
#include "lab.h"
#include "linux_scsi.h"

#include <cstdlib>

DeviceLayer* choose_device_layer(std::string* why) {
    // A variable set to an empty string still counts as set: only null is tested.
    const char* lab = std::getenv("QUSK_LAB");
    const char* iscsi = std::getenv("QUSK_ISCSI");
    // Tested first, since QUSK_ISCSI would otherwise win silently over QUSK_LAB below.
    if (lab != nullptr && iscsi != nullptr) {
        *why = "QUSK_LAB and QUSK_ISCSI are both set: unset one of them";
        return nullptr;
    }
    if (iscsi != nullptr) return iscsi_device_layer(iscsi, why);
    if (lab != nullptr) return lab_device_layer(lab);
    return linux_scsi_layer();
}

bool linux_backend_chosen() {
    return std::getenv("QUSK_LAB") == nullptr && std::getenv("QUSK_ISCSI") == nullptr;
}

// With both variables set this is false, and so is linux_backend_chosen, matching the null from
// choose_device_layer.
bool lab_backend_chosen() {
    return std::getenv("QUSK_LAB") != nullptr && std::getenv("QUSK_ISCSI") == nullptr;
}
