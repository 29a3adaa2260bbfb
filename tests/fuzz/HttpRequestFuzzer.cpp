// libFuzzer target: the request parser and the routing of what it yields, on any bytes. Built
// with clang (-fsanitize=fuzzer,address,undefined) by scripts/test and run for a bounded time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/AccessToken.h"
#include "server/HttpRequest.h"
#include "server/Router.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    HttpRequest request;
    const RequestParse parse = ParseHttpRequest(bytes, &request);
    if (parse == RequestParse::Complete && request.path.empty()) __builtin_trap();
    if (parse == RequestParse::Complete && bytes.size() > kMaxRequestBytes &&
        bytes.find("\r\n\r\n") + 4 > kMaxRequestBytes) {
        __builtin_trap();  // a request past its bound was taken
    }
    static const AccessToken token("s3cret");
    RouteContext context;
    context.token = &token;
    context.runState = [] { return RunState{}; };
    context.stateDocument = [] { return std::string("{}"); };
    context.webrtc = size % 2 == 0;
    context.iceLinks = "Link: <stun:127.0.0.1:3478>; rel=\"ice-server\"\r\n";
    context.endWebRtcSession = [](const std::string& id) { return id == "a1B2"; };
    const Routing routing = RouteRequest(parse == RequestParse::Complete ? &request : nullptr,
                                         context);
    if (routing.route == Route::Answer && routing.head.find("\r\n\r\n") == std::string::npos) {
        __builtin_trap();  // every answer is a whole response
    }
    if (routing.route == Route::WhepOffer &&
        (routing.offer.empty() || routing.offer.size() > kMaxBodyBytes)) {
        __builtin_trap();  // an offer goes on only when it was read whole
    }
    std::string value;
    QueryValue(request.query, "token", &value);
    DecodeBase64(request.authorization, &value);
    return 0;
}
