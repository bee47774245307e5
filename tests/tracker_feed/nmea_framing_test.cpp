/*
 * Drives the NMEA parser with byte streams and compares the whole sequence of callbacks, recorded
 * as text lines by RecordingParser, with the expected one. A table of short inputs fixes how a
 * sentence opens, ends and fails; the same inputs joined into one stream are then cut at each
 * position to show that the split between calls does not matter. Further tests cover overlong and
 * endless sentences, the parser's state after single characters, and the sentences it sends.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "recording_parser.h"

namespace {

using Events = std::vector<std::string>;

struct FramingCase {
    const char* name;
    std::string input;
    Events expected;
};

// A checksummed sentence is complete at its second digit, so the CR and LF behind it are reported
// as stray characters. Without a checksum the CR or LF itself ends the sentence and is used up.
// The unterminated case has to stay last: it leaves a sentence open, and the split test joins
// these inputs into one stream.
std::vector<FramingCase> framingCases() {
    const std::string particle = withChecksum("PARTICLE,2,345.67,123.45");
    return {
        {"checksummed sentence then CR LF", "$STEP_START*0D\r\n",
         {"msg+ STEP_START", "chr 0x0D", "chr 0x0A"}},
        {"no checksum, ended by CR", "$PARTICLE,3,10.5,20\r", {"msg- PARTICLE|3|10.5|20"}},
        {"no checksum, ended by LF", "$A,1\n", {"msg- A|1"}},
        {"LF after a CR-ended sentence is stray", "$A\r\n", {"msg- A", "chr 0x0A"}},
        {"real particle sentence", particle + "\r\n",
         {"msg+ PARTICLE|2|345.67|123.45", "chr 0x0D", "chr 0x0A"}},
        {"lower-case digit is a checksum error", "$STEP_START*0d\r\n",
         {"err STEP_START", "chr 0x0D", "chr 0x0A"}},
        {"empty middle field", withChecksum("A,,B") + "\n", {"msg+ A||B", "chr 0x0A"}},
        {"dollar as second digit", "$A*4$B,1\r\n",
         {"err A", "chr 0x42", "chr 0x2C", "chr 0x31", "chr 0x0D", "chr 0x0A"}},
        {"CR as first digit swallows the LF", "$A*\r\n", {"err A"}},
        {"LF as first digit", "$A*\nX", {"err A", "chr 0x58"}},
        {"wrong second digit", "$A*40\n", {"err A", "chr 0x0A"}},
        {"trailing comma gives an empty parameter", "$A,\n", {"msg- A|"}},
        {"dollar inside a sentence is data", "$A,x$y\n", {"msg- A|x$y"}},
        {"bytes between sentences", "ab$A\n", {"chr 0x61", "chr 0x62", "msg- A"}},
        {"bare dollar line", "$\n", {"msg- "}},
        {"empty first fields", "$,,A,B\n", {"msg- A|B"}},
        {"NUL cuts a field but counts in the checksum",
         withChecksum(std::string("A,x\0y", 5)) + "\n", {"msg+ A|x", "chr 0x0A"}},
        {"high-bit bytes checksum like bytes",
         withChecksum("A,\xC3\xA9\xFF") + "\n", {"msg+ A|\xC3\xA9\xFF", "chr 0x0A"}},
        {"unterminated sentence reports nothing", "$A,1,2", {}},
    };
}

TEST(NMEAFraming, CallbacksFollowTheStateTable) {
    for (const FramingCase& c : framingCases()) {
        SCOPED_TRACE(c.name);
        RecordingParser parser;
        parser.feed(c.input);
        EXPECT_EQ(parser.mEvents, c.expected);
    }
}

TEST(NMEAFraming, EverySplitPointGivesTheSameCallbacks) {
    std::string stream;
    for (const FramingCase& c : framingCases()) stream += c.input;
    // The table's last input is still open, so this sentence joins it as "$A,1,2$FRAMENUMBER,17"
    // and its checksum no longer matches.
    stream += withChecksum("FRAMENUMBER,17") + "\r\n" + "$A*4$B\r\n$A*\r\n";

    RecordingParser whole;
    whole.feed(stream);
    ASSERT_FALSE(whole.mEvents.empty());

    // The bound is inclusive, so the first or the second piece may be empty.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        RecordingParser split;
        split.feed(stream.substr(0, cut));
        split.feed(stream.substr(cut));
        ASSERT_EQ(split.mEvents, whole.mEvents);
    }
    RecordingParser byteWise;
    for (char c : stream) byteWise.NMEAProcessData(&c, 1);
    EXPECT_EQ(byteWise.mEvents, whole.mEvents);
}

TEST(NMEAFraming, NonPositiveLengthDoesNothing) {
    RecordingParser parser;
    parser.NMEAProcessData("$A\n", 0);
    parser.NMEAProcessData("$A\n", -5);
    EXPECT_TRUE(parser.mEvents.empty());
    EXPECT_EQ(parser.state(), CommunicationNMEAInterface::cState_None);
}

TEST(NMEAFraming, OverlongFieldIsTruncatedButJudgedAsSent) {
    const std::string longField(5000, 'x');
    RecordingParser parser;
    // The checksum runs over all 5000 characters as sent, while the message keeps the first 1023.
    parser.feed(withChecksum("A," + longField + ",B") + "\n");
    ASSERT_EQ(parser.mEvents.size(), 2u);
    EXPECT_EQ(parser.mEvents[0], "msg+ A|" + std::string(1023, 'x') + "|B");

    // A checksum computed over the truncated text does not match (an odd
    // number of extra bytes, so they do not cancel out in the XOR).
    RecordingParser wrong;
    // "$A," takes 3 characters and the field 1023, so index 1026 is the end of the field. The 11
    // added x bring it to 1034 and change the XOR by one x, while the checksum stays that of 1023.
    wrong.feed(withChecksum("A," + std::string(1023, 'x') + ",B").insert(1026, std::string(11, 'x')) + "\n");
    ASSERT_FALSE(wrong.mEvents.empty());
    EXPECT_EQ(wrong.mEvents[0].substr(0, 4), "err ");
}

// A sentence that never ends must not hold memory without bound: past the
// bounds it is dropped, counted, and the parser waits for the next "$".
TEST(NMEAFraming, EndlessSentencesAreDroppedAndTheParserResynchronises) {
    const std::string afterwards = withChecksum("PARTICLE,1,10,20") + "\n";
    struct Case { const char* name; std::string flood; };
    const Case cases[] = {
        {"a flood of commas", "$A" + std::string(200000, ',')},
        {"one endless field", "$A," + std::string(200000, 'x')},
        {"endless short fields", "$A" + [] { std::string f; for (int k = 0; k < 50000; ++k) f += ",1"; return f; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingParser parser;
        for (std::size_t at = 0; at < c.flood.size(); at += 300) parser.feed(c.flood.substr(at, 300));
        // The flood holds a single "$" at its start, so what follows the drop opens no new
        // sentence and the count stays at 1.
        EXPECT_EQ(parser.droppedSentences(), 1u);
        EXPECT_EQ(parser.state(), CommunicationNMEAInterface::cState_None);
        parser.mEvents.clear();
        parser.feed(afterwards);
        EXPECT_EQ(parser.mEvents, (Events{"msg+ PARTICLE|1|10|20", "chr 0x0A"}));
    }
    // The bounds sit far above any real sentence: the largest accepted one goes through.
    RecordingParser big;
    std::string fields;
    // Adds mMaxFields - 1 parameters, which with the command "A" makes exactly mMaxFields fields.
    for (int k = 0; k + 1 < CommunicationNMEAInterface::mMaxFields; ++k) fields += ",1";
    big.feed("$A" + fields + "\n");
    EXPECT_EQ(big.droppedSentences(), 0u);
    ASSERT_EQ(big.mEvents.size(), 1u);
    EXPECT_EQ(big.mEvents[0].substr(0, 7), "msg- A|");
}

TEST(NMEAFraming, StateTracksTheSentence) {
    RecordingParser parser;
    using S = CommunicationNMEAInterface;
    // "A" is 0x41, so "41" closes the first sentence as good. "Q" is no hex digit: the checksum
    // has failed, but the parser still takes one more character, here "Z", which is therefore not
    // reported as stray.
    const std::pair<char, S::eState> steps[] = {
        {'x', S::cState_None},      {'$', S::cState_Argument},  {'A', S::cState_Argument},
        {'*', S::cState_Checksum1}, {'4', S::cState_Checksum2}, {'1', S::cState_None},
        {'$', S::cState_Argument},  {'*', S::cState_Checksum1}, {'Q', S::cState_Checksum2Discard},
        {'Z', S::cState_None},
    };
    for (const auto& step : steps) {
        parser.NMEAProcessData(&step.first, 1);
        EXPECT_EQ(parser.state(), step.second) << "after '" << step.first << "'";
    }
    EXPECT_EQ(parser.mEvents, (Events{"chr 0x78", "msg+ A", "err "}));
}

TEST(NMEAFraming, SendFormatsOneSentenceWithChecksumAndCR) {
    RecordingParser parser;
    CommunicationMessage m("A", nullptr);
    m.AddString("1");
    m.AddString("2");
    parser.NMEASendMessage(&m);
    CommunicationMessage bare("STEP_START", nullptr);
    parser.NMEASendMessage(&bare);
    // The digits are the XOR of the characters between "$" and "*": for "A,1,2" the commas cancel
    // and 0x41 ^ 0x31 ^ 0x32 is 0x42.
    EXPECT_EQ(parser.mEvents, (Events{"send $A,1,2*42\r", "send $STEP_START*0D\r"}));
    EXPECT_EQ(m.mParameters.size(), 2u);  // the message stays the caller's, unchanged

    // What it sends parses back to the same message.
    RecordingParser reader;
    // Skips the five characters of "send ".
    reader.feed(parser.mEvents[0].substr(5));
    EXPECT_EQ(reader.mEvents, (Events{"msg+ A|1|2", "chr 0x0D"}));
}

}  // namespace
