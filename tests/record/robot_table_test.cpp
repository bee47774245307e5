// The robot table's figures and the phase spans from made-up records: each
// case a small run whose answer follows from how it was made.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "RobotTable.h"

using nlohmann::json;

namespace {

json robot(int address, double x, double y, json extra = json::object()) {
    json r = {{"address", address}, {"x", x}, {"y", y}, {"seen", true}};
    r.update(extra);
    return r;
}

json snapshot(double t, const std::string& phase, const json& robots, double cmPerPixel = 0) {
    return {{"k", "snapshot"}, {"t", t}, {"s", {{"phase", phase}, {"cmPerPixel", cmPerPixel}, {"robots", robots}}}};
}

json event(double t, const std::string& name, const json& data) {
    return {{"k", "event"}, {"t", t}, {"name", name}, {"data", data}};
}

// The table's rows by address, each as {column: value}.
std::map<int, json> rowsOf(const RobotTable& table) {
    const json t = table.Json();
    std::map<int, json> rows;
    for (const json& row : t["rows"]) {
        json named;
        for (std::size_t k = 0; k < t["columns"].size(); ++k) named[t["columns"][k].get<std::string>()] = row[k];
        rows[row[0].get<int>()] = named;
    }
    return rows;
}

}  // namespace

// Steps at 10, 20 and 30 s, as the program records them: driving begins
// the first, each "step" event ends the one it names and begins the next
// (the run ends at 35 s, in the third). Robot 1 arrives 1.0 s and 2.5 s
// into the first two and not in the third; robot 2 arrives 0.5 s into the
// first, never in the second; robot 3 arrives in every one, 4 s into the
// third. A step the run ended in is no miss.
TEST(RobotTable, ArrivalsAndMissesCountFromEachStepsStart) {
    RobotTable table;
    const std::map<int, std::vector<double>> arriveAfter = {{1, {1.0, 2.5, -1}}, {2, {0.5, -1, -1}}, {3, {2.0, 3.0, 4.0}}};
    for (int step = 1; step <= 3; ++step) {
        const double t0 = 10.0 * step;
        // Driving begins step 1; each later start is the step before it
        // ending, counted, as the controller records it.
        if (step == 1) table.Add(event(t0, "phase", {{"phase", "driving"}}));
        else table.Add(event(t0, "step", {{"step", step - 1}, {"allArrived", 0}}));
        for (double u = 0; u < (step == 3 ? 5.0 : 10.0) - 1e-9; u += 0.5) {
            json robots = json::array();
            for (const auto& a : arriveAfter) {
                const double after = a.second[static_cast<std::size_t>(step - 1)];
                robots.push_back(robot(a.first, 100.0 * a.first, 100, {{"arrived", after >= 0 && u >= after}}));
            }
            table.Add(snapshot(t0 + u, "driving", robots));
        }
    }
    table.Add(event(35.0, "phase", {{"phase", "ended"}}));  // the run ended in step 3: no miss
    const std::map<int, json> rows = rowsOf(table);
    struct Case {
        int address;
        long arrivals;
        json mean, worst, worstStep;
        long misses;
    };
    const Case cases[] = {
        {1, 2, 1.75, 2.5, 2, 0},
        {2, 1, 0.5, 0.5, 1, 1},
        {3, 3, 3.0, 4.0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("robot " + std::to_string(c.address));
        const json& r = rows.at(c.address);
        EXPECT_EQ(r["arrivals"], c.arrivals);
        EXPECT_EQ(r["meanArrival"], c.mean);
        EXPECT_EQ(r["worstArrival"], c.worst);
        EXPECT_EQ(r["worstStep"], c.worstStep);
        EXPECT_EQ(r["misses"], c.misses);
    }
}

// Identifying again abandons the step under way: no miss, and the step
// driving begins after it takes the number the controller gives it (the
// next "step" event's), not one more.
TEST(RobotTable, AStepCutByIdentificationIsNoMiss) {
    RobotTable table;
    const auto pass = [&](double t, const std::string& phase, bool firstArrived) {
        table.Add(snapshot(t, phase, {robot(1, 100, 100, {{"arrived", firstArrived}}), robot(2, 200, 100, {{"arrived", false}})}));
    };
    table.Add(event(0, "phase", {{"phase", "driving"}, {"from", "calibrating"}}));
    pass(0, "driving", false);
    pass(1, "driving", true);                           // step 1: robot 1 after 1 s
    table.Add(event(5, "step", {{"step", 1}, {"allArrived", 0}}));  // robot 2 missed step 1
    pass(5.5, "driving", false);
    pass(7, "identifying", false);                      // step 2 abandoned: nobody missed it
    pass(8, "calibrating", false);
    pass(9, "driving", false);
    pass(12, "driving", true);                          // the controller's step 2: robot 1 after 3 s
    table.Add(event(13, "step", {{"step", 2}, {"allArrived", 0}}));
    const std::map<int, json> rows = rowsOf(table);
    EXPECT_EQ(rows.at(1)["arrivals"], 2);
    EXPECT_EQ(rows.at(1)["worstArrival"], 3.0);
    EXPECT_EQ(rows.at(1)["worstStep"], 2);
    EXPECT_EQ(rows.at(1)["misses"], 0);
    EXPECT_EQ(rows.at(2)["misses"], 2) << "steps 1 and 2, not the abandoned one";
}

// Path, closest approach, lost and blocked time, from 0.1 s snapshots.
TEST(RobotTable, PathClosestApproachAndTimeLostOrBlocked) {
    RobotTable table;
    table.Add(event(0.5, "calibrate", {{"cmPerPx", 0.15}}));
    // Identifying: robot 1 turns on the spot 5 px from robot 2, which counts
    // for the closest approach but moves nothing onto the path.
    for (int k = 0; k < 5; ++k) {
        table.Add(snapshot(1 + 0.1 * k, "identifying", {robot(1, 100 + 3 * k, 100), robot(2, 105 + 3 * k, 100)}));
    }
    double t = 2;
    // Driving: robot 1 goes 3 px a snapshot 19 times with 0.8 px of jitter
    // across (each move hypot(3, 0.8) px), then is lost for 5 (position
    // unknown), then is seen 43 px on: the jump is no path; robot 2 stands with 1 px of jitter and is
    // blocked for 8 snapshots; robot 3 stands 50 px from robot 2.
    for (int k = 0; k < 30; ++k, t += 0.1) {
        const bool lost = k >= 20 && k < 25;
        const double jitter = (k % 2 == 0 ? 0.4 : -0.4);
        json one = lost ? robot(1, 0, 0, {{"lost", true}, {"x", nullptr}, {"y", nullptr}})
                        : robot(1, 200 + 3 * std::min(k, 20) + (k >= 25 ? 40 : 0), 300 + jitter);
        table.Add(snapshot(t, "driving", {one, robot(2, 400 + (k % 2), 300, {{"blocked", k >= 10 && k < 18}}),
                                           robot(3, 450, 300)}));
    }
    // Robot 4 sits 1 px from robot 3 with its heading not yet known: its
    // centre is a guess, no approach.
    table.Add(snapshot(t, "driving", {robot(3, 450, 300), robot(4, 451, 300, {{"headingKnown", false}})}));
    t += 0.1;
    // Halted: lost and blocked time stops counting.
    for (int k = 0; k < 10; ++k, t += 0.1) {
        table.Add(snapshot(t, "halted", {robot(1, 0, 0, {{"lost", true}}), robot(2, 400, 300, {{"blocked", true}})}));
    }
    const std::map<int, json> rows = rowsOf(table);
    const double path = 19 * std::hypot(3, 0.8);
    EXPECT_NEAR(rows.at(1)["pathPx"].get<double>(), path, 0.05);
    EXPECT_NEAR(rows.at(1)["pathCm"].get<double>(), path * 0.15, 0.05);
    EXPECT_EQ(rows.at(2)["pathPx"], 0.0) << "jitter is no path";
    EXPECT_EQ(rows.at(1)["closestPx"], 5.0);
    EXPECT_EQ(rows.at(1)["closestTo"], 2);
    EXPECT_EQ(rows.at(1)["closestAt"], 1.0);
    EXPECT_EQ(rows.at(3)["closestPx"], 49.0);
    EXPECT_EQ(rows.at(3)["closestTo"], 2);
    EXPECT_EQ(rows.at(3)["closestCm"], 7.35);
    EXPECT_EQ(rows.at(4)["closestPx"], nullptr);
    EXPECT_NEAR(rows.at(1)["lostSeconds"].get<double>(), 0.5, 1e-9);
    EXPECT_NEAR(rows.at(2)["blockedSeconds"].get<double>(), 0.8, 1e-9);
    EXPECT_EQ(rows.at(3)["lostSeconds"], 0.0);
    EXPECT_EQ(table.Json()["cmPerPx"], 0.15);
}

// Phases from phase events and snapshots alike: a span each change, in the
// band's six names (reconnecting is halted; a phase it does not know, none),
// the last until the run's last record.
TEST(RobotTable, PhasesAreSpansInTheBandsNames) {
    RobotTable table;
    table.Add(event(0, "phase", {{"phase", "connecting"}, {"from", ""}}));
    table.Add(event(1, "phase", {{"phase", "identifying"}, {"from", "connecting"}}));
    table.Add(event(4, "phase", {{"phase", "calibrating"}, {"from", "identifying"}}));
    table.Add(snapshot(5, "driving", json::array()));
    table.Add(snapshot(6, "driving", json::array()));
    table.Add(snapshot(7, "held", json::array()));
    table.Add(snapshot(8, "driving", json::array()));
    table.Add(snapshot(9, "reconnecting", json::array()));
    table.Add(snapshot(9.5, "no such phase", json::array()));
    table.Add(snapshot(10, "halted", json::array()));
    table.Add(event(12, "end", {{"why", "q was pressed"}}));
    EXPECT_EQ(table.Phases(), json::parse(R"([[0,1,"connecting"],[1,4,"identifying"],[4,5,"calibrating"],
        [5,7,"driving"],[7,8,"held"],[8,9,"driving"],[9,12,"halted"]])"));
}
