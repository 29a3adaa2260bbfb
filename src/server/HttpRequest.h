#pragma once
// The part of an HTTP/1.x request the server acts on, read with a strict, bounded parser.
// Anything the parser does not take is "not a request", and such a client gets the original
// stream as if it had sent nothing.
#include <cstddef>
#include <string>
#include <string_view>

struct HttpRequest {
    std::string method;         // "GET", "HEAD", ...
    std::string path;           // the target before '?', as sent ("/video")
    std::string query;          // after '?', without it; empty when none
    std::string authorization;  // the Authorization header's value, empty when none
    std::string contentType;    // the Content-Type header's value, empty when none
    std::string body;           // the Content-Length bytes after the header
    bool bodyTooLarge = false;  // Content-Length above kMaxBodyBytes: `body` stays empty
    bool chunked = false;       // a Transfer-Encoding body, which is not read
};

// The most a request may take, header lines included; a longer one is not a request.
constexpr size_t kMaxRequestBytes = 8192;
// The most a request's body may take (an SDP offer is a few KiB); a larger one is not read.
constexpr size_t kMaxBodyBytes = 64 * 1024;

enum class RequestParse {
    Complete,    // `request` holds it; the header ended with an empty line, and its body is in
    Incomplete,  // a valid beginning: more bytes may complete it (a body still coming too)
    Invalid,     // not an HTTP/1.x request, or longer than kMaxRequestBytes
};

// Parses the bytes a client has sent so far. Pure; safe on any input.
RequestParse ParseHttpRequest(std::string_view bytes, HttpRequest* request);

// The value of `name` in a query string ("a=1&token=x"), percent-decoded; false when absent or
// badly encoded.
bool QueryValue(std::string_view query, std::string_view name, std::string* value);
