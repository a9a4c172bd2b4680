// trvxsize's translation: a drive size file in the NEB or PELOV format (the two may be mixed
// line by line) into the fixed-column Tervix format.
//
//   NEB    +vvvvvvvvMMMMMMMMMMMMMMMMrrrr.ccccccccccu comment     u: g G ' ' m M k K
//   PELOV  @MMMMMMMMMMMMMMMM.cccccc MB comment
//   Tervix @vvvvvvvvMMMMMMMMMMMMrrrr:ccccccccccm
#pragma once

#include <cstdio>

inline constexpr char program_name[] = "trvxsize";

// Reads the drive size file from `in` into the table of drive size lines (at most 1000;
// the input after the last one is not read). An NEB line with an illegal unit character
// prints its message on standard output and ends the program with status 1.
void translate_input(FILE* in);

// Prints the header lines and the table on standard output.
void print_output();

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
