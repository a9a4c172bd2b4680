// The one reader of sense data.
#include "sense_data.h"

// Picks the byte positions of the key and codes by the response code, with the VALID bit masked
// off, so F0h counts as 70h. Any code but 72h and 73h, even the 0 of an empty block, is read as
// fixed format.
SenseFields read_sense(Bytes sense) {
    SenseFields f;
    const unsigned code = get_u8(sense, SENSE_RESPONSE_CODE) & SENSE_RESPONSE_CODE_MASK;
    f.descriptor = code == SENSE_DESCRIPTOR_CURRENT || code == SENSE_DESCRIPTOR_DEFERRED;
    if (f.descriptor) {
        f.key = uint8_t(get_u8(sense, DESCRIPTOR_SENSE_KEY) & SENSE_KEY_MASK);
        f.asc = uint8_t(get_u8(sense, DESCRIPTOR_SENSE_ASC));
        f.ascq = uint8_t(get_u8(sense, DESCRIPTOR_SENSE_ASCQ));
    } else {
        f.key = uint8_t(get_u8(sense, SENSE_KEY_BYTE) & SENSE_KEY_MASK);
        f.asc = uint8_t(get_u8(sense, SENSE_ASC));
        f.ascq = uint8_t(get_u8(sense, SENSE_ASCQ));
    }
    return f;
}
