// Linux md's layouts of the RAID levels the lab's controller knows, written out here from md's
// definitions (not from the lab's code), for the tests that look for a system drive's blocks
// on its member disks' backing files.
#pragma once

#include <cstdint>
#include <vector>

namespace md {

constexpr uint64_t DISK_BLOCKS = 4194304; // each channel disk of the default lab
constexpr uint64_t UNIT = 128;            // the default stripe unit (md's chunk): 64 KiB

// A drive over n members of `span` blocks each (from block `start` of each disk), in stripe
// units of `unit` blocks; by default the default lab's drive 0, RAID 5 over four whole disks.
struct Layout {
    unsigned level = 5, n = 4;
    uint64_t start = 0, span = DISK_BLOCKS, unit = UNIT;
};
struct Place {
    unsigned member;
    uint64_t block; // within the member's span
};
struct Placed {
    std::vector<Place> copies; // the data, and the second copy of a mirror
    int parity = -1;           // the member with the stripe's parity, at the same block
};

// The drive blocks that `blocks` of each of n members give.
inline uint64_t capacity(unsigned level, unsigned n, uint64_t blocks) {
    switch (level) {
    case 0:
    case 7:
        return n * blocks;
    case 1:
    case 6:
        return n * blocks / 2;
    default: // 3 and 5: one member's worth holds the parity
        return (n - 1) * blocks;
    }
}

// Where drive block `o` lies. md raid0 (RAID 0): unit k on member k mod n, the (k div n)-th
// unit there. md raid10 with two near copies (RAID 1 and 6; over two members that is md
// raid1): unit k at positions 2k and 2k + 1 of the sequence that runs across the members one
// row of units after another. md raid4 (RAID 3): the data units across members 0 to n - 2,
// the parity on n - 1. md raid5 left-symmetric (RAID 5): the parity of stripe t on member
// n - 1 - t mod n, the stripe's data units from the member after it on, round. md linear
// (RAID 7): the members one after the other. The blocks past a span's last whole unit (which
// md leaves out) form one more row after the others, laid out the same way in a unit of
// their size.
inline Placed place(const Layout& l, uint64_t o) {
    Placed p;
    const unsigned n = l.n;
    if (l.level == 7) {
        p.copies.push_back({unsigned(o / l.span), o % l.span});
        return p;
    }
    const uint64_t whole = l.span - l.span % l.unit;
    uint64_t base = 0, unit = l.unit;
    if (o >= capacity(l.level, n, whole)) {
        o -= capacity(l.level, n, whole);
        base = whole;
        unit = l.span % l.unit;
    }
    const uint64_t k = o / unit, within = o % unit;
    switch (l.level) {
    case 0:
        p.copies.push_back({unsigned(k % n), base + k / n * unit + within});
        break;
    case 1:
    case 6:
        for (const uint64_t q : {2 * k, 2 * k + 1})
            p.copies.push_back({unsigned(q % n), base + q / n * unit + within});
        break;
    case 3:
        p.copies.push_back({unsigned(k % (n - 1)), base + k / (n - 1) * unit + within});
        p.parity = int(n - 1);
        break;
    case 5: {
        const uint64_t stripe = k / (n - 1);
        const unsigned parity = (n - 1) - unsigned(stripe % n);
        p.copies.push_back(
            {(parity + 1 + unsigned(k % (n - 1))) % n, base + stripe * unit + within});
        p.parity = int(parity);
        break;
    }
    }
    return p;
}

} // namespace md
