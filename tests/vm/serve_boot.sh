# The serve boot of the VM test (sourced by vm_test.sh): a guest with no disks of QEMU's, in
# which qusklab serve puts a default lab's system drives and disk on the kernel's SCSI target
# (LIO's user backstores and tcm_loop) and the checks reach them as /dev/sdX and /dev/sgN
# (guest/serve_checks.sh).
devices_serve() {
    qemu_args=()
    guest_args=""
}
