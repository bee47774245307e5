// One tracker protocol message: a command word and its text parameters.
#ifndef COMMUNICATION_MESSAGE_H
#define COMMUNICATION_MESSAGE_H

#include <string>
#include <vector>

// Values are kept as text and converted on access, with the results that
// standard stream extraction gives ("12abc" reads as 12, "abc" as 0).
class CommunicationMessage {
public:
    CommunicationMessage(const std::string& cmd, CommunicationMessage* inreplyto);
    ~CommunicationMessage();
    CommunicationMessage(const CommunicationMessage&) = delete;
    CommunicationMessage& operator=(const CommunicationMessage&) = delete;

    // Typed reads of parameter i; defvalue only when there is no parameter i.
    bool GetBool(unsigned int i, bool defvalue);
    int GetInt(unsigned int i, int defvalue);
    double GetDouble(unsigned int i, double defvalue);
    std::string GetString(unsigned int i, const std::string& defvalue);

    // Sequential reads: the parameter at the pop index, which then moves on.
    bool PopBool(bool defvalue);
    int PopInt(int defvalue);
    double PopDouble(double defvalue);
    std::string PopString(const std::string& defvalue);

    // Appending for outgoing messages; each returns true.
    bool AddBool(bool value);
    bool AddInt(int value);
    bool AddDouble(double value);
    bool AddString(const std::string& value);
    // The first non-empty field becomes the command, every later one a parameter.
    bool AddParsedArgument(const std::string& value);
    // Empty again, as newly made with no command: for a parser that reuses
    // one message instead of allocating one per sentence. Capacity is kept.
    void Clear();

private:
    unsigned int mPopIndex;

public:
    std::vector<std::string> mParameters;
    std::string mCommand;
    CommunicationMessage* mInReplyTo;  // not owned
};

// Text read as a decimal int the way stream extraction reads it; 0 when no
// number can be read or it does not fit an int.
int parseIntLikeStream(const std::string& text);

// Strict form for values that name something (a particle id): true and the
// number when stream extraction reads one that fits an int; false for text
// without a number ("abc", "") and for numbers that overflow ("2147483648").
bool tryParseIntLikeStream(const std::string& text, int* value);

// Text read as a double the way stream extraction reads it; 0.0 when no
// number can be read (or it overflows).
double parseDoubleLikeStream(const std::string& text);

#endif
