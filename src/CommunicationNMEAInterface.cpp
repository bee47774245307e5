/*
 * Turns a byte stream into messages with a state machine, and messages back into lines. All parser
 * state lives in members, so a sentence may be split anywhere between two calls of
 * NMEAProcessData. A "$" resets the shared message, buffer and checksum; each separator then moves
 * the buffered field into the message, and the end of the sentence hands it to a callback. That
 * one message object is reused, so callbacks must copy what they want to keep.
 */
#include "CommunicationNMEAInterface.h"

#include <cstring>
#include <sstream>

namespace {
const char kHexDigits[] = "0123456789ABCDEF";
}

CommunicationNMEAInterface::CommunicationNMEAInterface()
    : mState(cState_None), mBuffer(), mBufferPos(0), mChecksum(0), mMessage(new CommunicationMessage("", nullptr)),
      mSentenceBytes(0), mDroppedSentences(0) {}

CommunicationNMEAInterface::~CommunicationNMEAInterface() { delete mMessage; }

void CommunicationNMEAInterface::finishField() {
    // A NUL inside a field ends its text there; the bytes after it were
    // still counted in the checksum.
    std::size_t length = ::strnlen(mBuffer, static_cast<std::size_t>(mBufferPos));
    mMessage->AddParsedArgument(std::string(mBuffer, length));
}

// Only the state changes; the collected text stays in mMessage until the next "$" clears it.
void CommunicationNMEAInterface::dropMessage() { mState = cState_None; }

bool CommunicationNMEAInterface::overBound() {
    // The byte that breaks a bound is itself discarded. A sentence may end with 256 parameters,
    // but if a comma follows the 256th, the next byte drops it.
    if (++mSentenceBytes <= mMaxSentenceBytes && static_cast<int>(mMessage->mParameters.size()) < mMaxFields) {
        return false;
    }
    // A sentence that never ends would hold memory without bound: give it up
    // and wait for the next "$".
    ++mDroppedSentences;
    dropMessage();
    return true;
}

// $PARTICLE,2,345.67,123.45*08<CR><LF>
void CommunicationNMEAInterface::NMEAProcessData(const char* buffer, int len) {
    for (int k = 0; k < len; ++k) {
        const char c = buffer[k];
        switch (mState) {
        case cState_None:
            if (c == '$') {
                mMessage->Clear();
                mBufferPos = 0;
                mChecksum = 0;
                mSentenceBytes = 0;
                mState = cState_Argument;
            } else {
                OnNMEAProcessUnrecognizedChar(c);
            }
            break;

        case cState_Argument:
            if (overBound()) {
                break;
            }
            // A "$" in this state is ordinary field text and does not start a new sentence.
            if (c == ',') {
                finishField();
                // Commas count in the checksum, the "*" does not. A byte above 0x7F may set higher
                // bits through sign extension, but only the low eight are compared.
                mChecksum ^= c;
                mBufferPos = 0;
            } else if (c == '*') {
                finishField();
                mState = cState_Checksum1;
            } else if (c == '\n' || c == '\r') {
                finishField();
                OnNMEAProcessMessage(mMessage, false);
                dropMessage();
            } else {
                // An over-long field keeps its first 1023 characters; the rest
                // still count in the checksum, so the sentence is judged as sent.
                if (mBufferPos < mBufferSize - 1) {
                    mBuffer[mBufferPos++] = c;
                }
                mChecksum ^= c;
            }
            break;

        case cState_Checksum1:
            // The line end came too early. Going straight back to waiting, not to the discard
            // state, keeps the "$" of the next sentence from being swallowed.
            if (c == '\n') {
                OnNMEAProcessMessageChecksumError(mMessage);
                dropMessage();
            } else if (c == kHexDigits[(mChecksum >> 4) & 15]) {
                mState = cState_Checksum2;
            } else {
                OnNMEAProcessMessageChecksumError(mMessage);
                mState = cState_Checksum2Discard;
            }
            break;

        case cState_Checksum2:
            if (c == kHexDigits[mChecksum & 15]) {
                OnNMEAProcessMessage(mMessage, true);
            } else {
                OnNMEAProcessMessageChecksumError(mMessage);
            }
            dropMessage();
            break;

        case cState_Checksum2Discard:
            // The error was reported at the first digit, so the second is swallowed here and does
            // not show up as a stray character.
            mState = cState_None;
            break;
        }
    }
}

void CommunicationNMEAInterface::NMEASendMessage(CommunicationMessage* m) {
    std::ostringstream text;
    text << '$' << m->mCommand;
    for (const std::string& parameter : m->mParameters) {
        text << ',' << parameter;
    }
    std::string line = text.str();
    int checksum = 0;
    // Starts behind the "$" and runs before the "*" is added, matching the parser. For "STEP_STOP"
    // the pairs of S, T and P cancel, leaving 0x45 ^ 0x5F ^ 0x4F = 0x55, so the line ends in
    // "*55".
    for (std::size_t k = 1; k < line.size(); ++k) {
        checksum ^= line[k];
    }
    line += '*';
    line += kHexDigits[(checksum >> 4) & 15];
    line += kHexDigits[checksum & 15];
    line += '\r';
    OnNMEASend(line);
}
