// A parser that writes every callback down as one line of text, so tests
// can compare whole callback sequences.
#ifndef RECORDING_PARSER_H
#define RECORDING_PARSER_H

#include <string>
#include <vector>

#include "CommunicationNMEAInterface.h"
#include "nmea_sentence.h"

class RecordingParser : public CommunicationNMEAInterface {
public:
    // "msg+ CMD|p1|p2" (with checksum), "msg- ..." (without), "err ...", "chr 0xHH", "send ..."
    std::vector<std::string> mEvents;

    static std::string describe(const CommunicationMessage* m) {
        std::string s = m->mCommand;
        for (const std::string& p : m->mParameters) s += "|" + p;
        return s;
    }
    void OnNMEAProcessMessage(CommunicationMessage* m, bool withchecksum) override {
        mEvents.push_back(std::string(withchecksum ? "msg+ " : "msg- ") + describe(m));
    }
    void OnNMEAProcessMessageChecksumError(CommunicationMessage* m) override {
        mEvents.push_back("err " + describe(m));
    }
    void OnNMEAProcessUnrecognizedChar(char c) override {
        char text[16];
        std::snprintf(text, sizeof text, "chr 0x%02X", static_cast<unsigned char>(c));
        mEvents.push_back(text);
    }
    void OnNMEASend(const std::string& str) override { mEvents.push_back("send " + str); }

    void feed(const std::string& bytes) { NMEAProcessData(bytes.data(), static_cast<int>(bytes.size())); }
};


#endif
