// The controller parameters record (CONFIG2, 64 bytes): hardware and firmware control,
// per-channel transfer parameters, start mode, host configuration, serial ports, MS and
// fibre channel settings, and the stored checksum word.
#include "quskdump.h"

namespace {

// Field offsets in CONFIG2.
constexpr size_t HDW_HCTL = 0;
constexpr size_t HDW_VENDOR_FLAGS = 1;
constexpr size_t HDW_OEM_CODE = 2;
constexpr size_t HDW_RSVD = 3;
constexpr size_t PHY_PHY_SECTOR = 4;
constexpr size_t PHY_LOG_SECTOR = 5;
constexpr size_t PHY_BLK_FACTOR = 6;
constexpr size_t PHY_FW_CTL = 7;
constexpr size_t PHY_RC_RATE = 8;
constexpr size_t PHY_COD_CTL = 9;
constexpr size_t PHY_B_P_C = 10;
constexpr size_t PHY_B_P_S = 11;
constexpr size_t SXF_SCHN_PM = 12; // [6], one per channel
constexpr size_t SXF_TAG_LIMIT = 18;
constexpr size_t SXF_DEV_Q_FLAG = 19;
constexpr size_t SPN_START_MODE = 20;
constexpr size_t SPN_NDEVS = 21;
constexpr size_t SPN_DLY1 = 22;
constexpr size_t SPN_DLY2 = 23;
constexpr size_t SPN_RSVD = 24; // [4]
constexpr size_t STG_FLAG0 = 28;
constexpr size_t STG_FLAG1 = 29;
constexpr size_t STG_SCDCMD = 30;
constexpr size_t STG_SCDCDB = 31;
constexpr size_t STG_RSVD = 32; // [4]
constexpr size_t HCF_FLAG0 = 36;
constexpr size_t HCF_HCFGCTRL1 = 37;
constexpr size_t HCF_MAXIOP = 38;
constexpr size_t HCF_HCFGCTRL2 = 39;
constexpr size_t SLP = 40; // [2], six bytes each: type, speed, ctl, protocol, flag, rsvd
constexpr size_t SLP_ENTRY_SIZE = 6;
constexpr size_t BIOS_CTL = 52;
constexpr size_t MSCFG_PINGTIME = 53;
constexpr size_t MSCFG_MSPCTL = 54;
constexpr size_t MSCFG_AACONFIG = 55;
constexpr size_t MSCFG_MSFLAGS = 56;
constexpr size_t FIBRE_CONTROL = 57;
constexpr size_t FIBRE_HARD_LOOP_ID = 58; // [2][2]
constexpr size_t CHKSUM = 62;

constexpr int SCHN_CHANNELS = 6;

// Transfer-rate codes (schn_pm AND 0x1b), in mega-transfers per second.
struct RateName {
    unsigned code;
    const char* text;
};
constexpr RateName rate_names[] = {
    {0x00, "ASYNC"}, {0x01, "8"}, {0x02, "5"}, {0x03, "10"}, {0x08, "20"}, {0x10, "40"},
};

const char* rate_text(unsigned code) {
    for (const RateName& r : rate_names)
        if (r.code == code) return r.text;
    return "unk";
}

constexpr const char* start_mode_names[] = {"AUTO", "POWER", "CMMD"};
constexpr const char* topology_names[] = {"INACTIVE_PORT ", "MULTIPORT ",    "CLUSTERING ",
                                          "MULTI_TID ",     "MASTER_SLAVE ", "unknown",
                                          "unknown",        "unknown"};
constexpr const char* speed_names[] = {"B300 ",  "B600 ",  "B1200 ", "B2400 ",
                                       "B4800 ", "B9600 ", "B19200", "B38400"};
constexpr const char* pci_lat_names[] = {"short", "medium", "long", "unk"};
constexpr const char* frame_ctl_names[] = {"long", "small", "medium", "unk"};
constexpr const char* host_alg_names[] = {"coalesce", "as_avail", "unk", "unk"};

const char* start_mode_text(unsigned mode) {
    return mode < std::size(start_mode_names) ? start_mode_names[mode] : "unk";
}

const char* slp_type_text(unsigned type) {
    if (type == 1) return "DEBUG ";
    if (type == 3) return "SLP/VT100 ";
    return "SLunknown ";
}

const char* slp_speed_text(unsigned speed) {
    return speed < std::size(speed_names) ? speed_names[speed] : "Bunk ";
}

const char* slp_stop_text(unsigned ctl) {
    if (ctl & 0x02) return "STOP1";
    if (ctl & 0x04) return "STOP1.5";
    return "STOP2";
}

const char* slp_parity_text(unsigned ctl) {
    if (ctl & 0x10) return "NOPAR";
    if (ctl & 0x20) return "ODDPAR";
    return "EVENPAR";
}

void print_nu(FILE* out, const char* format, ByteView c2, size_t off, bool raw) {
    if (raw) std::fprintf(out, format, get_u8(c2, off));
}

// One serial port; port 1 is shown only raw, its type and speed marked NU.
void print_slp(FILE* out, ByteView c2, int i, bool raw) {
    const size_t b = SLP + SLP_ENTRY_SIZE * size_t(i);
    const char* end = i == 0 ? "\n" : " NU\n";
    const unsigned type = get_u8(c2, b);
    const unsigned speed = get_u8(c2, b + 1);
    std::fprintf(out, " slp[%d].type:      0x%02x ", i, type);
    std::fprintf(out, "%s", slp_type_text(type));
    std::fprintf(out, "%s", end);
    std::fprintf(out, " slp[%d].speed:     0x%02x ", i, speed);
    std::fprintf(out, "%s", slp_speed_text(speed));
    std::fprintf(out, "%s", end);
    if (!raw) return;
    const unsigned ctl = get_u8(c2, b + 2);
    std::fprintf(out, " slp[%d].ctl:       0x%02x ", i, ctl);
    std::fprintf(out, "%s ", (ctl & 0x01) ? "BITS7" : "BITS8");
    std::fprintf(out, "%s ", slp_stop_text(ctl));
    std::fprintf(out, "%s ", slp_parity_text(ctl));
    std::fprintf(out, "NU\n");
    std::fprintf(out, " slp[%d].protocol:  0x%02x NU\n", i, get_u8(c2, b + 3));
    std::fprintf(out, " slp[%d].flag:      0x%02x NU\n", i, get_u8(c2, b + 4));
    std::fprintf(out, " slp[%d].rsvd:      0x%02x NU\n", i, get_u8(c2, b + 5));
}

} // namespace

