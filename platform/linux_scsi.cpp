// The Linux SCSI backend. It reaches no device yet: every open fails with ENOENT.
#include "linux_scsi.h"

#include <cerrno>

namespace {

class LinuxScsiLayer : public DeviceLayer {
  public:
    bool open(const char*, DeviceHandle*, int* error) override {
        *error = ENOENT;
        return false;
    }
    bool control(DeviceHandle, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*,
                 int* error) override {
        *error = EBADF;
        return false;
    }
};

} // namespace

DeviceLayer* linux_scsi_layer() {
    static LinuxScsiLayer layer;
    return &layer;
}
