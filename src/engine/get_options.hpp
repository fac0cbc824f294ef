// The converter's command-line front end: reads a program's arguments into the render driver's
// process-wide values, prints the option summary and reads hexadecimal print modes. Every message
// begins with kvrxr::pname and goes to the engine's error stream; every error ends the program
// with status -1.
#pragma once

#include <cstdint>

namespace zem {

// Values only the front end sets.
extern std::int32_t Reverse;   // -reverse given
extern std::uint8_t bidata_bk; // 255 with -reverse
extern std::uint8_t bidata_wh; // 0 with -reverse
extern const char* infname;    // the input file name, or null

// Takes the arguments from the second on: options (see usage) and one input file name.
void get_options(int argc, const char* const* argv);
// Writes the option summary and ends the program with status -1.
[[noreturn]] void usage();
// Hexadecimal digits, most significant first; any other character counts as the digit 0.
std::uint32_t atohex(const char* text);

} // namespace zem