void print_c2(FILE* out, ByteView c2, bool raw) {
    std::fprintf(out, "C2 - Controller Parameters\n");
    print_nu(out, " hdw.hctl:         0x%02x NU\n", c2, HDW_HCTL, raw);

    const unsigned vendor = get_u8(c2, HDW_VENDOR_FLAGS);
    std::fprintf(out, " hdw.vendor_flags: 0x%02x ", vendor);
    std::fprintf(out, "%cV_HP ", flag_char(vendor, 1));
    std::fprintf(out, "%cV_ARM ", flag_char(vendor, 5));
    std::fprintf(out, "%cV_OFM ", flag_char(vendor, 6));
    std::fprintf(out, "\n");

    print_nu(out, " hdw.OEM_code:     0x%02x NU\n", c2, HDW_OEM_CODE, raw);
    print_nu(out, " hdw.rsvd:         0x%02x NU\n", c2, HDW_RSVD, raw);
    print_nu(out, " phy.phy_sector:   0x%02x NU\n", c2, PHY_PHY_SECTOR, raw);
    print_nu(out, " phy.log_sector:   0x%02x NU\n", c2, PHY_LOG_SECTOR, raw);

    const unsigned blk = get_u8(c2, PHY_BLK_FACTOR);
    std::fprintf(out, " phy.blk_factor:   0x%02x or %dKB\n", blk, int(blk << 13));

    const unsigned fw = get_u8(c2, PHY_FW_CTL);
    std::fprintf(out, " phy.fw_ctl:       0x%02x ", fw);
    std::fprintf(out, "%cRDA ", flag_char(fw, 0));
    std::fprintf(out, "%cSRAMS ", flag_char(fw, 2));
    std::fprintf(out, "%cSRA ", flag_char(fw, 3));
    std::fprintf(out, "%cREASS1S ", flag_char(fw, 4));
    std::fprintf(out, "%cTRUVRFY ", flag_char(fw, 5));
    std::fprintf(out, "%cDWTVRFY ", flag_char(fw, 6));
    std::fprintf(out, "%cR5ALLS ", flag_char(fw, 7));
    std::fprintf(out, "\n");

    const unsigned rc_rate = get_u8(c2, PHY_RC_RATE);
    std::fprintf(out, " phy.rc_rate:      0x%02x or %d.\n", rc_rate, int(rc_rate));
    std::fprintf(out, " phy.cod_ctl:      0x%02x\n", get_u8(c2, PHY_COD_CTL));
    print_nu(out, " phy.b_p_c:        0x%02x NU\n", c2, PHY_B_P_C, raw);
    print_nu(out, " phy.b_p_s:        0x%02x NU\n", c2, PHY_B_P_S, raw);

    for (int i = 0; i < SCHN_CHANNELS; ++i) {
        const unsigned pm = get_u8(c2, SXF_SCHN_PM + size_t(i));
        std::fprintf(out, " sxf.schn_pm[%d]:   0x%02x ", i, pm);
        std::fprintf(out, "%cSCTAG ", flag_char(pm, 7));
        std::fprintf(out, "%cSC8B ", flag_char(pm, 2));
        std::fprintf(out, "Mega-xfers=%s", rate_text(pm & 0x1b));
        std::fprintf(out, "\n");
    }

    const unsigned tag_limit = get_u8(c2, SXF_TAG_LIMIT);
    std::fprintf(out, " sxf.tag_limit:    0x%02x or %d.\n", tag_limit, int(tag_limit));
    const unsigned dev_q = get_u8(c2, SXF_DEV_Q_FLAG);
    std::fprintf(out, " sxf.dev_Q_flag:   0x%02x ", dev_q);
    std::fprintf(out, "%cELO_ENABLE ", flag_char(dev_q, 1));
    std::fprintf(out, "%cCOMB_ENABLE ", flag_char(dev_q, 0));
    std::fprintf(out, "\n");

    const unsigned start_mode = get_u8(c2, SPN_START_MODE);
    std::fprintf(out, " spn.start_mode:   0x%02x ", start_mode);
    std::fprintf(out, "%s\n", start_mode_text(start_mode));
    std::fprintf(out, " spn.ndevs:        0x%02x\n", get_u8(c2, SPN_NDEVS));
    std::fprintf(out, " spn.dly1:         0x%02x\n", get_u8(c2, SPN_DLY1));
    std::fprintf(out, " spn.dly2:         0x%02x\n", get_u8(c2, SPN_DLY2));
    if (raw)
        std::fprintf(out, " spn.rsvd[4]:      0x%02x 0x%02x 0x%02x 0x%02x NU\n",
                     get_u8(c2, SPN_RSVD), get_u8(c2, SPN_RSVD + 1), get_u8(c2, SPN_RSVD + 2),
                     get_u8(c2, SPN_RSVD + 3));

    const unsigned sflag0 = get_u8(c2, STG_FLAG0);
    std::fprintf(out, " stg.flag0:        0x%02x ", sflag0);
    std::fprintf(out, "%cHWIDDIS ", flag_char(sflag0, 3));
    std::fprintf(out, "\n");
    const unsigned sflag1 = get_u8(c2, STG_FLAG1);
    std::fprintf(out, " stg.flag1:        0x%02x ", sflag1);
    std::fprintf(out, "%cVUTURSNS ", flag_char(sflag1, 3));
    std::fprintf(out, "%cDCCFIL ", flag_char(sflag1, 4));
    std::fprintf(out, "%cNOPAUSE ", flag_char(sflag1, 5));
    std::fprintf(out, "%cDISQFULL ", flag_char(sflag1, 6));
    std::fprintf(out, "\n");
    std::fprintf(out, " stg.scdcmd:       0x%02x\n", get_u8(c2, STG_SCDCMD));
    std::fprintf(out, " stg.scdcdb:       0x%02x\n", get_u8(c2, STG_SCDCDB));
    if (raw)
        std::fprintf(out, " stg.rsvd[4]:      0x%02x 0x%02x 0x%02x 0x%02x NU\n",
                     get_u8(c2, STG_RSVD), get_u8(c2, STG_RSVD + 1), get_u8(c2, STG_RSVD + 2),
                     get_u8(c2, STG_RSVD + 3));

    const unsigned hflag0 = get_u8(c2, HCF_FLAG0);
    std::fprintf(out, " hcf.flag0:        0x%02x ", hflag0);
    std::fprintf(out, "%cFAILOVER_NODE_NAME ", flag_char(hflag0, 2));
    std::fprintf(out, "%cDISABLEUPS ", flag_char(hflag0, 7));
    std::fprintf(out, "topo=");
    std::fprintf(out, "%s", topology_names[(hflag0 & 0x70) >> 4]);
    std::fprintf(out, "\n");
    const unsigned ctrl1 = get_u8(c2, HCF_HCFGCTRL1);
    std::fprintf(out, " hcf.hcfgCtrl1:    0x%02x ", ctrl1);
    std::fprintf(out, "%cRST_PROPAGATE ", flag_char(ctrl1, 1));
    std::fprintf(out, "\n");
    const unsigned max_iop = get_u8(c2, HCF_MAXIOP);
    std::fprintf(out, " hcf.maxIOP:       0x%02x or %d.\n", max_iop, int(max_iop));
    print_nu(out, " hcf.hcfgCtrl2:    0x%02x NU\n", c2, HCF_HCFGCTRL2, raw);

    print_slp(out, c2, 0, raw);
    if (raw) print_slp(out, c2, 1, raw);

    std::fprintf(out, " bios_ctl:         0x%02x\n", get_u8(c2, BIOS_CTL));
    print_nu(out, " MSCfg.PingTime:   0x%02x NU\n", c2, MSCFG_PINGTIME, raw);
    const unsigned mspctl = get_u8(c2, MSCFG_MSPCTL);
    std::fprintf(out, " MSCfg.MSPCtl:     0x%02x ", mspctl);
    std::fprintf(out, "%cAUTOREST ", flag_char(mspctl, 0));
    std::fprintf(out, "\n");
    const unsigned aa = get_u8(c2, MSCFG_AACONFIG);
    std::fprintf(out, " MSCfg.aaConfig:   0x%02x ", aa);
    std::fprintf(out, "%cFSIM ", flag_char(aa, 0));
    std::fprintf(out, "%cCCACH ", flag_char(aa, 1));
    std::fprintf(out, "%cFLT_SIGS ", flag_char(aa, 2));
    std::fprintf(out, "flts=%c ", (aa & 0x08) ? 'B' : 'A');
    std::fprintf(out, "RESET_DELAY=%d. ", int(aa >> 4));
    std::fprintf(out, "\n");
    const unsigned ms_flags = get_u8(c2, MSCFG_MSFLAGS);
    std::fprintf(out, " MSCfg.msFlags:    0x%02x ", ms_flags);
    std::fprintf(out, "%cRSTCOM ", flag_char(ms_flags, 7));
    std::fprintf(out, "\n");

    const unsigned fc = get_u8(c2, FIBRE_CONTROL);
    std::fprintf(out, " FibreConfig.fibreControl: 0x%02x ", fc);
    std::fprintf(out, "PCI_LAT:%s ", pci_lat_names[fc >> 4 & 3]);
    std::fprintf(out, "FRAME_CTL:%s ", frame_ctl_names[fc >> 2 & 3]);
    std::fprintf(out, "HOST_ALG:%s ", host_alg_names[fc & 3]);
    std::fprintf(out, "\n");
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            const unsigned id = get_u8(c2, FIBRE_HARD_LOOP_ID + size_t(2 * i + j));
            std::fprintf(out, " FibreConfig.hardLoopId[%d][%d]: 0x%02x ", i, j, id);
            std::fprintf(out, "%cLoopID=0x%02x\n", flag_char(id, 7), id & 0x7f);
        }
    }

    // The stored word only, taken as signed 16 bits and widened: 0x8001 shows as ffff8001.
    if (raw) {
        const int32_t chksum = int16_t(uint16_t(get_le16(c2, CHKSUM)));
        std::fprintf(out, " chksum:           0x%04x\n", uint32_t(chksum));
    }
}
