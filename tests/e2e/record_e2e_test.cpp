// The run recording in real runs of the real controller against the real
// arena-sim: a controller killed mid-run, a disk that fills during a run, and
// a recording served again by arena-sim --replay into a second controller.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "RecordingReader.h"
#include "arena_checks.h"
#include "controller_process.h"
#include "platform/Os.h"
#include "protocol.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

std::vector<std::string> controllerArgs(const SimProcess& sim, const std::string& recording, const char* seconds) {
    return {"--addresses", "2001,2002,2003,2004", "--tracker", "127.0.0.1:" + std::to_string(sim.trackerPort()),
            "--record",    recording,             "--duration", seconds};
}

// A recording read back: its records, the reader's figures, its tracker bytes.
struct ReadBack {
    bool whole = false;
    RecordingStats stats;
    std::vector<nlohmann::json> records;
    std::string tracker;             // every tracker record's bytes, in order
    std::vector<double> trackerTimes;  // [s] their t
};

ReadBack readBack(const std::string& path) {
    ReadBack r;
    r.whole = readRecording(path, [&](const nlohmann::json& record) {
        r.records.push_back(record);
        std::string bytes;
        if (trackerBytesOf(record, &bytes)) {
            r.tracker += bytes;
            r.trackerTimes.push_back(record["t"].get<double>());
        }
        return true;
    }, &r.stats);
    return r;
}

// The bodies of the whole sentences ("$body*HH\r\n") in bytes; *bad counts
// those whose checksum is wrong. A sentence cut at the end is left out.
std::vector<std::string> wholeSentences(const std::string& bytes, int* bad) {
    std::vector<std::string> bodies;
    *bad = 0;
    for (std::size_t at = bytes.find('$'); at != std::string::npos; at = bytes.find('$', at + 1)) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) break;
        const std::size_t star = bytes.rfind('*', end);
        if (star == std::string::npos || star < at || end - star != 3) {
            ++*bad;
            continue;
        }
        const std::string body = bytes.substr(at + 1, star - at - 1);
        int sum = 0;
        for (char c : body) sum ^= static_cast<unsigned char>(c);
        if (std::strtol(bytes.substr(star + 1, 2).c_str(), nullptr, 16) != sum) ++*bad;
        bodies.push_back(body);
    }
    return bodies;
}

// Sends one COMMAND to the gateway on 127.0.0.1:port; true with its STATE
// when one comes within 2 s.
bool askGateway(int port, int address, std::uint32_t sequence, robotlink::State* state) {
    OsEndpoint any, gateway;
    any.address = gateway.address = 0x7f000001u;
    gateway.port = static_cast<std::uint16_t>(port);
    std::string error;
    const OsSocket s = osBindUdp(any, &error);
    if (s == kNoSocket) return false;
    robotlink::Command c;
    c.sequence = sequence;
    c.address = address;
    std::uint8_t datagram[robotlink::kCommandSize];
    robotlink::encodeCommand(c, datagram);
    bool answered = osSendDatagramsTo(s, datagram, sizeof datagram, 1, &gateway) == 1;
    if (answered) {
        OsWaitItem wait;
        wait.socket = s;
        wait.read = true;
        osWaitFor(&wait, 1, 2000);
        std::uint8_t reply[512];
        std::size_t size = 0;
        answered = osReceiveDatagramsFrom(s, reply, sizeof reply, 1, &size, nullptr) == 1 &&
                   robotlink::decodeState(reply, size, state);
    }
    osClose(s);
    return answered;
}

int lastFrameNumber(const std::vector<std::string>& bodies) {
    for (auto b = bodies.rbegin(); b != bodies.rend(); ++b) {
        if (b->rfind("FRAMENUMBER,", 0) == 0) return std::atoi(b->c_str() + 12);
    }
    return 0;
}

// [s] The longest time path's size stayed the same, watched every 5 ms for seconds.
double longestWithoutGrowth(const std::string& path, double seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point grew = start;
    long long size = -1;
    double longest = 0;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        struct stat st = {};
        const long long now = stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
        if (now != size) {
            size = now;
            grew = Clock::now();
        }
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - grew).count());
        sleepMs(5);
    }
    return longest;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// How often the recorder's thread (named "recorder") of process pid has gone
