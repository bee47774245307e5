/*
 * Asks for robot addresses one by one and repeats each question until the answer can be used.
 * readLine collects a line from the console, trimmed strips it, and parseAddress and a look at the
 * earlier answers judge it. A stop request or the end of input makes readLine return false, which
 * promptAddresses passes straight on.
 */
#include "program/Prompts.h"

#include "program/Address.h"

bool readLine(PromptConsole& console, std::string* line, bool* tooLong) {
    line->clear();
    *tooLong = false;
    for (;;) {
        if (console.stopRequested()) return false;
        char c;
        const int n = console.readByte(&c);
        if (n < 0) continue;  // interrupted: a stop request is looked at first
        // A last line without '\n' still counts, even one that was too long; the next call then
        // finds nothing and returns false.
        if (n == 0) return !line->empty() || *tooLong;
        if (c == '\n') return true;
        if (c == '\r' || *tooLong) continue;
        // The 65th byte sets *tooLong, and the test above then skips the rest up to '\n', so the
        // tail is not taken as the next answer.
        if (line->size() >= kMaxLineLength) {
            *tooLong = true;
            line->clear();
            continue;
        }
        *line += c;
    }
}

std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    const std::size_t b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool promptAddresses(PromptConsole& console, unsigned int count, int* addresses) {
    for (unsigned int i = 0; i < count; ++i) {
        for (;;) {
            console.write("\r\nInsert the robot" + std::to_string(i) + " address: ");
            std::string line;
            bool tooLong = false;
            if (!readLine(console, &line, &tooLong)) return false;
            if (tooLong) {
                console.write("That line is too long for a robot address: type a whole number above 0.");
                continue;
            }
            const std::string entry = trimmed(line);
            int a = 0;
            if (!parseAddress(entry, &a)) {
                // Up to a typed NUL byte, as the terminal was always shown it.
                console.write("'" + std::string(entry.c_str()) + "' is not a robot address: type a whole number above 0.");
                continue;
            }
            bool repeated = false;
            // Entries from i on are not filled yet and must not be read.
            for (unsigned int k = 0; k < i; ++k) repeated = repeated || addresses[k] == a;
            if (repeated) {
                console.write("Address " + std::to_string(a) + " was typed already.");
                continue;
            }
            addresses[i] = a;
            break;
        }
    }
    return true;
}
