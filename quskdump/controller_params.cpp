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
// The six channel bytes fill offsets 12 to 17, so this field starts at 18.
constexpr size_t SXF_TAG_LIMIT = 18;
constexpr size_t SXF_DEV_Q_FLAG = 19;
constexpr size_t SPN_START_MODE = 20;
constexpr size_t SPN_NDEVS = 21;
constexpr size_t SPN_DLY1 = 22;
constexpr size_t SPN_DLY2 = 23;
constexpr size_t SPN_RSVD = 24; // [4]
// The four reserved bytes before this field occupy 24 to 27.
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
// Two entries of six bytes run from 40 to 51, ending just before BIOS_CTL at 52; a different size
// would make port 1 read the wrong fields.
constexpr size_t SLP_ENTRY_SIZE = 6;
constexpr size_t BIOS_CTL = 52;
constexpr size_t MSCFG_PINGTIME = 53;
constexpr size_t MSCFG_MSPCTL = 54;
constexpr size_t MSCFG_AACONFIG = 55;
constexpr size_t MSCFG_MSFLAGS = 56;
constexpr size_t FIBRE_CONTROL = 57;
// Four single bytes, 58 to 61, directly before the checksum word.
constexpr size_t FIBRE_HARD_LOOP_ID = 58; // [2][2]
// A 16-bit little-endian word in bytes 62 and 63, the last two of the 64-byte record.
constexpr size_t CHKSUM = 62;

// Must match the span from SXF_SCHN_PM to SXF_TAG_LIMIT; a seventh channel would print the tag
// limit as transfer parameters.
constexpr int SCHN_CHANNELS = 6;

// Transfer-rate codes (schn_pm AND 0x1b), in mega-transfers per second.
struct RateName {
    unsigned code;
    const char* text;
};
// The codes are sparse, running from 0x03 to 0x08 and then 0x10, so they are searched for rather
// than used as indexes.
constexpr RateName rate_names[] = {
    {0x00, "ASYNC"}, {0x01, "8"}, {0x02, "5"}, {0x03, "10"}, {0x08, "20"}, {0x10, "40"},
};

// Expects the code already masked with 0x1b; a combination outside the table, such as 0x09, gives
// "unk".
const char* rate_text(unsigned code) {
    for (const RateName& r : rate_names)
        if (r.code == code) return r.text;
    return "unk";
}

constexpr const char* start_mode_names[] = {"AUTO", "POWER", "CMMD"};
// Indexed by a three-bit value without a range check, so the table must keep eight entries,
// including the "unknown" ones.
constexpr const char* topology_names[] = {"INACTIVE_PORT ", "MULTIPORT ",    "CLUSTERING ",
                                          "MULTI_TID ",     "MASTER_SLAVE ", "unknown",
                                          "unknown",        "unknown"};
constexpr const char* speed_names[] = {"B300 ",  "B600 ",  "B1200 ", "B2400 ",
                                       "B4800 ", "B9600 ", "B19200", "B38400"};
// This table and the next two are indexed by two-bit fields of fibreControl, so each needs four
// entries; the positions are the stored codes and must not be reordered.
constexpr const char* pci_lat_names[] = {"short", "medium", "long", "unk"};
constexpr const char* frame_ctl_names[] = {"long", "small", "medium", "unk"};
constexpr const char* host_alg_names[] = {"coalesce", "as_avail", "unk", "unk"};

// The whole byte is the mode, so values from 3 up have to be caught before the table is indexed.
const char* start_mode_text(unsigned mode) {
    return mode < std::size(start_mode_names) ? start_mode_names[mode] : "unk";
}

// Only types 1 and 3 have names; 0 and 2 fall through to the unknown text like the rest.
const char* slp_type_text(unsigned type) {
    if (type == 1) return "DEBUG ";
    if (type == 3) return "SLP/VT100 ";
    return "SLunknown ";
}

// The speed byte is not masked, so the bound check is needed: 5 gives B9600, while 8 or more gives
// "Bunk ".
const char* slp_speed_text(unsigned speed) {
    return speed < std::size(speed_names) ? speed_names[speed] : "Bunk ";
}

