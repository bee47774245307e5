// A robot radio address or a port as the operator types it, on the command
// line or at the prompts.
#ifndef PROGRAM_ADDRESS_H
#define PROGRAM_ADDRESS_H

#include <string>

// A whole decimal number above 0 that fits an int, nothing else (no sign,
// no blanks). False, and *out unchanged, for anything else.
bool parseAddress(const std::string& text, int* out);

#endif