// to sleep so far: its voluntary context switches (Linux /proc); -1 when no
// such thread is found.
long recorderWakes(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    long wakes = -1;
    for (struct dirent* e = readdir(dir); e != nullptr && wakes < 0; e = readdir(dir)) {
        std::ifstream comm(tasks + e->d_name + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != "recorder") continue;
        std::ifstream status(tasks + e->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) wakes = std::atol(line.c_str() + 24);
        }
    }
    closedir(dir);
    return wakes;
}

double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The records' times never go back, and none is missing.
void expectTimesInOrder(const ReadBack& r) {
    double last = 0;
    for (const nlohmann::json& record : r.records) {
        ASSERT_TRUE(record["t"].is_number()) << record.dump();
        EXPECT_GE(record["t"].get<double>(), last) << record.dump();
        last = record["t"].get<double>();
    }
}

TEST(RecordingEndToEnd, AKilledControllerLeavesItsRecordingWholeUpToHalfASecondBeforeAndItsWriterWokeFourTimesASecond) {
    for (const char* name : {"run.jsonl", "run.jsonl.zst"}) {
        SCOPED_TRACE(name);
        TempDir dir("record-e2e");
        SimProcess sim({"--seed", "5"});
        ASSERT_TRUE(sim.ok());
        const std::string path = dir.file(name);
        ControllerProcess controller(controllerArgs(sim, path, "60"), sim.gateway(), false);
        ASSERT_TRUE(controller.waitFor("robots round ", 60000)) << controller.output();
        sleepMs(1000);  // driving
        // For three seconds before the kill, the file grows at least every
        // half second (records reach it in time whenever the kill comes, not
        // only at this test's moment), and the writer sleeps and wakes at
        // most four times a second (a margin of two for a stray wait on the lock).
        const long wakesBefore = recorderWakes(controller.pid());
        const double watched = 3.0;  // [s]
        const double longestStill = longestWithoutGrowth(path, watched);
        const long wakes = recorderWakes(controller.pid()) - wakesBefore;
        EXPECT_LE(longestStill, 0.5) << "the recording did not grow for " << longestStill << " s";
        ASSERT_GE(wakesBefore, 0) << "no thread named recorder";
        EXPECT_LE(wakes, 4 * watched + 2 * watched) << "the writer woke " << wakes << " times in " << watched << " s";
        EXPECT_GE(wakes, 2 * watched) << "the writer hardly looked: " << wakes << " wakes in " << watched << " s";
        const double killedAt = steadyNow();
        controller.signal(SIGKILL);
        // The simulator's newest frame when the controller died. Its trace row
        // is written just before the frame goes out, so this errs late: the
        // gap below can only come out longer than it was.
        const TraceRow atKill = sim.latest(2001);
        ASSERT_EQ(controller.wait(5000), 128 + SIGKILL);

        const ReadBack r = readBack(path);
        ASSERT_TRUE(r.whole) << r.stats.error;
        EXPECT_EQ(r.stats.badLines, 0u) << "a torn record before the last line";
        ASSERT_FALSE(r.records.empty());
        EXPECT_EQ(r.records.front()["k"], "header");
        expectTimesInOrder(r);
        std::set<std::string> kinds;
        for (const nlohmann::json& record : r.records) {
            kinds.insert(record["k"].get<std::string>());
            EXPECT_FALSE(record["k"] == "dropped" && record.value("final", false)) << "closed cleanly, yet killed";
        }
        for (const char* kind : {"tracker", "commands", "event", "snapshot"}) EXPECT_EQ(kinds.count(kind), 1u) << kind;

        // Every whole sentence as the tracker sent it; the newest frame in the
        // file against the simulator's newest at the kill, on its clock.
        int bad = 0;
        const int lastFrame = lastFrameNumber(wholeSentences(r.tracker, &bad));
        EXPECT_EQ(bad, 0);
        std::map<int, double> frameTimes;
        for (const TraceRow& row : sim.trace(2001)) frameTimes[row.frame] = row.time;
        ASSERT_EQ(frameTimes.count(lastFrame), 1u) << lastFrame;
        EXPECT_LE(atKill.time - frameTimes[lastFrame], 0.5)
            << "frames " << lastFrame << " (recorded last) to " << atKill.frame << " (sent last)";

        // The file holds the run up to at most half a second before the kill,
        // by the recording's own times on the steady clock it names.
        const nlohmann::json& header = r.records.front();
        ASSERT_TRUE(header.contains("steadyStart") && header["steadyStart"].is_number()) << header.dump();
        const double lastT = r.records.back()["t"].get<double>();  // in order: the latest
        const double lost = killedAt - (header["steadyStart"].get<double>() + lastT);
        EXPECT_LE(lost, 0.5) << "the recording ends " << lost << " s before the kill";
        EXPECT_GE(lost, -0.001) << "a record after the kill";

        // The passes' commands were recorded up to the end too (controller's clock).
        double lastCommands = -1;
        for (const nlohmann::json& record : r.records) {
            if (record["k"] == "commands") lastCommands = record["t"].get<double>();
        }
        EXPECT_LE(r.trackerTimes.back() - lastCommands, 0.1);
    }
}

