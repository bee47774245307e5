// The address prompts fed from a string: the lines they take, the ones they
// refuse and what they say, and that a stop request ends them even while
// input floods in.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program/Prompts.h"

namespace {

// Input from a string (after it: end of input, or an endless flood of
// 'x'); every interruptEvery-th read is interrupted; the stop request is
// raised once stopAfter bytes have been read. Writes are kept.
class FedConsole : public PromptConsole {
public:
    explicit FedConsole(std::string input) : mInput(std::move(input)) {}
    // Gives 1 with a byte in *c, 0 at the end of input and -1 for an interrupted read, which
    // leaves *c alone.
    int readByte(char* c) override {
        ++mReads;
        // An interrupted read is counted but uses up no input, so the next one gives the byte that
        // was due. With mInterruptEvery 2, reads 2, 4, 6 and so on fail.
        if (mInterruptEvery > 0 && mReads % mInterruptEvery == 0) return -1;
        if (mNext < mInput.size()) {
            *c = mInput[mNext++];
        } else if (mFlood) {
            *c = 'x';
        } else {
            return 0;
        }
        // Counts bytes handed over, flood included, but not interruptions or the end of input.
        // mStopAfter is measured against this.
        ++mBytesRead;
        return 1;
    }
    // A negative mStopAfter means no request ever comes; 0 means it stands from the start, before
    // any byte.
    bool stopRequested() override { return mStopAfter >= 0 && mBytesRead >= mStopAfter; }
    void write(const std::string& text) override { mOutput += text; }