// The bits are tested in order, so 0x02 wins when 0x04 is set as well, and two stop bits is the
// result when neither is set.
const char* slp_stop_text(unsigned ctl) {
    if (ctl & 0x02) return "STOP1";
    if (ctl & 0x04) return "STOP1.5";
    return "STOP2";
}

// Bit 0x10 turns parity off whatever bit 0x20 says; 0x20 chooses odd parity only while 0x10 is
// clear. With both clear the result is even parity.
const char* slp_parity_text(unsigned ctl) {
    if (ctl & 0x10) return "NOPAR";
    if (ctl & 0x20) return "ODDPAR";
    return "EVENPAR";
}

// A field shown only raw, named `key`.
void print_nu(DumpOut out, const char* key, const char* format, ByteView c2, size_t off, bool raw) {
    if (raw) out_num(out, key, get_u8(c2, off), format, get_u8(c2, off));
}

// Four reserved bytes, shown raw: "0x%02x " each, then "NU".
void print_rsvd4(DumpOut out, const char* key, const char* label, ByteView c2, size_t off) {
    out_text(out, "%s", label);
    out_list(out, key);
    for (size_t i = 0; i < 4; ++i)
        out_num(out, key, get_u8(c2, off + i), "0x%02x ", get_u8(c2, off + i));
    out_end(out);
    out_text(out, "NU\n");
}

// One serial port; port 1 is shown only raw, its type and speed marked NU.
void print_slp(DumpOut out, ByteView c2, int i, bool raw) {
    const size_t b = SLP + SLP_ENTRY_SIZE * size_t(i);
    const char* end = i == 0 ? "\n" : " NU\n";
    out_item(out);
    const unsigned type = get_u8(c2, b);
    const unsigned speed = get_u8(c2, b + 1);
    out_num(out, "type", type, " slp[%d].type:      0x%02x ", i, type);
    out_text(out, "%s", slp_type_text(type));
    out_text(out, "%s", end);
    out_num(out, "speed", speed, " slp[%d].speed:     0x%02x ", i, speed);
    out_text(out, "%s", slp_speed_text(speed));
    out_text(out, "%s", end);
    if (!raw) {
        out_end(out);
        return;
    }
    const unsigned ctl = get_u8(c2, b + 2);
    out_num(out, "ctl", ctl, " slp[%d].ctl:       0x%02x ", i, ctl);
    out_text(out, "%s ", (ctl & 0x01) ? "BITS7" : "BITS8");
    out_text(out, "%s ", slp_stop_text(ctl));
    out_text(out, "%s ", slp_parity_text(ctl));
    out_text(out, "NU\n");
    out_num(out, "protocol", get_u8(c2, b + 3), " slp[%d].protocol:  0x%02x NU\n", i,
            get_u8(c2, b + 3));
    out_num(out, "flag", get_u8(c2, b + 4), " slp[%d].flag:      0x%02x NU\n", i,
            get_u8(c2, b + 4));
    out_num(out, "rsvd", get_u8(c2, b + 5), " slp[%d].rsvd:      0x%02x NU\n", i,
            get_u8(c2, b + 5));
    out_end(out);
}

} // namespace

