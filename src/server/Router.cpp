#include "server/Router.h"

#include "server/Part.h"
#include "server/SoundStream.h"
#include "server/WebAssets.h"

const char kResponseHeader[] =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: multipart/x-mixed-replace; boundary=--myboundary\r\n"
    "\r\n";

namespace {

const char* ReasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

std::string StreamHeader(const std::string& contentType, const std::string& extraHeaders = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\n" + extraHeaders +
           "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
}

bool IsListedRoute(const std::string& path) {
    return path == "/video" || path == "/live" || path == "/audio" || path == "/snapshot.jpg" ||
           path == "/state" || FindWebAsset(path) != nullptr;
}

Routing Answer(int status, const std::string& message, const std::string& summary,
               const std::string& extraHeaders = "") {
    return {Route::Answer,
            AnswerResponse(status, "text/plain; charset=utf-8", message + "\n", extraHeaders),
            false, summary};
}

Routing RouteListed(const HttpRequest& request, const RouteContext& context) {
    const std::string& path = request.path;
    const std::string line = request.method + " " + path;
    if (path == "/video") {
        // The first boundary line ends the header's bytes, and each part's body is followed by
        // the next one's, so that a reader knows a part is whole as soon as its last byte comes.
        return {Route::Video,
                StreamHeader(std::string("multipart/x-mixed-replace; boundary=") + kVideoBoundary) +
                    "--" + kVideoBoundary + "\r\n",
                false, line};
    }
    if (path == "/live") {
        // An opaque body, so that a browser's fetch hands it to the page's script as it comes
        // (WebKit withholds a multipart/x-mixed-replace body from scripts).
        return {Route::Live,
                StreamHeader("application/octet-stream", "X-Content-Type-Options: nosniff\r\n") +
                    "--" + kVideoBoundary + "\r\n",
                false, line};
    }
    if (path == "/audio") {
        const RunState run = context.runState ? context.runState() : RunState{};
        if (!run.microphone) {
            return Answer(404, "No microphone is chosen for this run, so there is no sound.",
                          line + ": 404, no microphone");
        }
        return {Route::Sound, StreamHeader("audio/wav") + OpenWavHeader(), false, line};
    }
    if (path == "/snapshot.jpg") return {Route::Snapshot, "", false, line};
    if (path == "/state") {
        const std::string body = context.stateDocument ? context.stateDocument() : "{}\n";
        return {Route::Answer, AnswerResponse(200, "application/json", body), false, line};
    }
    const WebAsset* asset = FindWebAsset(path);
    return {Route::Answer,
            AnswerResponse(200, std::string(asset->contentType), std::string(asset->body)), false,
            line};
}

}  // namespace

std::string AnswerResponse(int status, const std::string& contentType, const std::string& body,
                           const std::string& extraHeaders) {
    return "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
           "\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n" + extraHeaders +
           "Connection: close\r\n\r\n" + body;
}

const char* RouteName(Route route) {
    switch (route) {
        case Route::Stream:
            return "stream";
        case Route::Video:
            return "video";
        case Route::Live:
            return "live";
        case Route::Sound:
            return "audio";
        case Route::Snapshot:
            return "snapshot";
        case Route::Answer:
            return "answer";
        case Route::Refused:
            return "refused";
    }
    return "refused";
}

std::string SnapshotHeader(size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
           std::to_string(length) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

Routing RouteRequest(const HttpRequest* request, const RouteContext& context) {
    const bool tokenRequired = context.token != nullptr && context.token->Required();
    if (request == nullptr) {
        if (tokenRequired) return {Route::Refused, "", false, "no request while a token is required"};
        return {Route::Stream, kResponseHeader, false, "no request"};
    }
    const std::string line = request->method + " " + request->path;
    if (tokenRequired && !context.token->Admits(*request)) {
        return Answer(401, "This stream needs its token: add ?token=... or log in.",
                      line + ": 401, no or wrong token",
                      "WWW-Authenticate: Basic realm=\"Deskcast\", charset=\"UTF-8\"\r\n");
    }
    if (!IsListedRoute(request->path)) return {Route::Stream, kResponseHeader, false, line};
    if (request->method != "GET" && request->method != "HEAD") {
        return Answer(405, "Only GET and HEAD are served here.", line + ": 405",
                      "Allow: GET, HEAD\r\n");
    }
    Routing routing = RouteListed(*request, context);
    if (request->method == "HEAD") {
        routing.headOnly = true;
        // The response header alone: an answer's body, a stream's first bytes stay back.
        if (!routing.head.empty()) routing.head.resize(routing.head.find("\r\n\r\n") + 4);
    }
    return routing;
}
