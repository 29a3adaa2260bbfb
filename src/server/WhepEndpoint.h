#pragma once
// What the listener needs to serve WHEP: who makes the sessions (null: WebRTC is off, /whep
// answers 404) and the ICE servers it tells viewers about (stun:/turn: URLs).
#include <memory>
#include <string>
#include <vector>

#include "server/WebRtcSessions.h"

struct WhepEndpoint {
    std::shared_ptr<WebRtcSessions> sessions;
    std::vector<std::string> iceServers;
};
