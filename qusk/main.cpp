// qusk's entry point: the one place that chooses the device layer's backend.
#include "iscsi_layer.h"
#include "lab.h"
#include "linux_scsi.h"
#include "qusk.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    // QUSK_LAB=DIR: the simulated lab in DIR answers every path. QUSK_ISCSI=URL...: the
    // iSCSI targets named. Neither: the Linux SCSI backend.
    const char* lab = std::getenv("QUSK_LAB");
    const char* iscsi = std::getenv("QUSK_ISCSI");
    DeviceLayer* layer = nullptr;
    if (lab != nullptr && iscsi != nullptr) {
        std::fprintf(stderr, "qusk: QUSK_LAB and QUSK_ISCSI are both set: unset one of them\n");
        end_run(STATUS_NO_BACKEND);
    }
    if (iscsi != nullptr) {
        std::string why;
        layer = iscsi_device_layer(iscsi, &why);
        if (layer == nullptr) {
            std::fprintf(stderr, "qusk: %s\n", why.c_str());
            end_run(STATUS_NO_BACKEND);
        }
    }
    install_device_layer(layer != nullptr ? layer
                         : lab != nullptr ? lab_device_layer(lab)
                                          : linux_scsi_layer());
    run_qusk(argc, argv); // ends the process through end_run
}
