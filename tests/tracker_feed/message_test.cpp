/*
 * Checks how a CommunicationMessage turns its text parameters into numbers, truth values and
 * strings, and how added values become text. Conversions are held against std::istringstream,
 * first over a table of awkward texts and then over 50000 random ones, because the fast readers
 * must answer as stream extraction does. The other tests fix when a default is returned, how the
 * read position moves, which parsed field becomes the command and what Clear puts back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <cstring>
#include <random>
#include <sstream>

#include "CommunicationMessage.h"

namespace {

std::unique_ptr<CommunicationMessage> messageWith(std::initializer_list<const char*> params) {
    auto m = std::make_unique<CommunicationMessage>("CMD", nullptr);
    for (const char* p : params) m->AddString(p);
    return m;
}

// What stream extraction itself gives, as the reference for the fast readers.
int streamInt(const std::string& s) {
    std::istringstream in(s);
    int v = 0;
    in >> v;
    // The stream leaves INT_MAX or INT_MIN in v when a number does not fit, so v alone cannot be
    // returned: "2147483648" sets the fail flag and comes out as 0.
    return in.fail() ? 0 : v;
}

double streamDouble(const std::string& s) {
    std::istringstream in(s);
    double v = 0.0;
    in >> v;
    return in.fail() ? 0.0 : v;
}

// The truth value follows the digits before the point: ".5" is false although its double is not
// zero, and "1e" is true although its double read fails. A number too large for an int is true
// while its int reads as 0.
struct ConversionCase {
    const char* text;
    int asInt;
    double asDouble;
    bool asBool;
};

const ConversionCase kConversions[] = {
    {"42", 42, 42.0, true},
    {"-7", -7, -7.0, true},
    {"+5", 5, 5.0, true},
    {" 7", 7, 7.0, true},
    {"\t\n 3", 3, 3.0, true},
    {"12abc", 12, 12.0, true},
    {"abc", 0, 0.0, false},
    {"", 0, 0.0, false},
    {"-", 0, 0.0, false},
    {".", 0, 0.0, false},
    {"345.67", 345, 345.67, true},
    {".5", 0, 0.5, false},
    {"5.", 5, 5.0, true},
    {"-.25", 0, -0.25, false},
    {"1.5.2", 1, 1.5, true},
    {"1,5", 1, 1.0, true},
    {"1e3", 1, 1000.0, true},
    {"2.5E-1", 2, 0.25, true},
    {"1e", 1, 0.0, true},   // a dangling exponent makes the double read fail
    {"1e+", 1, 0.0, true},
    {"0", 0, 0.0, false},
    {"000", 0, 0.0, false},
    {"-0", 0, -0.0, false},
    {"2147483647", INT_MAX, 2147483647.0, true},
    {"-2147483648", INT_MIN, -2147483648.0, true},
    {"2147483648", 0, 2147483648.0, true},  // does not fit an int
    {"99999999999999999999", 0, 1e20, true},
    {"1e999", 1, 0.0, true},  // overflows a double
    {"0x10", 0, 0.0, false},
    {"inf", 0, 0.0, false},
    {"nan", 0, 0.0, false},
    {"TRUE", 0, 0.0, true},
    {"False", 0, 0.0, false},
    {"yes", 0, 0.0, false},
    {"2", 2, 2.0, true},
    {"-1", -1, -1.0, true},
};

// The defaults 99 and 99.0 are the result of no row, so a reader that fell back on its default for
// unreadable text would be caught.
TEST(CommunicationMessage, TypedReadsFollowStreamExtraction) {
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        auto m = messageWith({c.text});
        EXPECT_EQ(m->GetInt(0, 99), c.asInt);
        EXPECT_EQ(m->GetInt(0, 99), streamInt(c.text));
        EXPECT_DOUBLE_EQ(m->GetDouble(0, 99.0), c.asDouble);
        EXPECT_EQ(m->GetDouble(0, 99.0), streamDouble(c.text));
        EXPECT_EQ(m->GetBool(0, true), c.asBool);
        EXPECT_EQ(m->GetString(0, "def"), c.text);
    }
}

TEST(CommunicationMessage, FastReadersAgreeWithStreamsOnRandomText) {
    // Texts built from the characters that matter to a number reader.
    const std::string alphabet = "0123456789012345678901234567890123456789+-.eE x\t,";
    // The digits stand four times in the alphabet, 40 of its 49 characters, so runs long enough to
    // overflow an int turn up among the broken texts.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<std::size_t> length(0, 14);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int n = 0; n < 50000; ++n) {
        std::string text;
        for (std::size_t k = length(rng); k > 0; --k) text += alphabet[pick(rng)];
        SCOPED_TRACE("text '" + text + "'");
        ASSERT_EQ(parseIntLikeStream(text), streamInt(text));
        double expected = streamDouble(text);
        double got = parseDoubleLikeStream(text);
        // Compared as bytes because == takes -0.0 and 0.0 as equal.
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " vs " << expected;
    }
}

TEST(CommunicationMessage, DefaultOnlyPastTheLastParameter) {
    auto m = messageWith({"1", "abc", "3"});
    EXPECT_EQ(m->GetInt(5, 9), 9);
    EXPECT_EQ(m->GetInt(3, 9), 9);
    EXPECT_EQ(m->GetInt(1, 9), 0);  // present but not a number: 0, not the default
    EXPECT_DOUBLE_EQ(m->GetDouble(3, 2.5), 2.5);
    EXPECT_TRUE(m->GetBool(3, true));
    EXPECT_EQ(m->GetString(3, "none"), "none");
}

TEST(CommunicationMessage, PopReadsInOrderAndAdvancesPastTheEnd) {
    auto m = messageWith({"4", "x"});
    EXPECT_EQ(m->PopInt(0), 4);
    // This 0 is the unreadable "x", which still uses up its place; the next 0 is already the
    // default. The call with 7 tells the two apart.
    EXPECT_EQ(m->PopInt(0), 0);
    EXPECT_EQ(m->PopInt(0), 0);
    EXPECT_EQ(m->PopInt(7), 7);

    auto mixed = messageWith({"true", "2.5", "name"});
    EXPECT_TRUE(mixed->PopBool(false));
    EXPECT_DOUBLE_EQ(mixed->PopDouble(0.0), 2.5);
    EXPECT_EQ(mixed->PopString(""), "name");
    EXPECT_EQ(mixed->PopString("end"), "end");
}

// Empty fields are skipped while the command is still empty, so "A" becomes the command here and
// "B" the first parameter.
TEST(CommunicationMessage, ParsedArgumentsFillCommandFirst) {
    CommunicationMessage m("", nullptr);
    for (const char* field : {"", "", "A", "B"}) m.AddParsedArgument(field);
    EXPECT_EQ(m.mCommand, "A");
    ASSERT_EQ(m.mParameters.size(), 1u);
    EXPECT_EQ(m.mParameters[0], "B");

    // Once the command is set, an empty field is kept as a parameter; dropping it would move "3"
    // from index 1 to index 0.
    CommunicationMessage n("", nullptr);
    for (const char* field : {"PARTICLE", "", "3"}) n.AddParsedArgument(field);
    EXPECT_EQ(n.mCommand, "PARTICLE");
    EXPECT_EQ(n.mParameters, (std::vector<std::string>{"", "3"}));
}

TEST(CommunicationMessage, ClearedIsAsNew) {
    CommunicationMessage question("Q", nullptr);
    CommunicationMessage m("", &question);
    for (const char* field : {"FRAMENUMBER", "7", "8"}) m.AddParsedArgument(field);
    // Moves the read position to 1. If Clear left it there, the PopInt after the refill would look
    // past the single parameter and give 0 instead of 3.
    EXPECT_EQ(m.PopInt(0), 7);
    m.Clear();
    EXPECT_EQ(m.mCommand, "");
    EXPECT_TRUE(m.mParameters.empty());
    EXPECT_EQ(m.mInReplyTo, nullptr);
    for (const char* field : {"PARTICLE", "3"}) m.AddParsedArgument(field);
    EXPECT_EQ(m.mCommand, "PARTICLE");
    EXPECT_EQ(m.PopInt(0), 3);
}

// Doubles are written with six significant digits, so an added value can lose precision: 1234567
// becomes "1.23457e+06", which reads back as 1234570.
TEST(CommunicationMessage, AppendsUseDefaultStreamFormatting) {
    const std::pair<double, const char*> doubles[] = {
        {0.1, "0.1"},     {2.0 / 3.0, "0.666667"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
        {123456.0, "123456"}, {1234567.0, "1.23457e+06"}, {2.0, "2"},  {-0.5, "-0.5"},
    };
    CommunicationMessage m("X", nullptr);
    for (const auto& d : doubles) EXPECT_TRUE(m.AddDouble(d.first));
    EXPECT_TRUE(m.AddInt(-42));
    EXPECT_TRUE(m.AddBool(true));
    EXPECT_TRUE(m.AddBool(false));
    EXPECT_TRUE(m.AddString("as is"));
    std::vector<std::string> expected;
    for (const auto& d : doubles) expected.push_back(d.second);
    expected.insert(expected.end(), {"-42", "true", "false", "as is"});
    EXPECT_EQ(m.mParameters, expected);
    EXPECT_EQ(m.mCommand, "X");
    EXPECT_EQ(m.mInReplyTo, nullptr);
}

TEST(CommunicationMessage, KeepsTheMessageItAnswers) {
    CommunicationMessage question("Q", nullptr);
    CommunicationMessage answer("A", &question);
    EXPECT_EQ(answer.mInReplyTo, &question);
}

}  // namespace
