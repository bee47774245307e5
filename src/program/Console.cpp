// The prompts' console in the program: standard input, standard output and
// the controller's stop request.
#include <cstdio>

#include "PositionController.h"
#include "platform/Os.h"
#include "program/Prompts.h"

namespace {

class StandardConsole : public PromptConsole {
public:
    int readByte(char* c) override { return osReadInputByte(c); }
    bool stopRequested() override { return ::stopRequested != 0; }
    void write(const std::string& text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
};

}  // namespace

PromptConsole& programConsole() {
    static StandardConsole console;
    return console;
}
