#pragma once
// Where a request goes: the original stream, one of the other streams, or one answer. Pure:
// the caller supplies the run's state and sends what the routing says.
#include <functional>
#include <string>

#include "server/AccessToken.h"
#include "server/HttpRequest.h"
#include "server/RunState.h"

enum class Route {
    Stream,    // the original mixed stream, byte for byte
    Video,     // pictures only, RFC 2046 framing
    Live,      // pictures and sound for the player page, each part closed by the next boundary
    Sound,     // one endless WAV file
    Snapshot,  // the next picture as one JPEG, then close
    Answer,    // `head` is the whole response; close after it
    Refused,   // close at once without a byte (no request while a token is required)
};

struct Routing {
    Route route = Route::Stream;
    std::string head;     // sent first: the response header, and for Answer the whole response
    bool headOnly = false;  // HEAD: nothing follows `head`
    std::string summary;  // for the log: "GET /video", "401 no token", ...
};

struct RouteContext {
    const AccessToken* token = nullptr;
    std::function<RunState()> runState;      // may be empty: no run information
    std::function<std::string()> stateDocument;
};

// The routing of a client that sent `request`, or no valid request at all (null).
Routing RouteRequest(const HttpRequest* request, const RouteContext& context);

// A complete response with a body: status line, Content-Type, Content-Length, Cache-Control
// no-store, Connection close, any extra header lines (each ending in CR LF), then the body.
std::string AnswerResponse(int status, const std::string& contentType, const std::string& body,
                           const std::string& extraHeaders = "");

// The route's name in the log and the state document: "stream", "video", "live", ...
const char* RouteName(Route route);

// The header of the single-picture answer for a JPEG of `length` bytes.
std::string SnapshotHeader(size_t length);

// The original stream's response header, 83 bytes.
extern const char kResponseHeader[];
