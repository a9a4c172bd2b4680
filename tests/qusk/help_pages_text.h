// qusk's three help pages, written out in full: what usage(page) and `qusk -hN` print.
#pragma once

#include <string>

inline const std::string BANNER = "QK SCSI Command Utility\n";
inline const std::string VERSION = "Version QUSK v2.09 99-1-12 ";

inline const std::string PAGE0 =
    BANNER +
    "Usage:  qusk <port-name> [options] \n"
    "  Options:  NOTE: <port-name> and at least one option are required.\n"
    "    -b         binaryfiletosend    = Binary input file.\n"
    "    -c         cdbFile             = SCSI cdb from a hex-ASCII file.\n"
    "    -mtav                          = Executes commands in mtav (Tervix) style.\n"
    "    -echo                          = Echo command line args.\n"
    "    -esense                        = Extended sense, 20 bytes.\n"
    "    -f         fileToSend          = Hex input file. Line parsing is from the\n"
    "                                     first colon or the start of each line\n"
    "                                     until the next non-hex character.\n"
    "    -getadd                        = Shows hbtl addressing info, exits.\n"
    "    -h                             = Help pages 0. Command Line options.\n"
    "    -h1                            = Help pages 1. Addressing Formats.\n"
    "    -h2                            = Help pages 2. Vendor Unique commands.\n"
    "    -in                            = Data phase IN direction.\n"
    "    -inc       lbaIncVal           = Value to increment an LBA by.\n"
    "    -inq                           = SCSI Inquiry.\n"
    "    -lba                           = Seed data pattern with LBA.\n"
    "    -lbarand   lbaBase lbaRange    = Do random LBAs.\n"
    "    -n         loopCount           = Loopcount for repeating a command.\n"
    "    -out                           = Data phase OUT direction.\n"
    "    -p         fillPattern         = Pattern for reads and writes.\n"
    "    -pt        chan tgt            = Pass-Through device address.\n"
    "    -pttur     ch tgt              = Pass thru TUR.\n"
    "    -ptinq     ch tgt              = Pass thru Inquiry.\n"
    "    -ptreadcap ch tgt              = Pass thru Read Capacity.\n"
    "    -ptrb      ch tgt bufId len    = Pass thru read  buffer, SAF-TE.\n"
    "    -ptwb      ch tgt len          = Pass thru write buffer, SAF-TE.\n"
    "    -r         lba count           = Read command.\n"
    "    -readcap                       = SCSI Read Capacity.\n"
    "    -recalc                        = Force recalc of the config2 checksum.\n"
    "    -rescan                        = Delivers SCSI rescan info, exits.\n"
    "    -s         size                = Data phase size (decimal).\n"
    "    -seed      value               = User specified seed.\n"
    "    -sizerand  sizeMax             = Do random request size.\n"
    "    -sleep     mSecVal             = Inter-io delay.\n"
    "    -sleeprand mSecVal             = Random number inter-io delay.\n"
    "    -t         timeOutValue        = Command T.O., default 60secs.\n"
    "    -tape                          = Tape device so use \\.\\TapeN.\n"
    "    -timestamp                     = Time stamp LBA locations.\n"
    "    -trap                          = #blocks over which to write the pattern.\n"
    "    -tur                           = SCSI TUR.\n"
    "    -u                             = Do not retry on UA condition.\n"
    "    -unsafe                        = Skip c: and SYSTEMDRIVE=X: checks.\n"
    "    -v                             = Verbose.\n"
    "    -vu        vendorUniqueCmd ... = SCSI cdb from names listed in -h2.\n"
    "    -w         lba count           = Write command.\n"
    "    -x         cdbBytes...         = Creates SCSI cdb.\n"
    "    -z                             = Internal debug ON.\n" +
    VERSION;

inline const std::string PAGE1 =
    BANNER +
    "port-name:  There are 4 different addressing forms.\n"
    "  drive letter:    'e:',   'j:'. Claimed drives only, see -rescan output.\n"
    "  physical drive:  'phy9', 'PHY16'. Claimed drives only, see -rescan output.\n"
    "  hba number:      'hba3', 'HBA6'. For the rescan option.\n"
    "  HBT[t]L:         '0000', '143e5'. Unclaimed drives only, see -rescan output.\n"
    "  ^--------HBA# |Refers to the HBA in NT order.\n"
    "   ^-------BUS# |Bus within the HBA.\n"
    "    ^-^----TID# |TID may be 1 or 2 hex digits (no leading zeroes).\n"
    "        ^--LUN# |LUN 0 - 7.\n"
    "Examples:\n"
    "  qusk g: -mtav -x 12 0 0 0 24 0 -s 36 -t 3 -in \n"
    "  qusk hba3  -rescan \n"
    "  qusk g: -t 1 -c tur.cdb\n"
    "  qusk g: -r 0 5\n"
    "  qusk g: -vu failover\n"
    "  qusk g: -vu getdevst 1 0\n"
    "  qusk g: -x 12 0 0 0 24 0 -in -s 36\n"
    "  qusk g: -t 3600 -c format.cdb\n"
    "  qusk 1000 -w 1000 16 -p X -n 160 -inc 16\n"
    "  qusk g: -t 10 -c modesense.cdb -s 192\n"
    "  qusk 1054 -c modeselect.cdb -f [@]modepages.dat\n"
    "Outputs:\n"
    "If there is any sense data, it goes in SENSE.DAT, otherwise\n"
    "SENSE.DAT has size 0 bytes.  The data output is sent to STDOUT so \n"
    "typically you want to redirect it or pipe it.  Error messages and \n"
    "other info are sent to STDERR which can be redirected with 2> ...\n"
    "If the -v option is specified, you get verbose output, otherwise, there \n"
    "is typically output to stderr only if the command had a check condition.\n"
    "In the case of a check condition, the sense data is output to the screen \n"
    "(in hex) and to the file SENSE.DAT (in binary).\n" +
    VERSION;

inline const std::string PAGE2 =
    BANNER +
    "Vendor unique commands (no args): \n"
    "    addcap       addfull      addfull6     chk          chkar        \n"
    "    chkasync     chkstat      cpureset     egeterrs     egeterrs6    \n"
    "    egeteci      egeteci6     enq          enq3         epdstat      \n"
    "    epdstat6     failover     flush        geteci       geterrs      \n"
    "    getmsstat    getpdstats   getrpltbl    getsde       getsdi       \n"
    "    getsdstats   init         initstat     rbstat       rdbcfg       \n"
    "    rdcfg        rdcfg2       rdfull       rdfull6      rdlcd        \n"
    "    rdlunmap     readbbt      release      relinquish   size         \n"
    "    wrcfg        wrcfg2       wrcod        wrfull       wrfull6      \n"
    "    wrlunmap     \n"
    "Vendor unique commands (args): \n"
    "    aemi         ch          \n"
    "    getdevst     ch tgt      \n"
    "    loprate      OP rate     \n"
    "    lopstart     OP Device   \n"
    "    lopstatus    OP Device   \n"
    "    rebuild      ch tgt      \n"
    "    rebuildasync ch tgt      \n"
    "    rebuildctrl  ch tgt rate \n"
    "    startdev     ch tgt state\n"
    "    wrlcd        size        \n" +
    VERSION;

inline const std::string* const PAGES[] = {&PAGE0, &PAGE1, &PAGE2};
