// trvxsize's translation: a drive size file in the NEB or PELOV format (the two may be mixed
// line by line) into the fixed-column Tervix format.
//
//   NEB    +vvvvvvvvMMMMMMMMMMMMMMMMrrrr.ccccccccccu comment     u: g G ' ' m M k K
//   PELOV  @MMMMMMMMMMMMMMMM.cccccc MB comment
//   Tervix @vvvvvvvvMMMMMMMMMMMMrrrr:ccccccccccm
#pragma once

#include <cstdio>

inline constexpr char program_name[] = "trvxsize";

constexpr int MAX_DRIVE_LINES = 1000;
constexpr int AREA_SIZE = 40; // each drive size line is built in this many spaces

// One drive size line: the characters written so far and where the line ends.
struct DriveLine {
    char area[AREA_SIZE + 1];
    int length;
};

// The translation's result: the drive size lines in the order of the input.
struct DriveSizeTable {
    DriveLine lines[MAX_DRIVE_LINES];
    int count;
};

// Reads the drive size file from `in` into `table`, which it empties first (at most
// MAX_DRIVE_LINES lines; the input after the last one is not read). An NEB line with an
// illegal unit character prints its message on standard output and ends the program with
// status 1.
void translate_input(FILE* in, DriveSizeTable& table);

// Prints the header lines and `table` on standard output.
void print_output(const DriveSizeTable& table);

// The end of the program. Every way out calls end_program with its exit status, which hands
// it to exit_handler. The handler must not return. The default one, exit_after_output, ends
// the process; a harness that runs the translation inside its own process may put in its
// own, one that throws for instance.
using ExitHandler = void (*)(int status);

// Ends the process with `status` once standard output is written whole; when it cannot be
// (a write failed before, or the last flush or the close fails), with status 1 and a message
// on standard error.
[[noreturn]] void exit_after_output(int status);

extern ExitHandler exit_handler;

[[noreturn]] void end_program(int status);
