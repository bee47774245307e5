// The reference gateway: takes the robot link's COMMAND datagrams on one UDP
// port, lets LinkRules judge them, hands each applied one to the backend and
// answers it with a STATE; stops robots that go a second without a command,
// and every robot when it ends.
#ifndef REFGATEWAY_GATEWAY_H
#define REFGATEWAY_GATEWAY_H

#include <csignal>
#include <string>
#include <unordered_map>
#include <vector>

#include "Backend.h"
#include "Rules.h"
#include "platform/Os.h"

namespace refgateway {

// [s] The steady clock the rules are timed on, from an arbitrary origin.
double steadySeconds();

class ReferenceGateway {
public:
    ReferenceGateway(const std::vector<int>& addresses, Backend& backend);
    ~ReferenceGateway();
    ReferenceGateway(const ReferenceGateway&) = delete;
    ReferenceGateway& operator=(const ReferenceGateway&) = delete;

    // Binds at (port 0: any free one). False with *error otherwise.
    bool listen(const OsEndpoint& at, std::string* error);
    int port() const { return mPort; }

    // Serves until *stop is nonzero or the backend fails (*error says why:
    // false); either way every robot is then stopped through the backend.
    bool serve(const volatile std::sig_atomic_t* stop, std::string* error);

    // One turn without waiting: every waiting datagram, then the stops due at
    // now. False with *error when the backend failed.
    bool turn(double now, std::string* error);
    // Stops every robot and darkens it (Reason::Shutdown), whatever it did.
    bool stopAll(std::string* error);

private:
    Backend& mBackend;
    LinkRules mRules;
    std::unordered_map<int, OdometryModel> mOdometry;  // by address
    OsSocket mSocket = kNoSocket;
    int mPort = 0;
    std::vector<robotlink::Command> mStops;  // reused each turn
};

}  // namespace refgateway

#endif
