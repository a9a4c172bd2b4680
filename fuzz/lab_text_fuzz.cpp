// The lab's two texts on any bytes: the description (lab.conf) and the faults file. The
// first byte chooses the text; a faults file that parses is written out and read again, and
// must read back as it was written.
#include "fuzz_harness.h"
#include "lab_description.h"
#include "lab_faults.h"

#include <cerrno>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        Lab lab;
        if (!parse_lab_description(text, "lab.conf", &lab)) {
            for (const Adapter& a : lab.adapters) {
                (void)adapter_name(a);
                for (const Device& d : a.devices) (void)device_names(d);
            }
        }
        return 0;
    }
    std::vector<Fault> faults;
    if (parse_faults(text, "faults", &faults)) return 0;
    const std::string written = format_faults(faults);
    std::vector<Fault> again;
    if (parse_faults(written, "faults", &again) || format_faults(again) != written)
        std::abort(); // a faults file the lab wrote must read back as written
    return 0;
}

// The default description, and a faults file of every kind written by the lab itself.
std::vector<std::string> fuzz_seeds() {
    std::vector<Fault> faults(4);
    faults[0].kind = Fault::Kind::open;
    faults[0].path = "\\\\.\\e:";
    faults[0].error = EIO;
    faults[1].kind = Fault::Kind::device;
    faults[1].device = Fault::DeviceFault::ua;
    faults[1].count = 2;
    faults[2] = faults[1];
    faults[2].device = Fault::DeviceFault::medium;
    faults[2].first = 10;
    faults[2].last = 20;
    faults[3] = faults[1];
    faults[3].device = Fault::DeviceFault::check;
    faults[3].sense = {0x70, 0, 5, 0, 0, 0, 0, 10};
    std::string description(1, '\0'), faults_file(1, '\1');
    description.append(default_lab_description());
    faults_file.append(format_faults(faults));
    return {description, faults_file};
}
