// The full configuration and its shorter forms: the header, the label, and the section
// dumps that cut the system drive table, the device grid and the controller parameters
// out of whichever form the input is.
#include "quskdump.h"

namespace {

constexpr int ABSENT = -1;

// One form of the configuration, known by its size alone: where each section starts
// (ABSENT when the form has no such section) and the device grid it carries.
struct ConfigForm {
    int size;
    int sys_drives; // SYS_DRIVES
    int pde;        // P_D_E
    int channels;
    int targets;
    int config2;      // CONFIG2
    int config_label; // CONFIG_LABEL
};

constexpr ConfigForm config_forms[] = {
    {FULL_SIZE, 8, 3372, 6, 16, 4524, 4588},    {FULL_SIZE_5x16, 8, 3372, 5, 16, 4332, 4396},
    {FULL_SIZE_5x7, 8, 3372, 5, 7, 3792, 3856}, {OCFIG_SIZE, 0, 3364, 5, 7, ABSENT, ABSENT},
    {CFG_SIZE, 0, 3364, 5, 7, 3788, ABSENT},    {C2_SIZE, ABSENT, ABSENT, 0, 0, 0, ABSENT},
};

// Every section of every form lies inside the form.
constexpr bool sections_fit() {
    for (const ConfigForm& f : config_forms) {
        if (f.sys_drives != ABSENT && f.sys_drives + SYS_DRIVES_SIZE > f.size) return false;
        if (f.pde != ABSENT && f.pde + f.channels * f.targets * PDE_ENTRY_SIZE > f.size)
            return false;
        if (f.config2 != ABSENT && f.config2 + CONFIG2_SIZE > f.size) return false;
        if (f.config_label != ABSENT && f.config_label + CONFIG_LABEL_SIZE > f.size) return false;
    }
    return true;
}
static_assert(sections_fit());

const ConfigForm* form_of_size(int size) {
    for (const ConfigForm& f : config_forms)
        if (f.size == size) return &f;
    return nullptr;
}

// FullCfgHdr
constexpr size_t HDR_VERSION = 0;
constexpr size_t HDR_CONFIG_SIZE = 4;

// CONFIG_LABEL
constexpr size_t LABEL_NAME = 0;
constexpr size_t LABEL_NAME_SIZE = 64;
constexpr size_t LABEL_CONFIG_ID = 64;
constexpr size_t LABEL_SEQ_NUM = 68;

} // namespace

void dump_hd(const DumpInput& input, const DumpSettings& /*settings*/) {
    if (input.size < FULL_CFG_HDR_SIZE) wrong_size_expected(input.size, FULL_CFG_HDR_SIZE);
    const ByteView hdr = sub_view(input_view(input), 0, FULL_CFG_HDR_SIZE);
    const DumpOut out = standard_out();
    const uint32_t version = get_le32(hdr, HDR_VERSION);
    const uint32_t config_size = get_le32(hdr, HDR_CONFIG_SIZE);
    out_record(out, "HD", "HD - Full Configuration Header\n");
    out_num(out, "version", version, " version=%08x", version);
    out_num(out, "config_size", config_size, " config_size=%08x ", config_size);
    out_text(out, "\n");
}

void dump_lb(const DumpInput& input, const DumpSettings& /*settings*/) {
    const ConfigForm* form = form_of_size(input.size);
    if (form == nullptr || form->config_label == ABSENT) wrong_size(input.size);
    const ByteView label =
        sub_view(input_view(input), size_t(form->config_label), CONFIG_LABEL_SIZE);

    // The name ends at its first zero byte or after its 64 bytes. It is the controller's
    // bytes: one outside 20h-7Eh is shown as '?', so none reaches a terminal as it is.
    char name[LABEL_NAME_SIZE + 1] = {};
    for (size_t i = 0; i < LABEL_NAME_SIZE; ++i) {
        const unsigned c = get_u8(label, LABEL_NAME + i);
        if (c == 0) break;
        name[i] = (c >= 0x20 && c <= 0x7e) ? char(c) : '?';
    }
    const DumpOut out = standard_out();
    const uint32_t config_id = get_le32(label, LABEL_CONFIG_ID);
    const unsigned seq_num = get_le16(label, LABEL_SEQ_NUM);
    out_record(out, "LB", "LB - Full Configuration Label\n");
    out_str(out, "name", name, " name     =<%64.64s>\n", name);
    out_num(out, "config_id", config_id, " config_id=%08x\n", config_id);
    out_num(out, "seq_num", seq_num, " seq_num  =%08x\n", seq_num);
}

void dump_sd_pd(const DumpInput& input, const DumpSettings& settings, bool system_drives,
                bool physical_drives) {
    const ConfigForm* form = form_of_size(input.size);
    if (form == nullptr || form->sys_drives == ABSENT) wrong_size(input.size);
    if (system_drives)
        print_sd(standard_out(),
                 sub_view(input_view(input), size_t(form->sys_drives), SYS_DRIVES_SIZE),
                 settings.raw);
    if (physical_drives) {
        const size_t grid_size = size_t(form->channels * form->targets * PDE_ENTRY_SIZE);
        print_pd(standard_out(), sub_view(input_view(input), size_t(form->pde), grid_size),
                 form->channels, form->targets, settings.raw);
    }
}

void dump_c2(const DumpInput& input, const DumpSettings& settings) {
    const ConfigForm* form = form_of_size(input.size);
    if (form == nullptr || form->config2 == ABSENT) wrong_size(input.size);
    print_c2(standard_out(), sub_view(input_view(input), size_t(form->config2), CONFIG2_SIZE),
             settings.raw);
}

void dump_cf(const DumpInput& input, const DumpSettings& settings) {
    dump_sd_pd(input, settings, true, true);
    dump_c2(input, settings);
}
