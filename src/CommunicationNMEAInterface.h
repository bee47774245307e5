// NMEA-style framing of tracker messages: "$CMD,a,b*HH" plus a line end.
#ifndef COMMUNICATION_NMEA_INTERFACE_H
#define COMMUNICATION_NMEA_INTERFACE_H

#include <string>

#include "CommunicationMessage.h"

// Incremental parser and formatter. Bytes may arrive in chunks of any size;
// each complete sentence, checksum failure and stray byte is reported through
// the callbacks, which a derived class implements.
class CommunicationNMEAInterface {
public:
    CommunicationNMEAInterface();
    virtual ~CommunicationNMEAInterface();
    CommunicationNMEAInterface(const CommunicationNMEAInterface&) = delete;
    CommunicationNMEAInterface& operator=(const CommunicationNMEAInterface&) = delete;

    // A complete sentence; withchecksum is true when a checksum was present
    // and matched. The message is valid only until this returns.
    virtual void OnNMEAProcessMessage(CommunicationMessage* m, bool withchecksum) = 0;
    // A sentence whose checksum was wrong or cut short; valid until this returns.
    virtual void OnNMEAProcessMessageChecksumError(CommunicationMessage* m) = 0;
    // A byte outside any sentence (line ends after a checksum arrive here).
    virtual void OnNMEAProcessUnrecognizedChar(char c) = 0;
    // A formatted outgoing line, ready to write.
    virtual void OnNMEASend(const std::string& str) = 0;

    // Feeds len bytes; len <= 0 does nothing.
    void NMEAProcessData(const char* buffer, int len);
    // Formats m as one sentence ending in "\r" and passes it to OnNMEASend.
    void NMEASendMessage(CommunicationMessage* m);

    enum eState {
        cState_None = 0,
        cState_Argument = 1,
        cState_Checksum1 = 2,
        cState_Checksum2 = 3,
        cState_Checksum2Discard = 4,
    };

    // The parser state, for tests and diagnostics.
    eState state() const { return mState; }
    // Sentences given up for exceeding mMaxSentenceBytes or mMaxFields.
    unsigned long droppedSentences() const { return mDroppedSentences; }

    // Bounds of one sentence, far above anything a tracker sends (a
    // "PARTICLE" is under 60 bytes and 10 fields): bytes after the "$" up to
    // the "*" or line end, and fields.
    static const int mMaxSentenceBytes = 8192;
    static const int mMaxFields = 256;

private:
    void finishField();
    void dropMessage();
    // Counts one more byte of the sentence; past a bound drops it and says true.
    bool overBound();

    eState mState;
    static const int mBufferSize = 1024;
    char mBuffer[mBufferSize];
    int mBufferPos;  // characters in mBuffer, at most mBufferSize - 1
    int mChecksum;   // running XOR of the sentence's characters
    // Owned; emptied at each "$" and filled by the sentence, so a frame's
    // sentences cost no allocation.
    CommunicationMessage* mMessage;
    int mSentenceBytes;              // bytes of the current sentence so far
    unsigned long mDroppedSentences;
};

#endif
