// The prompts for the robot addresses, over a console the caller gives, so
// their line handling can be fed from a string.
#ifndef PROGRAM_PROMPTS_H
#define PROGRAM_PROMPTS_H

#include <cstddef>
#include <string>

// What the prompts read from and write to.
class PromptConsole {
public:
    virtual ~PromptConsole() = default;
    // One typed byte, waiting for it: 1, 0 at end of input, -1 when
    // interrupted (a stop request may be pending).
    virtual int readByte(char* c) = 0;
    // Whether the program is asked to end (a signal); looked at before every byte.
    virtual bool stopRequested() = 0;
    // Shows text at once (the prompt waits for an answer).
    virtual void write(const std::string& text) = 0;
};

// The program's console: standard input read byte by byte without stdio
// buffering (so no key is swallowed before the key polls see it), standard
// output, and the controller's stop request.
PromptConsole& programConsole();

// Longest line the prompts keep; an address has at most 10 digits.
const std::size_t kMaxLineLength = 64;

// Reads one line (without its '\n'; '\r' is dropped). False at end of input
// with nothing read, or on a stop request, which is seen even while input
// floods in. A line longer than kMaxLineLength is read to its end but kept
// empty, with *tooLong set.
bool readLine(PromptConsole& console, std::string* line, bool* tooLong);

// s without the blanks and tabs at either end.
std::string trimmed(const std::string& s);

// Asks for count robot addresses, one per pattern point, until each is a
// whole number above 0 not typed before; they go to addresses[0..count).
// False at end of input or on a stop request (nothing has been sent to a robot).
bool promptAddresses(PromptConsole& console, unsigned int count, int* addresses);

#endif
