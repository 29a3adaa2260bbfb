#pragma once
// Where a request goes: the original stream, one of the other streams, or one answer. Pure:
// the caller supplies the run's state and sends what the routing says.
#include <functional>
#include <string>

#include "server/AccessToken.h"
#include "server/HttpRequest.h"
#include "server/Route.h"
#include "server/RunState.h"

struct Routing {
    Route route = Route::Stream;
    std::string head;       // sent first: the response header, and for Answer the whole response
    bool headOnly = false;  // HEAD: nothing follows `head`
    std::string summary;    // for the log: "GET /video", "401 no token", ...
    std::string offer = {};  // WhepOffer: the viewer's SDP offer
};

struct RouteContext {
    const AccessToken* token = nullptr;
    std::function<RunState()> runState;  // may be empty: no run information
    std::function<std::string()> stateDocument;
    bool webrtc = false;     // WHEP offers are answered
    std::string iceLinks;    // "Link: ...\r\n" per ICE server, for WHEP responses
    std::function<bool(const std::string& session)> endWebRtcSession;  // may be empty
};

// The routing of a client that sent `request`, or no valid request at all (null).
Routing RouteRequest(const HttpRequest* request, const RouteContext& context);

// The routing of a client admitted to the original stream without reading its request.
Routing OriginalStreamRouting(std::string summary);
