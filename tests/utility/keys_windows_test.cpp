// Keys from standard input on Windows, with a pipe put in its place (each
// test runs in a process of its own).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>

#include "Utility.h"
#include "platform/Os.h"

namespace {

struct PipedInput {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    PipedInput() {
        CreatePipe(&read, &write, nullptr, 0);
        SetStdHandle(STD_INPUT_HANDLE, read);
    }
    ~PipedInput() {
        if (write) CloseHandle(write);
        CloseHandle(read);
    }
    void type(const char* text) {
        DWORD n = 0;
        WriteFile(write, text, static_cast<DWORD>(strlen(text)), &n, nullptr);
    }
    void close() {
        CloseHandle(write);
        write = nullptr;
    }
};

TEST(KeysWindows, PipedInputIsReadWithoutWaiting) {
    PipedInput in;
    in.type("x q  Q");
    in.close();
    EXPECT_EQ(QKeyPressed(), 1);      // q and Q both count
    EXPECT_EQ(QKeyPressed(), 0);      // nothing new since the last poll
    EXPECT_EQ(SpaceKeyPressed(), 1);  // the spaces read above were kept for this key
    EXPECT_EQ(SpaceKeyPressed(), 0);
    EXPECT_EQ(QKeyPressed(), 0);      // end of input: no key, no hang
    EXPECT_TRUE(keyboardAtEnd());
}

// An open pipe with nothing typed: no key, and a wait watching the input
// lasts until a key comes.
TEST(KeysWindows, AWaitEndsWhenAKeyArrives) {
    PipedInput in;
    EXPECT_EQ(QKeyPressed(), 0);
    EXPECT_FALSE(keyboardAtEnd());
    const auto start = std::chrono::steady_clock::now();
    osWait(nullptr, 0, nullptr, 60, true);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        in.type("q");
    });
    osWait(nullptr, 0, nullptr, 5000, true);
    typist.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_EQ(QKeyPressed(), 1);
}

TEST(KeysWindows, TypedLinesAreReadByteByByte) {
    PipedInput in;
    in.type("12\n");
    in.close();
    char c = 0;
    ASSERT_EQ(osReadInputByte(&c), 1);
    EXPECT_EQ(c, '1');
    ASSERT_EQ(osReadInputByte(&c), 1);
    ASSERT_EQ(osReadInputByte(&c), 1);
    EXPECT_EQ(c, '\n');
    EXPECT_EQ(osReadInputByte(&c), 0);  // the end of input
}

TEST(ClockWindows, SystemTicksAreWholeMillisecondsOfNow) {
    const unsigned long long ticks = osSystemTicks();
    EXPECT_EQ(ticks % 10000ULL, 0u);  // GetSystemTime has milliseconds only
    const long long unixNow = static_cast<long long>(std::time(nullptr));
    const long long stamp = static_cast<long long>((ticks - kUnixEpochTicks) / 10000000ULL);
    EXPECT_LE(std::llabs(stamp - unixNow), 2);
}

}  // namespace
