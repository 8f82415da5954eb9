#ifndef KARVO_PROTOCOL_H
#define KARVO_PROTOCOL_H

namespace Karvo {
namespace Protocol {

// How the privileged server is run: in debug mode the client starts no
// server and the server never stops on its own; in production mode the
// client starts it and it stops after a quiet period.
enum Mode {
    DebugMode = 0,
    ProductionMode = 1
};

// Whether the client starts the server as the running user or elevated.
enum StartAs {
    PlainUser = 0,
    Elevated = 1
};

// The mode words of the server's start argument.
constexpr char ModeDebug[] = "DEBUG";
constexpr char ModeProduction[] = "PRODUCTION";

// The socket a debug-mode server listens on when it is given none.
constexpr char DefaultSocket[] = "qvr_srv";

// The key both sides start from.
constexpr char StandardKey[] = "KarvoRemoteServerDefKey";

} // namespace Protocol
} // namespace Karvo

#endif // KARVO_PROTOCOL_H
