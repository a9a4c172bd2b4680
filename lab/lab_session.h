// A process's use of one lab: its session, the lab's backend of the device layer. The session
// reads the lab at its first open (its directory opened and locked from then on) and holds
// everything its requests change until it ends: the handles, the pending faults, the
// devices' states, the trace and the RAID controllers. Its entry points are the device
// layer's and are the lab's program boundary: they say what the rooms below them had to say
// through the notice sink the program gave (NoticeSink in device_layer.h), when the request
// returns.
//
// A request goes down once: the session finds the handle's device and hands the request to
// the devices (lab_devices.h), which hand a system drive's to its controller
// (controller/firmware.h); below them, the disk emulation (lab_disk.h), the faults, the
// controller's store and the lab directory.
#pragma once

#include "controller/controller.h"
#include "controller/firmware.h"
#include "device_layer.h"
#include "lab_description.h"
#include "lab_devices.h"
#include "lab_directory.h"
#include "lab_faults.h"
#include "lab_trace.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// What an open handle reaches: the adapter itself (\\.\SCSIn:) or one device on it.
struct LabHandle {
    DeviceHandle value = 0;
    unsigned adapter = 0;
    bool device = false;
    unsigned bus = 0, target = 0, lun = 0; // device: its address on the adapter
};

// A run of the lab, from the session's first open to its end.
struct LabRun {
    LabDirectory dir; // open and locked for the run (declared first: it goes last)
    Lab lab;
    std::vector<Fault> faults; // pending; a fired one is written through
    std::vector<LabHandle> handles;
    unsigned opened = 0; // handles given so far: each open gets a value of its own
    LabDevices devices;
    LabTrace trace;
    std::vector<Controller> controllers; // one per RAID adapter a request reached
};

class LabSession final : public DeviceLayer {
  public:
    // A session of the lab in `dir`, read at the first open (the default lab made there first
    // when it holds none).
    explicit LabSession(std::string dir = "");
    LabSession(LabSession&& other) noexcept = default;
    // Ends this session's run first (as its end does), then takes the other's.
    LabSession& operator=(LabSession&& other) noexcept;
    // The run ends: the statistics and trace lines still held in memory are written.
    ~LabSession() override;

    bool open(const char* path, DeviceHandle* handle, int* error) override;
    bool control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                 uint32_t out_size, uint32_t* returned, int* error) override;
    bool close(DeviceHandle handle, int* error) override;
    // With no handle open, the run ends as at the session's end (its counts and trace
    // written, the lab's lock given back); the next open reads the lab again.
    void release() override;

    const std::string& dir() const { return dir_; }
    // The run started when none is: the lab's directory locked (with the waiting notice) and
    // the lab read, as by the first open, but no device opened and no fault taken. False with
    // the error number after its messages.
    bool start_run(int* error);
    // The run, once the first open (or start_run) read the lab.
    const LabRun* run() const { return run_.get(); }
    // Writes the trace lines held in memory.
    void flush_trace();
    // Runs every RAID controller's long operations in progress to their end (qusklab
    // rebuild), reading the lab first when no open has; what each finished in `finished`, by
    // adapter. False with the error number after its messages.
    bool finish_operations(std::vector<std::pair<unsigned, FinishedOperations>>* finished,
                           int* error);

    // One step of every RAID controller's long operations in progress, with no command
    // (qusklab serve's clock), reading the lab first when no open has; `*moved`: whether one
    // was running. False with the error number after its messages.
    bool step_operations(bool* moved, int* error);
    // A fault added to the pending ones, or all of them removed, and DIR/faults written
    // through (qusklab's fault commands handed to a serve).
    LabError add_fault(const Fault& fault);
    LabError clear_faults();

  private:
    void end();

    std::string dir_;
    std::unique_ptr<LabRun> run_;
};
