/*
 * Stores a message as strings and converts only when a value is asked for. The readers scan the
 * text by hand to get the results of stream extraction without building a stream; only doubles
 * outside the fast path still use one. The default covers a missing parameter, while text that
 * cannot be read gives 0 or false. The Pop methods of all types share one index, so they must be
 * called in field order; the Get methods leave that index alone.
 */
#include "CommunicationMessage.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <sstream>

namespace {

// White space as stream extraction skips it in the classic locale.
bool isStreamSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// On overflow the stream stores a huge value and sets the fail bit, so the bit decides here, not
// the value.
double parseDoubleWithStream(const std::string& text) {
    std::istringstream in(text);
    double value = 0.0;
    in >> value;
    return in.fail() ? 0.0 : value;
}

}  // namespace

int parseIntLikeStream(const std::string& text) {
    int value = 0;
    return tryParseIntLikeStream(text, &value) ? value : 0;
}

// Writes to out only on success, so a caller's value survives a failed read. Text after the digits
// is ignored: "12abc" gives 12.
bool tryParseIntLikeStream(const std::string& text, int* out) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && isStreamSpace(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = (*p == '-');
        ++p;
    }
    // A digit must follow the sign directly, so "-", "- 5" and "+-5" all fail.
    if (p == end || !isDigit(*p)) {
        return false;
    }
    long long magnitude = 0;
    for (; p < end && isDigit(*p); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // Testing after each digit keeps magnitude at 2147483648 or less before the next
        // multiplication, so long long cannot overflow however many digits follow.
        if (magnitude > static_cast<long long>(INT_MAX) + 1) {
            return false;  // does not fit: extraction fails
        }
    }
    long long value = negative ? -magnitude : magnitude;
    // The loop lets 2147483648 through for the sake of INT_MIN: with a minus sign it fits, without
    // one it is refused here.
    if (value > INT_MAX || value < INT_MIN) {
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

double parseDoubleLikeStream(const std::string& text) {
    // Fast path for plain decimals ("-12.50"): a correctly rounded conversion
    // gives the same value the stream would. Exponents, lone signs or points,
    // and anything from_chars rejects take the stream itself.
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && isStreamSpace(*p)) ++p;
    const char* first = p;
    if (p < end && (*p == '+' || *p == '-')) {
        if (*p == '+') first = p + 1;  // from_chars takes no '+'
        ++p;
    }
    const char* digitsStart = p;
    while (p < end && isDigit(*p)) ++p;
    bool sawDigit = (p != digitsStart);
    if (p < end && *p == '.') {
        ++p;
        const char* fraction = p;
        while (p < end && isDigit(*p)) ++p;
        sawDigit = sawDigit || (p != fraction);
    }
    // p now stands behind the plain decimal. For "-12.50abc" the range from first to p is
    // "-12.50", which gives -12.5. An exponent letter sends the whole text to the stream, because
    // the scan above does not cover it.
    if (sawDigit && (p == end || (*p != 'e' && *p != 'E'))) {
        double value = 0.0;
        std::from_chars_result r = std::from_chars(first, p, value);
        if (r.ec == std::errc() && r.ptr == p) {
            return value;
        }
    }
    return parseDoubleWithStream(text);
}

CommunicationMessage::CommunicationMessage(const std::string& cmd, CommunicationMessage* inreplyto)
    : mPopIndex(0), mCommand(cmd), mInReplyTo(inreplyto) {
    mParameters.reserve(8);  // one allocation for a typical sentence
}

CommunicationMessage::~CommunicationMessage() = default;

// The words match in any case, so "TRUE" is true. Otherwise the leading digits decide: "-07" is
// true, "0x1" is false because reading stops at the x, and "yes" is false even when defvalue is
// true. The digits are never turned into a number, so "99999999999" is true although GetInt gives
// 0 for it.
bool CommunicationMessage::GetBool(unsigned int i, bool defvalue) {
    if (i >= mParameters.size()) {
        return defvalue;
    }
    std::string lower = mParameters[i];
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "true") return true;
    if (lower == "false") return false;
    // Otherwise an integer: 0 is false, any other integer true, no integer false.
    const std::string& text = mParameters[i];
    std::size_t k = 0;
    while (k < text.size() && isStreamSpace(text[k])) ++k;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    bool nonZero = false;
    for (; k < text.size() && isDigit(text[k]); ++k) {
        nonZero = nonZero || text[k] != '0';
    }
    return nonZero;
}

int CommunicationMessage::GetInt(unsigned int i, int defvalue) {
    if (i >= mParameters.size()) {
        return defvalue;
    }
    return parseIntLikeStream(mParameters[i]);
}

double CommunicationMessage::GetDouble(unsigned int i, double defvalue) {
    if (i >= mParameters.size()) {
        return defvalue;
    }
    return parseDoubleLikeStream(mParameters[i]);
}

std::string CommunicationMessage::GetString(unsigned int i, const std::string& defvalue) {
    if (i >= mParameters.size()) {
        return defvalue;
    }
    return mParameters[i];
}

// The index also moves when the parameter is missing or unreadable, so later pops keep to their
// own fields.
bool CommunicationMessage::PopBool(bool defvalue) { return GetBool(mPopIndex++, defvalue); }

int CommunicationMessage::PopInt(int defvalue) { return GetInt(mPopIndex++, defvalue); }

double CommunicationMessage::PopDouble(double defvalue) { return GetDouble(mPopIndex++, defvalue); }

std::string CommunicationMessage::PopString(const std::string& defvalue) {
    return GetString(mPopIndex++, defvalue);
}

bool CommunicationMessage::AddBool(bool value) {
    mParameters.push_back(value ? "true" : "false");
    return true;
}

bool CommunicationMessage::AddInt(int value) {
    std::ostringstream out;
    out << value;
    mParameters.push_back(out.str());
    return true;
}

// The stream's default precision keeps six significant digits: 1234.567 is stored as "1234.57".
bool CommunicationMessage::AddDouble(double value) {
    std::ostringstream out;
    out << value;
    mParameters.push_back(out.str());
    return true;
}

bool CommunicationMessage::AddString(const std::string& value) {
    mParameters.push_back(value);
    return true;
}

void CommunicationMessage::Clear() {
    // Without this the next message would be read from where the last one's pops stopped.
    mPopIndex = 0;
    mParameters.clear();
    mCommand.clear();
    mInReplyTo = nullptr;
}

// An empty command means none has been seen yet, so leading empty fields vanish: the fields "",
// "A", "1" give command "A" with parameter "1". Once there is a command, empty fields are kept as
// parameters and hold their position.
bool CommunicationMessage::AddParsedArgument(const std::string& value) {
    if (mCommand.empty()) {
        mCommand = value;
    } else {
        mParameters.push_back(value);
    }
    return true;
}
