/*
 * Turns a request for /whep or /whep/<id> into a Routing. RouteWhep checks, in order, whether
 * WebRTC is on, whether it is a preflight and whether it is admitted; it then either passes a
 * POSTed offer body on as a WhepOffer route or ends a session through the context's callback. The
 * offer itself is answered later, once the sessions reply, by WhepAnswerResponse or
 * WhepTimeoutResponse, which build the whole HTTP text. Every response carries the CORS block,
 * while the ICE Link lines go only to admitted requests and to the 201 answer.
 */
#include "server/WhepRoutes.h"

#include "server/Framing.h"
#include "server/IceServer.h"
#include "server/Router.h"

namespace {

// Sent with every WHEP response, errors included. A player page on another origin can then read
// the status and, through Expose-Headers, the Location of its session and the ICE Link lines.
constexpr const char* kCors =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: POST, DELETE, PATCH, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type, Authorization\r\n"
    "Access-Control-Expose-Headers: Location, Link\r\n";

// Builds a finished plain-text answer. The message gains a trailing newline, the CORS block comes
// before any extra headers, and `summary` is what the listener records for the request.
Routing TextAnswer(int status, const std::string& message, const std::string& summary,
                   const std::string& extraHeaders = "") {
    return {Route::Answer,
            AnswerResponse(status, "text/plain; charset=utf-8", message + "\n",
                           std::string(kCors) + extraHeaders),
            false, summary};
}

// The session id of "/whep/<id>", empty for "/whep" itself.
std::string SessionOf(const std::string& path) {
    // "/whep/" is six characters, so "/whep/abc" gives "abc". Both "/whep" and "/whep/" give an
    // empty id and are routed as the offer endpoint.
    return path.size() > 6 ? path.substr(6) : "";
}

// The body is checked in order: a chunked body is refused first (411) even when too large, then an
// oversized one (413), then an empty one (400). Only a non-empty body becomes a WhepOffer route
// that carries it, with the response text left empty for the later answer.
Routing Offer(const HttpRequest& request, const std::string& line) {
    if (request.chunked) {
        return TextAnswer(411, "Send the offer with a Content-Length.", line + ": 411 chunked");
    }
    if (request.bodyTooLarge) {
        return TextAnswer(413, "The offer is larger than 64 KiB.", line + ": 413");
    }
    if (request.body.empty()) {
        return TextAnswer(400, "The request carries no SDP offer.", line + ": 400, no offer");
    }
    Routing routing{Route::WhepOffer, "", false, line};
    routing.offer = request.body;
    return routing;
}

}  // namespace

bool IsWhepPath(const std::string& path) {
    // Matches "/whep" exactly and anything under "/whep/", but not "/whepx".
    return path == "/whep" || path.starts_with("/whep/");
}

// Each URL is parsed on every call. Of two URLs where one does not parse, the result holds a
// single Link line.
std::string IceLinkHeaders(const std::vector<std::string>& iceServers) {
    std::string headers;
    for (const std::string& url : iceServers) {
        const Expected<IceServer> server = IceServer::Parse(url);
        if (server) headers += "Link: " + server->LinkValue() + "\r\n";
    }
    return headers;
}

Routing RouteWhep(const HttpRequest& request, const std::string& line, const RouteContext& context,
                  bool admitted) {
    const std::string& method = request.method;
    // Checked before admission and method, so with WebRTC off every WHEP request, preflights
    // included, gets 404.
    if (!context.webrtc) {
        return TextAnswer(404, "WebRTC is off for this run: play /live or /video instead.",
                          line + ": 404, WebRTC off");
    }
    // An unadmitted preflight still gets 204 with CORS, but without the Link lines.
    const std::string links = admitted ? context.iceLinks : "";
    if (method == "OPTIONS") {
        return {Route::Answer, NoContentResponse(kCors + links), false, line + ": 204"};
    }
    if (!admitted) {
        return TextAnswer(401,
                          "This endpoint needs its token: Authorization: Bearer ... or "
                          "?token=...",
                          line + ": 401, no or wrong token",
                          "WWW-Authenticate: Bearer realm=\"Deskcast\"\r\n");
    }
    // From here on the request is admitted. An empty id means the collection path, where only POST
    // is taken.
    const std::string session = SessionOf(request.path);
    if (session.empty()) {
        if (method == "POST") return Offer(request, line);
        return TextAnswer(405, "POST an SDP offer here.", line + ": 405",
                          "Allow: POST, OPTIONS\r\n");
    }
    if (method == "DELETE") {
        // A missing callback counts the same as an unknown session: 404.
        if (context.endWebRtcSession && context.endWebRtcSession(session)) {
            return TextAnswer(200, "The session has ended.", line + ": 200, ended");
        }
        return TextAnswer(404, "There is no such session.", line + ": 404, no such session");
    }
    return TextAnswer(405, "Only DELETE ends a session here; candidates are not trickled.",
                      line + ": 405", "Allow: DELETE, OPTIONS\r\n");
}

std::string WhepAnswerResponse(const Expected<WebRtcAnswer>& answer, const std::string& iceLinks) {
    if (answer) {
        // The Location names the session path that a later DELETE ends. The ICE lines come before
        // the CORS block.
        return AnswerResponse(201, "application/sdp", answer->sdp,
                              "Location: /whep/" + answer->session + "\r\n" + iceLinks + kCors);
    }
    const Failure& failure = answer.error();
    // The step is compared as text, so only a failure whose step reads exactly as kReadOfferStep
    // becomes 400; every other failure gives 503.
    const int status = failure.step == kReadOfferStep ? 400 : 503;
    return AnswerResponse(status, "text/plain; charset=utf-8",
                          "Cannot " + failure.step + ": " + failure.reason + "\n", kCors);
}

std::string WhepTimeoutResponse() {
    return AnswerResponse(503, "text/plain; charset=utf-8",
                          "Cannot start the media: no answer was made in time.\n", kCors);
}
