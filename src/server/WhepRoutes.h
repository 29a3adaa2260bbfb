#pragma once
// The WHEP endpoint's HTTP side: /whep (an offer in, an answer out) and /whep/<id> (ending a
// session), with the CORS headers that let a player page of another origin use them and one
// Link header per ICE server. Pure; any thread.
#include <string>

#include "platform/Expected.h"
#include "server/HttpRequest.h"
#include "server/WebRtcSessions.h"

struct Routing;
struct RouteContext;

// /whep and everything below it.
bool IsWhepPath(const std::string& path);

// The "Link: ...\r\n" lines for ICE servers given as command-line URLs; those that do not
// parse are left out (the run has said why at start).
std::string IceLinkHeaders(const std::vector<std::string>& iceServers);

// The routing of a request for a WHEP path. `admitted`: it carries the token, or none is
// needed; a preflight (OPTIONS) is answered either way, as browsers send it without
// credentials, but tells the ICE servers only to an admitted one.
Routing RouteWhep(const HttpRequest& request, const std::string& line, const RouteContext& context,
                  bool admitted);

// The whole response to a POST /whep once the sessions have answered: 201 with the answer and
// its Location, 400 for an offer that cannot be answered, 503 when the media cannot start.
std::string WhepAnswerResponse(const Expected<WebRtcAnswer>& answer, const std::string& iceLinks);
// The response when no answer came in time.
std::string WhepTimeoutResponse();
