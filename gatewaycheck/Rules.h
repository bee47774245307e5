// The rules gateway-check tests a gateway by, one after another, and the
// stop every run ends with.
#ifndef GATEWAYCHECK_RULES_H
#define GATEWAYCHECK_RULES_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Links.h"
#include "Options.h"

struct RuleResult {
    std::string name;
    bool pass = false;
    std::string seen;  // what was seen, for the operator
};

class GatewayCheck {
public:
    GatewayCheck(const CheckOptions& options, Links& links) : mOptions(options), mLinks(links) {}
    // Runs every rule, printing each result on out as it is judged; throws
    // StopRequested when asked to stop (results so far in results()).
    void run(std::FILE* out);
    const std::vector<RuleResult>& results() const { return mResults; }
    // Sends every robot a zero-speed command from both links (the one the
    // gateway obeys now among them) and waits briefly for the answers; what
    // was seen.
    std::string stopRobots();
    // What each rule will send, for --dry.
    static void describe(const CheckOptions& options, std::FILE* out);

private:
    using Key = std::pair<std::uint32_t, int>;  // (sequence, address) of a command
    struct Stand {
        std::uint32_t sequence = 0;
        int heading = 0;  // [degrees] odometry in the answer
    };
    using Stands = std::map<int, Stand>;  // by address

    // One line per robot joined, each prefixed by its address when there are several.
    class Seen {
    public:
        explicit Seen(const std::vector<int>& addresses) : mMany(addresses.size() > 1) {}
        void add(int address, const std::string& text);
        std::string text() const { return mText; }

    private:
        bool mMany;
        std::string mText;
    };

    void record(std::FILE* out, const std::string& name, bool pass, const std::string& seen);
    std::vector<Key> commandAll(int link, int left, int right);
    bool standAll(int link, Stands* stands, std::string* why);
    bool settle(Stands* stands, std::string* why);
    // Sends what `send` sends for each robot (none of it to be answered nor
    // applied), waits, then stands every robot from the obeyed link: true
    // per robot when nothing answered and its heading stood still.
    template <typename Send>
    std::map<int, bool> refused(const Stands& before, Send send, Seen* seen, Stands* after);
    // [degrees] Least a wrongly applied turn shows over the silence window.
    bool turnKnown(int address) const { return mTurnRate.count(address) != 0; }
    double movedThreshold(int address) const;

    bool ruleAnswer(std::string* seen);
    bool ruleApply(std::string* seen);
    bool ruleDuplicate(std::string* seen);
    bool ruleOlder(std::string* seen);
    bool ruleDrop(const std::string& what, std::string* seen);
    bool ruleWrap(std::string* seen);
    bool ruleLatency(std::string* seen);
    bool ruleStop(std::string* seen);
    bool ruleSecondSender(std::string* seen);

    const CheckOptions& mOptions;
    Links& mLinks;
    int mOwner = 0;                        // the link the gateway obeys
    bool mReached = false;                 // every robot answered the first stands
    std::map<int, double> mTurnRate;       // [degrees/s] signed, from 'apply'
    std::vector<RuleResult> mResults;
};

#endif
