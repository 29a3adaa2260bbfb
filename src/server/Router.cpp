#include "server/Router.h"

#include <string_view>

#include "server/Framing.h"
#include "server/WebAssets.h"
#include "server/WhepRoutes.h"

namespace {

Routing Answer(int status, const std::string& message, const std::string& summary,
               const std::string& extraHeaders = "") {
    return {Route::Answer,
            AnswerResponse(status, "text/plain; charset=utf-8", message + "\n", extraHeaders),
            false, summary};
}

Routing VideoRoute(const HttpRequest&, const std::string& line, const RouteContext&) {
    return {Route::Video, VideoResponseHeader(), false, line};
}

Routing LiveRoute(const HttpRequest&, const std::string& line, const RouteContext&) {
    return {Route::Live, LiveResponseHeader(), false, line};
}

Routing SoundRoute(const HttpRequest&, const std::string& line, const RouteContext& context) {
    const RunState run = context.runState ? context.runState() : RunState{};
    if (!run.microphone) {
        return Answer(404, "No microphone is chosen for this run, so there is no sound.",
                      line + ": 404, no microphone");
    }
    return {Route::Sound, SoundResponseHeader(), false, line};
}

Routing SnapshotRoute(const HttpRequest&, const std::string& line, const RouteContext&) {
    return {Route::Snapshot, "", false, line};
}

Routing StateRoute(const HttpRequest&, const std::string& line, const RouteContext& context) {
    const std::string body = context.stateDocument ? context.stateDocument() : "{}\n";
    return {Route::Answer, AnswerResponse(200, "application/json", body), false, line};
}

Routing AssetRoute(const HttpRequest& request, const std::string& line, const RouteContext&) {
    const WebAsset* asset = FindWebAsset(request.path);
    return {Route::Answer,
            AnswerResponse(200, std::string(asset->contentType), std::string(asset->body)), false,
            line};
}

using RouteHandler = Routing (*)(const HttpRequest& request, const std::string& line,
                                 const RouteContext& context);

// Every path served apart from the original stream, besides the player page's files.
constexpr struct {
    std::string_view path;
    RouteHandler handler;
} kPaths[] = {
    {"/video", VideoRoute},           {"/live", LiveRoute},   {"/audio", SoundRoute},
    {"/snapshot.jpg", SnapshotRoute}, {"/state", StateRoute},
};

// The handler of a listed path, or null: every other path gets the original stream.
RouteHandler FindRoute(const std::string& path) {
    for (const auto& row : kPaths) {
        if (row.path == path) return row.handler;
    }
    return FindWebAsset(path) != nullptr ? AssetRoute : nullptr;
}

}  // namespace

Routing OriginalStreamRouting(std::string summary) {
    return {Route::Stream, kOriginalResponseHeader, false, std::move(summary)};
}

Routing RouteRequest(const HttpRequest* request, const RouteContext& context) {
    const bool tokenRequired = context.token != nullptr && context.token->Required();
    if (request == nullptr) {
        if (tokenRequired)
            return {Route::Refused, "", false, "no request while a token is required"};
        return OriginalStreamRouting("no request");
    }
    const std::string line = request->method + " " + request->path;
    const bool admitted = !tokenRequired || context.token->Admits(*request);
    if (IsWhepPath(request->path)) return RouteWhep(*request, line, context, admitted);
    if (!admitted) {
        return Answer(401, "This stream needs its token: add ?token=... or log in.",
                      line + ": 401, no or wrong token",
                      "WWW-Authenticate: Basic realm=\"Deskcast\", charset=\"UTF-8\"\r\n");
    }
    const RouteHandler handler = FindRoute(request->path);
    if (handler == nullptr) return OriginalStreamRouting(line);
    if (request->method != "GET" && request->method != "HEAD") {
        return Answer(405, "Only GET and HEAD are served here.", line + ": 405",
                      "Allow: GET, HEAD\r\n");
    }
    Routing routing = handler(*request, line, context);
    if (request->method == "HEAD") {
        routing.headOnly = true;
        // The response header alone: an answer's body, a stream's first bytes stay back.
        if (!routing.head.empty()) routing.head.resize(routing.head.find("\r\n\r\n") + 4);
    }
    return routing;
}