    std::string mInput;
    std::size_t mNext = 0;
    bool mFlood = false;
    long mStopAfter = -1;
    long mInterruptEvery = 0;
    long mReads = 0;
    long mBytesRead = 0;
    std::string mOutput;
};

// What one readLine call returned and left in its two outputs.
struct Line {
    bool ok;
    std::string text;
    bool tooLong;
};

// Reads until a call fails, and keeps that failed one as the last entry. The bound most ends the
// loop if readLine never reports the end.
std::vector<Line> readAll(FedConsole& console, std::size_t most) {
    std::vector<Line> lines;
    for (std::size_t i = 0; i < most; ++i) {
        // Starts from values that the wanted lines do not hold together, so a readLine that leaves
        // its outputs unset is noticed, even when it returns false.
        Line l{false, "?", true};
        l.ok = readLine(console, &l.text, &l.tooLong);
        lines.push_back(l);
        if (!l.ok) break;
    }
    return lines;
}

TEST(ReadLine, TakesLinesUpToTheLimitAndRefusesLongerOnesWhole) {
    const std::string longest(kMaxLineLength, '7');
    const std::string tooLong(kMaxLineLength + 1, '7');
    struct Case {
        const char* name;
        std::string input;
        long interruptEvery;
        std::vector<Line> want;
    };
    // A line counts without its newline, so exactly kMaxLineLength characters still fit. One more
    // gives an empty text marked too long, and the rest of that line must not turn up as the next
    // one. Carriage returns go wherever they stand: "1\r2\r\n" gives "12".
    const Case cases[] = {
        {"two lines", "12\n34\n", 0, {{true, "12", false}, {true, "34", false}, {false, "", false}}},
        {"carriage returns dropped", "1\r2\r\n", 0, {{true, "12", false}, {false, "", false}}},
        {"empty line", "\n", 0, {{true, "", false}, {false, "", false}}},
        {"last line without newline", "5", 0, {{true, "5", false}, {false, "", false}}},
        {"no input", "", 0, {{false, "", false}}},
        {"blanks kept", " 5 \n", 0, {{true, " 5 ", false}, {false, "", false}}},
        {"longest kept", longest + "\n", 0, {{true, longest, false}, {false, "", false}}},
        {"longer read to its end, kept empty", tooLong + "\n9\n", 0,
         {{true, "", true}, {true, "9", false}, {false, "", false}}},
        {"longer at end of input", tooLong, 0, {{true, "", true}, {false, "", false}}},
        {"interruptions lose nothing", "123\n45\n", 2, {{true, "123", false}, {true, "45", false}, {false, "", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FedConsole console(c.input);
        console.mInterruptEvery = c.interruptEvery;
        // One more than wanted, so that a surplus line shows up as a wrong count.
        const std::vector<Line> got = readAll(console, c.want.size() + 1);
        // Must hold before the loop, which indexes both lists by the same i.
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].ok, c.want[i].ok) << "line " << i;
            EXPECT_EQ(got[i].text, c.want[i].text) << "line " << i;
            EXPECT_EQ(got[i].tooLong, c.want[i].tooLong) << "line " << i;
        }
    }
}

TEST(ReadLine, AStopRequestEndsItWhileInputFloodsOrEveryReadIsInterrupted) {
    FedConsole flood("");
    flood.mFlood = true;
    flood.mStopAfter = 100000;  // [bytes] far past the longest line
    std::string line;
    bool tooLong = false;
    EXPECT_FALSE(readLine(flood, &line, &tooLong));
    // Exactly the limit: the request is looked at before each read, so not one byte more is taken.
    EXPECT_EQ(flood.mBytesRead, 100000);

    FedConsole interrupted("");
    interrupted.mInterruptEvery = 1;  // no read ever gives a byte
    interrupted.mStopAfter = 0;
    EXPECT_FALSE(readLine(interrupted, &line, &tooLong));
    EXPECT_EQ(interrupted.mReads, 0);  // the request is looked at before any read
}

// A carriage return is no blank here, so "\r7" stays whole; readLine has dropped such bytes before
// a prompt sees the line.
TEST(Trimmed, DropsBlanksAndTabsAtEitherEndOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {" \t ", ""}, {"7", "7"}, {"  7\t", "7"}, {"\t1 2 ", "1 2"}, {"\r7", "\r7"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimmed(c.first), c.second) << "'" << c.first << "'";
}

TEST(PromptAddresses, AsksAgainUntilEachIsANewWholeNumberAboveZero) {
    // Refused lines are mixed with good ones. " 2001 " passes once trimmed, its repeat does not,
    // and "9\r" loses its carriage return.
    FedConsole console("abc\n0\n-3\n 2001 \n2001\n\t7\n" + std::string(kMaxLineLength + 1, '1') + "\n9\r\n10\n");
    int addresses[4] = {};
    ASSERT_TRUE(promptAddresses(console, 4, addresses));
    EXPECT_EQ(std::vector<int>(addresses, addresses + 4), (std::vector<int>{2001, 7, 9, 10}));
    // Comparing all the output also fixes the order: a refusal comes before the same robot is
    // asked for again, and an accepted address brings nothing but the next prompt.
    EXPECT_EQ(console.mOutput,
              "\r\nInsert the robot0 address: "
              "'abc' is not a robot address: type a whole number above 0."
              "\r\nInsert the robot0 address: "
              "'0' is not a robot address: type a whole number above 0."
              "\r\nInsert the robot0 address: "
              "'-3' is not a robot address: type a whole number above 0."
              "\r\nInsert the robot0 address: "
              "\r\nInsert the robot1 address: "
              "Address 2001 was typed already."
              "\r\nInsert the robot1 address: "
              "\r\nInsert the robot2 address: "
              "That line is too long for a robot address: type a whole number above 0."
              "\r\nInsert the robot2 address: "
              "\r\nInsert the robot3 address: ");
}

TEST(PromptAddresses, EndOfInputOrAStopEndsThemWithoutTheRest) {
    FedConsole ended("5\n6\n");
    int addresses[4] = {0, 0, 0, 0};
    EXPECT_FALSE(promptAddresses(ended, 4, addresses));
    EXPECT_EQ(addresses[0], 5);
    EXPECT_EQ(addresses[1], 6);
    EXPECT_EQ(addresses[2], 0);
    // The last prompt is for robot2: it was asked for, and the input ended before an answer.
    EXPECT_EQ(ended.mOutput.substr(ended.mOutput.rfind("\r\n")), "\r\nInsert the robot2 address: ");

    FedConsole stopped("5\n6\n7\n8\n");
    stopped.mStopAfter = 2;  // after "5\n"
    int more[4] = {0, 0, 0, 0};
    EXPECT_FALSE(promptAddresses(stopped, 4, more));
    EXPECT_EQ(more[0], 5);
    // The second address was waiting in the input, but the stop came first, so its slot keeps the
    // 0.
    EXPECT_EQ(more[1], 0);

    FedConsole none("");
    int zero[1] = {0};
    // Asking for no addresses succeeds even with no input to read, and prints no prompt.
    EXPECT_TRUE(promptAddresses(none, 0, zero));  // nothing to ask
    EXPECT_EQ(none.mOutput, "");
}

}  // namespace