// A report that cannot be made in time: while the run goes on the test
// stretches the recording to 16 GiB with a hole past the recorder's
// writes (no disk taken), so the report's read of it afterwards has 16 GiB
// of zeros to go through (about 1 GB/s here). The program's end waits for
// it a bounded time, then says how to make the report later, and ends with
// the robots stopped and the recording whole.
TEST(RecordingEndToEnd, AReportThatTakesTooLongIsGivenUpWithTheCommandThatMakesIt) {
    TempDir dir("record-e2e");
    const std::string path = dir.file("run.jsonl");
    SimProcess sim({"--seed", "6"});
    ASSERT_TRUE(sim.ok());
    ControllerProcess controller(controllerArgs(sim, path, "60"), sim.gateway(), false);
    ASSERT_TRUE(controller.waitFor("robots round ", 60000)) << controller.output();
    {
        const int stretch = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(stretch, 0);
        ASSERT_EQ(ftruncate(stretch, off_t{16} << 30), 0);
        close(stretch);
    }
    sleepMs(1000);  // driving
    controller.signal(SIGTERM);
    ASSERT_TRUE(controller.waitFor("all 4 robots were told to stop and darken", 5000)) << controller.output();
    const auto stoppedAt = std::chrono::steady_clock::now();
    const int status = controller.wait(30000);
    const double tookS = std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count();
    if (status == -1) {
        controller.signal(SIGKILL);
        controller.wait(5000);
    }
    ASSERT_EQ(status, 128 + SIGTERM) << "the program waited " << tookS << " s for its report\n" << controller.output();
    const std::string out = controller.output();
    EXPECT_NE(out.find("no report of the run: not made within 5 s; the recording '" + path +
                       "' is kept, its report is made with: run-report '" + path + "' -o '" + path + ".html'"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("report: " + path + ".html"), std::string::npos) << out;
    EXPECT_LT(tookS, 15.0) << "a bounded wait";
    expectStoppedAndDark(sim, {2001, 2002, 2003, 2004});
    // The recording was closed whole before the report was tried: its last
    // records, before the hole, are the run's end and the final count of
    // dropped records.
    std::string recorded;
    {
        std::ifstream in(path, std::ios::binary);
        char buf[65536];
        while (in.read(buf, sizeof buf) || in.gcount() > 0) {
            const std::string chunk(buf, static_cast<std::size_t>(in.gcount()));
            const std::size_t hole = chunk.find('\0');
            recorded += chunk.substr(0, hole);
            if (hole != std::string::npos) break;
        }
    }
    ASSERT_FALSE(recorded.empty());
    ASSERT_EQ(recorded.back(), '\n');
    EXPECT_NE(recorded.find("\"name\":\"end\""), std::string::npos);
    const std::size_t lastLine = recorded.rfind('\n', recorded.size() - 2);
    const nlohmann::json last = nlohmann::json::parse(recorded.substr(lastLine + 1));
    EXPECT_EQ(last["k"], "dropped");
    EXPECT_EQ(last.value("final", false), true) << last.dump();
}

// Fills a small disk under a running recording: a size-limited tmpfs when
// the test may mount one, and always a per-process file size limit
// (RLIMIT_FSIZE, SIGXFSZ ignored) that the controller inherits.
TEST(RecordingEndToEnd, AFullDiskStopsTheRecordingNotTheRun) {
    const std::size_t kRoom = 160 * 1024;  // [bytes] what the recording may fill: some 15 s of a 4-robot run
    struct Case {
        const char* name;
        bool tmpfs;
        const char* reason;  // in the stop message
    };
    for (const Case& c : {Case{"tmpfs of 2 MB", true, "disk full"},
                          Case{"file size limit", false, "file too large"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir("record-e2e");
        const std::string disk = dir.file("disk");
        ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
        if (c.tmpfs) {
            if (geteuid() != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) {
                std::printf("note: the tmpfs case needs root and leave to mount; not run\n");
                continue;
            }
            std::ofstream filler(disk + "/filler", std::ios::binary);
            filler << std::string(2 * 1024 * 1024 - kRoom, 'x');
            filler.close();
            ASSERT_TRUE(filler.good());
        }
        const std::string path = disk + "/run.jsonl";
        SimProcess sim({"--seed", "7"});
        ASSERT_TRUE(sim.ok());

        // The limit is the soft one, set for the fork and taken back at once.
        rlimit before = {};
        getrlimit(RLIMIT_FSIZE, &before);
        void (*xfsz)(int) = SIG_DFL;
        if (!c.tmpfs) {
            rlimit limited = before;
            limited.rlim_cur = kRoom;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
            xfsz = ::signal(SIGXFSZ, SIG_IGN);
        }
        ControllerProcess controller(controllerArgs(sim, path, "24"), sim.gateway(), false);
        if (!c.tmpfs) {
            setrlimit(RLIMIT_FSIZE, &before);
            ::signal(SIGXFSZ, xfsz);
        }

        ASSERT_TRUE(controller.waitFor("recording stopped: ", 40000)) << controller.output();
        const double filledAt = sim.latest(2001).time;  // [s] on the simulator's clock
        const int status = controller.wait(60000);
        const std::string out = controller.output();
        if (c.tmpfs) umount(disk.c_str());
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(count(out, "recording stopped: "), 1u) << out;
        EXPECT_NE(out.find(std::string("recording stopped: ") + c.reason), std::string::npos) << out;
        EXPECT_NE(out.find("robots round "), std::string::npos) << out;
        // What became of the report is said: written, or a line saying why not.
        EXPECT_TRUE(out.find("report: " + path + ".html") != std::string::npos ||
                    out.find("no report of the run") != std::string::npos)
            << out;

        // The robots were steered on after the disk filled: their wheel speeds kept changing.
        std::map<int, std::pair<int, int>> speeds;
        int changes = 0;
        for (const TraceRow& row : sim.trace()) {
            if (row.time <= filledAt) continue;
            auto known = speeds.find(row.address);
            if (known != speeds.end() && known->second != std::make_pair(row.left, row.right)) ++changes;
            speeds[row.address] = {row.left, row.right};
        }
        EXPECT_GE(changes, 10) << "wheel speed changes after the disk filled at " << filledAt << " s";
    }
}

// A recording's tracker bytes served by arena-sim --replay (twice as fast)
// reach a second controller as they reached the first.
TEST(RecordingEndToEnd, AReplayedRecordingFeedsTheControllerTheSameSentences) {
    TempDir dir("record-e2e");
    const std::string first = dir.file("a.jsonl.zst"), second = dir.file("b.jsonl");
    {
        SimProcess sim({"--seed", "9"});
        ASSERT_TRUE(sim.ok());
        ControllerProcess controller(controllerArgs(sim, first, "12"), sim.gateway(), false);
        ASSERT_EQ(controller.wait(60000), 0) << controller.output();
    }
    const ReadBack a = readBack(first);
    ASSERT_TRUE(a.whole) << a.stats.error;
    ASSERT_FALSE(a.tracker.empty());

    SimProcess replay({"--replay", first, "--replay-speed", "2"}, false);
    ASSERT_TRUE(replay.ok()) << replay.banner();
    EXPECT_EQ(replay.banner().rfind("arena-sim: robots 2001,2002,2003,2004; replay '" + first + "'", 0), 0u)
        << replay.banner();
    ControllerProcess controller(controllerArgs(replay, second, "9"), replay.gateway(), false);
    ASSERT_EQ(controller.wait(60000), 0) << controller.output();
    const std::string out = controller.output();
    EXPECT_EQ(out.find("not answering"), std::string::npos) << out;

    const ReadBack b = readBack(second);
    ASSERT_TRUE(b.whole) << b.stats.error;
    ASSERT_EQ(b.tracker.size(), a.tracker.size());
    std::size_t differ = 0;
    while (differ < a.tracker.size() && a.tracker[differ] == b.tracker[differ]) ++differ;
    EXPECT_EQ(differ, a.tracker.size()) << "first difference at byte " << differ << ": '"
                                        << a.tracker.substr(differ, 60) << "' against '"
                                        << b.tracker.substr(differ, 60) << "'";
    int badA = 0, badB = 0;
    EXPECT_EQ(wholeSentences(a.tracker, &badA), wholeSentences(b.tracker, &badB));
    EXPECT_EQ(badA + badB, 0);
    // Served with the recorded timing at twice the speed, not all at once.
    EXPECT_GE(b.trackerTimes.back() - b.trackerTimes.front(),
              0.45 * (a.trackerTimes.back() - a.trackerTimes.front()));

    // The replay's gateway answers a command with the battery the recording
    // last showed (here: by its end, since the replay is over).
    std::map<int, int> lastBattery;
    for (const nlohmann::json& record : a.records) {
        if (record["k"] != "snapshot" || !record.contains("s") || !record["s"].contains("robots")) continue;
        for (const nlohmann::json& robot : record["s"]["robots"]) {
            if (robot.value("battery", 0) > 0) lastBattery[robot.value("address", 0)] = robot.value("battery", 0);
        }
    }
    ASSERT_EQ(lastBattery.size(), 4u);
    std::uint32_t sequence = 77;
    for (const auto& [address, battery] : lastBattery) {
        robotlink::State state;
        ASSERT_TRUE(askGateway(replay.linkPort(), address, ++sequence, &state)) << address;
        EXPECT_EQ(state.address, address);
        EXPECT_EQ(state.sequence, sequence);
        EXPECT_EQ(state.battery, battery) << address;
        EXPECT_EQ(state.proximity[0], 0);
    }
}

// An existing recording is kept unless --force is given: without it the
// program ends at once, the file as it was; with it the run is recorded
// over it, and its report beside it.
TEST(RecordingEndToEnd, AnExistingRecordingIsReplacedOnlyWithForce) {
    TempDir dir("record-e2e");
    const std::string path = dir.file("run.jsonl");
    const std::string old = "{\"k\":\"header\",\"t\":0,\"options\":{\"old\":true}}\n";
    {
        std::ofstream(path, std::ios::binary) << old;
    }
    SimProcess sim({"--seed", "4"});
    ASSERT_TRUE(sim.ok());
    {
        ControllerProcess refused(controllerArgs(sim, path, "6"), sim.gateway(), false);
        ASSERT_EQ(refused.wait(30000), 1) << refused.output();
        EXPECT_NE(refused.output().find("exists; give --force to replace it, or another name"), std::string::npos)
            << refused.output();
    }
    std::ifstream kept(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), old);
    std::vector<std::string> args = controllerArgs(sim, path, "6");
    args.push_back("--force");
    ControllerProcess forced(args, sim.gateway(), false);
    ASSERT_EQ(forced.wait(60000), 0) << forced.output();
    EXPECT_NE(forced.output().find("report: " + path + ".html"), std::string::npos) << forced.output();
    const ReadBack r = readBack(path);
    ASSERT_TRUE(r.whole) << r.stats.error;
    ASSERT_FALSE(r.records.empty());
    EXPECT_EQ(r.records.front()["k"], "header");
    EXPECT_FALSE(r.records.front()["options"].contains("old"));
    EXPECT_FALSE(r.tracker.empty());
}

TEST(RecordingEndToEnd, ReplayRefusesWhatItCannotServe) {
    TempDir dir("record-e2e");
    const std::string noBytes = dir.file("header-only.jsonl");
    std::ofstream(noBytes) << "{\"k\":\"header\",\"t\":0,\"format\":\"position-controller run\",\"version\":1}\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"--replay", noBytes, "--replay-speed", "0"}, 2, "bad value '0' for --replay-speed"},
        {{"--replay", noBytes, "--replay-speed", "fast"}, 2, "bad value 'fast' for --replay-speed"},
        {{"--replay-speed", "2"}, 2, "--replay-speed goes with --replay"},
        {{"--replay", noBytes, "--robots", "3"}, 2, "--robots has no effect with --replay"},
        {{"--replay", noBytes, "--drop-rate", "0.1"}, 2, "--drop-rate has no effect with --replay"},
        {{"--replay", dir.file("none.jsonl")}, 1, "cannot replay '" + dir.file("none.jsonl") + "'"},
        {{"--replay", noBytes}, 1, "has no tracker bytes to replay"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--tracker-port", "0", "--link-port", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out, err;
        EXPECT_EQ(runSim(args, &out, &err), c.status) << c.message << "\n" << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_TRUE(out.empty()) << out;
    }
}

}  // namespace
