// A direct JSON writer for the live view's snapshots: it appends to a string
// the caller keeps and reuses, so a snapshot costs no document and no
// allocation per value.
#ifndef VIEW_JSON_H
#define VIEW_JSON_H

#include <string>
#include <string_view>

// Appends JSON text to out; places the commas itself. Names given to key()
// are this program's own (plain ASCII) and go out unescaped.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : mOut(out) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The name of the next member of the object begun last.
    void key(const char* name);
    void integer(long long v);
    // v rounded to decimals (0..9) places, trailing zeros dropped; null when not finite.
    void number(double v, int decimals);
    void boolean(bool v);
    // s escaped (quotes, backslash, control characters); invalid UTF-8 becomes U+FFFD.
    void string(std::string_view s);
    void null();

private:
    void separate();
    std::string& mOut;
    bool mNeedComma = false;  // a value was written last: the next one needs a comma
};

// v as JsonWriter::number writes it, appended to out.
void appendJsonNumber(std::string& out, double v, int decimals);
// s as JsonWriter::string writes it (in quotes), appended to out.
void appendJsonString(std::string& out, std::string_view s);

#endif
