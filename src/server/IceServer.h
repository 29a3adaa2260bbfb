#pragma once
// One STUN or TURN server as given on the command line, and the two ways it is passed on: the
// URI webrtcbin takes and the Link header a WHEP viewer reads. Pure; any thread.
//   stun:HOST:PORT
//   turn:HOST:PORT[?transport=udp|tcp]            (no credentials)
//   turn://USER:PASSWORD@HOST:PORT[?transport=udp|tcp]
#include <cstdint>
#include <string>

#include "platform/Expected.h"

struct IceServer {
    bool turn = false;
    std::string host;  // a name or address; IPv6 in brackets as given
    uint16_t port = 0;
    std::string transport;  // "udp", "tcp" or empty
    std::string username;   // TURN only, as written (percent-encoded where needed)
    std::string password;
    std::string linkUsername;  // the same decoded, as the viewer's page gives them to TURN
    std::string linkPassword;

    // The server `url` names, or why it names none (step "read the ICE server").
    static Expected<IceServer> Parse(const std::string& url);

    // For webrtcbin's stun-server / turn-server: "stun://h:p", "turn://u:p@h:p?transport=t".
    std::string GstUri() const;
    // `<stun:h:p>; rel="ice-server"`, with username, credential and credential-type for TURN.
    std::string LinkValue() const;
};
