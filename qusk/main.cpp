// qusk's entry point: the one place that chooses the device layer's backend.
#include "lab.h"
#include "linux_scsi.h"
#include "qusk.h"

#include <cstdlib>

int main(int argc, char** argv) {
    // QUSK_LAB=DIR: the simulated lab in DIR answers every path.
    const char* lab = std::getenv("QUSK_LAB");
    install_device_layer(lab != nullptr ? lab_device_layer(lab) : linux_scsi_layer());
    run_qusk(argc, argv); // ends the process through end_run
}