void print_c2(DumpOut out, ByteView c2, bool raw) {
    out_record(out, "C2", "C2 - Controller Parameters\n");
    print_nu(out, "hdw.hctl", " hdw.hctl:         0x%02x NU\n", c2, HDW_HCTL, raw);

    const unsigned vendor = get_u8(c2, HDW_VENDOR_FLAGS);
    out_num(out, "hdw.vendor_flags", vendor, " hdw.vendor_flags: 0x%02x ", vendor);
    out_flag(out, "V_HP", (vendor >> 1 & 1u) != 0, "%cV_HP ", flag_char(vendor, 1));
    out_flag(out, "V_ARM", (vendor >> 5 & 1u) != 0, "%cV_ARM ", flag_char(vendor, 5));
    out_flag(out, "V_OFM", (vendor >> 6 & 1u) != 0, "%cV_OFM ", flag_char(vendor, 6));
    out_text(out, "\n");

    print_nu(out, "hdw.OEM_code", " hdw.OEM_code:     0x%02x NU\n", c2, HDW_OEM_CODE, raw);
    print_nu(out, "hdw.rsvd", " hdw.rsvd:         0x%02x NU\n", c2, HDW_RSVD, raw);
    print_nu(out, "phy.phy_sector", " phy.phy_sector:   0x%02x NU\n", c2, PHY_PHY_SECTOR, raw);
    print_nu(out, "phy.log_sector", " phy.log_sector:   0x%02x NU\n", c2, PHY_LOG_SECTOR, raw);

    const unsigned blk = get_u8(c2, PHY_BLK_FACTOR);
    out_num(out, "phy.blk_factor", blk, " phy.blk_factor:   0x%02x or %dKB\n", blk, int(blk << 13));

    const unsigned fw = get_u8(c2, PHY_FW_CTL);
    out_num(out, "phy.fw_ctl", fw, " phy.fw_ctl:       0x%02x ", fw);
    out_flag(out, "RDA", (fw >> 0 & 1u) != 0, "%cRDA ", flag_char(fw, 0));
    out_flag(out, "SRAMS", (fw >> 2 & 1u) != 0, "%cSRAMS ", flag_char(fw, 2));
    out_flag(out, "SRA", (fw >> 3 & 1u) != 0, "%cSRA ", flag_char(fw, 3));
    out_flag(out, "REASS1S", (fw >> 4 & 1u) != 0, "%cREASS1S ", flag_char(fw, 4));
    out_flag(out, "TRUVRFY", (fw >> 5 & 1u) != 0, "%cTRUVRFY ", flag_char(fw, 5));
    out_flag(out, "DWTVRFY", (fw >> 6 & 1u) != 0, "%cDWTVRFY ", flag_char(fw, 6));
    out_flag(out, "R5ALLS", (fw >> 7 & 1u) != 0, "%cR5ALLS ", flag_char(fw, 7));
    out_text(out, "\n");

    const unsigned rc_rate = get_u8(c2, PHY_RC_RATE);
    out_num(out, "phy.rc_rate", rc_rate, " phy.rc_rate:      0x%02x or %d.\n", rc_rate,
            int(rc_rate));
    out_num(out, "phy.cod_ctl", get_u8(c2, PHY_COD_CTL), " phy.cod_ctl:      0x%02x\n",
            get_u8(c2, PHY_COD_CTL));
    print_nu(out, "phy.b_p_c", " phy.b_p_c:        0x%02x NU\n", c2, PHY_B_P_C, raw);
    print_nu(out, "phy.b_p_s", " phy.b_p_s:        0x%02x NU\n", c2, PHY_B_P_S, raw);

    out_list(out, "sxf.schn_pm");
    for (int i = 0; i < SCHN_CHANNELS; ++i) {
        const unsigned pm = get_u8(c2, SXF_SCHN_PM + size_t(i));
        out_item(out);
        out_num(out, "sxf.schn_pm", pm, " sxf.schn_pm[%d]:   0x%02x ", i, pm);
        out_flag(out, "SCTAG", (pm >> 7 & 1u) != 0, "%cSCTAG ", flag_char(pm, 7));
        out_flag(out, "SC8B", (pm >> 2 & 1u) != 0, "%cSC8B ", flag_char(pm, 2));
        out_str(out, "Mega-xfers", rate_text(pm & 0x1b), "Mega-xfers=%s", rate_text(pm & 0x1b));
        out_text(out, "\n");
        out_end(out);
    }

    out_end(out);

    const unsigned tag_limit = get_u8(c2, SXF_TAG_LIMIT);
    out_num(out, "sxf.tag_limit", tag_limit, " sxf.tag_limit:    0x%02x or %d.\n", tag_limit,
            int(tag_limit));
    const unsigned dev_q = get_u8(c2, SXF_DEV_Q_FLAG);
    out_num(out, "sxf.dev_Q_flag", dev_q, " sxf.dev_Q_flag:   0x%02x ", dev_q);
    out_flag(out, "ELO_ENABLE", (dev_q >> 1 & 1u) != 0, "%cELO_ENABLE ", flag_char(dev_q, 1));
    out_flag(out, "COMB_ENABLE", (dev_q >> 0 & 1u) != 0, "%cCOMB_ENABLE ", flag_char(dev_q, 0));
    out_text(out, "\n");

    const unsigned start_mode = get_u8(c2, SPN_START_MODE);
    out_num(out, "spn.start_mode", start_mode, " spn.start_mode:   0x%02x ", start_mode);
    out_text(out, "%s\n", start_mode_text(start_mode));
    out_num(out, "spn.ndevs", get_u8(c2, SPN_NDEVS), " spn.ndevs:        0x%02x\n",
            get_u8(c2, SPN_NDEVS));
    out_num(out, "spn.dly1", get_u8(c2, SPN_DLY1), " spn.dly1:         0x%02x\n",
            get_u8(c2, SPN_DLY1));
    out_num(out, "spn.dly2", get_u8(c2, SPN_DLY2), " spn.dly2:         0x%02x\n",
            get_u8(c2, SPN_DLY2));
    if (raw) print_rsvd4(out, "spn.rsvd", " spn.rsvd[4]:      ", c2, SPN_RSVD);

    const unsigned sflag0 = get_u8(c2, STG_FLAG0);
    out_num(out, "stg.flag0", sflag0, " stg.flag0:        0x%02x ", sflag0);
    out_flag(out, "HWIDDIS", (sflag0 >> 3 & 1u) != 0, "%cHWIDDIS ", flag_char(sflag0, 3));
    out_text(out, "\n");
    const unsigned sflag1 = get_u8(c2, STG_FLAG1);
    out_num(out, "stg.flag1", sflag1, " stg.flag1:        0x%02x ", sflag1);
    out_flag(out, "VUTURSNS", (sflag1 >> 3 & 1u) != 0, "%cVUTURSNS ", flag_char(sflag1, 3));
    out_flag(out, "DCCFIL", (sflag1 >> 4 & 1u) != 0, "%cDCCFIL ", flag_char(sflag1, 4));
    out_flag(out, "NOPAUSE", (sflag1 >> 5 & 1u) != 0, "%cNOPAUSE ", flag_char(sflag1, 5));
    out_flag(out, "DISQFULL", (sflag1 >> 6 & 1u) != 0, "%cDISQFULL ", flag_char(sflag1, 6));
    out_text(out, "\n");
    out_num(out, "stg.scdcmd", get_u8(c2, STG_SCDCMD), " stg.scdcmd:       0x%02x\n",
            get_u8(c2, STG_SCDCMD));
    out_num(out, "stg.scdcdb", get_u8(c2, STG_SCDCDB), " stg.scdcdb:       0x%02x\n",
            get_u8(c2, STG_SCDCDB));
    if (raw) print_rsvd4(out, "stg.rsvd", " stg.rsvd[4]:      ", c2, STG_RSVD);

    const unsigned hflag0 = get_u8(c2, HCF_FLAG0);
    out_num(out, "hcf.flag0", hflag0, " hcf.flag0:        0x%02x ", hflag0);
    out_flag(out, "FAILOVER_NODE_NAME", (hflag0 >> 2 & 1u) != 0, "%cFAILOVER_NODE_NAME ",
             flag_char(hflag0, 2));
    out_flag(out, "DISABLEUPS", (hflag0 >> 7 & 1u) != 0, "%cDISABLEUPS ", flag_char(hflag0, 7));
    out_str(out, "topo", topology_names[(hflag0 & 0x70) >> 4], "topo=%s",
            topology_names[(hflag0 & 0x70) >> 4]);
    out_text(out, "\n");
    const unsigned ctrl1 = get_u8(c2, HCF_HCFGCTRL1);
    out_num(out, "hcf.hcfgCtrl1", ctrl1, " hcf.hcfgCtrl1:    0x%02x ", ctrl1);
    out_flag(out, "RST_PROPAGATE", (ctrl1 >> 1 & 1u) != 0, "%cRST_PROPAGATE ", flag_char(ctrl1, 1));
    out_text(out, "\n");
    const unsigned max_iop = get_u8(c2, HCF_MAXIOP);
    out_num(out, "hcf.maxIOP", max_iop, " hcf.maxIOP:       0x%02x or %d.\n", max_iop,
            int(max_iop));
    print_nu(out, "hcf.hcfgCtrl2", " hcf.hcfgCtrl2:    0x%02x NU\n", c2, HCF_HCFGCTRL2, raw);

    out_list(out, "slp");
    print_slp(out, c2, 0, raw);
    if (raw) print_slp(out, c2, 1, raw);
    out_end(out);

    out_num(out, "bios_ctl", get_u8(c2, BIOS_CTL), " bios_ctl:         0x%02x\n",
            get_u8(c2, BIOS_CTL));
    print_nu(out, "MSCfg.PingTime", " MSCfg.PingTime:   0x%02x NU\n", c2, MSCFG_PINGTIME, raw);
    const unsigned mspctl = get_u8(c2, MSCFG_MSPCTL);
    out_num(out, "MSCfg.MSPCtl", mspctl, " MSCfg.MSPCtl:     0x%02x ", mspctl);
    out_flag(out, "AUTOREST", (mspctl >> 0 & 1u) != 0, "%cAUTOREST ", flag_char(mspctl, 0));
    out_text(out, "\n");
    const unsigned aa = get_u8(c2, MSCFG_AACONFIG);
    out_num(out, "MSCfg.aaConfig", aa, " MSCfg.aaConfig:   0x%02x ", aa);
    out_flag(out, "FSIM", (aa >> 0 & 1u) != 0, "%cFSIM ", flag_char(aa, 0));
    out_flag(out, "CCACH", (aa >> 1 & 1u) != 0, "%cCCACH ", flag_char(aa, 1));
    out_flag(out, "FLT_SIGS", (aa >> 2 & 1u) != 0, "%cFLT_SIGS ", flag_char(aa, 2));
    out_str(out, "flts", (aa & 0x08) ? "B" : "A", "flts=%c ", (aa & 0x08) ? 'B' : 'A');
    out_num(out, "RESET_DELAY", int(aa >> 4), "RESET_DELAY=%d. ", int(aa >> 4));
    out_text(out, "\n");
    const unsigned ms_flags = get_u8(c2, MSCFG_MSFLAGS);
    out_num(out, "MSCfg.msFlags", ms_flags, " MSCfg.msFlags:    0x%02x ", ms_flags);
    out_flag(out, "RSTCOM", (ms_flags >> 7 & 1u) != 0, "%cRSTCOM ", flag_char(ms_flags, 7));
    out_text(out, "\n");

    const unsigned fc = get_u8(c2, FIBRE_CONTROL);
    out_num(out, "FibreConfig.fibreControl", fc, " FibreConfig.fibreControl: 0x%02x ", fc);
    out_str(out, "PCI_LAT", pci_lat_names[fc >> 4 & 3], "PCI_LAT:%s ", pci_lat_names[fc >> 4 & 3]);
    out_str(out, "FRAME_CTL", frame_ctl_names[fc >> 2 & 3], "FRAME_CTL:%s ",
            frame_ctl_names[fc >> 2 & 3]);
    out_str(out, "HOST_ALG", host_alg_names[fc & 3], "HOST_ALG:%s ", host_alg_names[fc & 3]);
    out_text(out, "\n");
    out_list(out, "FibreConfig.hardLoopId");
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            out_item(out);
            const unsigned id = get_u8(c2, FIBRE_HARD_LOOP_ID + size_t(2 * i + j));
            out_num(out, "FibreConfig.hardLoopId", id, " FibreConfig.hardLoopId[%d][%d]: 0x%02x ",
                    i, j, id);
            out_text(out, "%c", flag_char(id, 7));
            out_num(out, "LoopID", id & 0x7f, "LoopID=0x%02x\n", id & 0x7f);
            out_end(out);
        }
    }
    out_end(out);

    // The stored word only, taken as signed 16 bits and widened: 0x8001 shows as ffff8001.
    if (raw) {
        const int32_t chksum = int16_t(uint16_t(get_le16(c2, CHKSUM)));
        out_num(out, "chksum", uint32_t(chksum), " chksum:           0x%04x\n", uint32_t(chksum));
    }
}
