/*
 * Parses one HTTP/1.x request from the bytes read so far into an HttpRequest, returning Complete,
 * Incomplete or Invalid. ParseHttpRequest checks the request line, then each header line. Of the
 * headers it keeps only the authorization, the content type, the content length and whether a
 * transfer encoding was named. TakeBody then adds a body of the announced length. Invalid and
 * Incomplete results leave the request as a fresh HttpRequest. QueryValue picks one parameter out
 * of the query and percent-decodes it.
 */
#include "server/HttpRequest.h"

#include <algorithm>

namespace {

// A method longer than this is refused even before the request line is complete.
constexpr size_t kMaxMethod = 16;

bool IsTokenChar(char c) {  // RFC 9110 tchar
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Allows printable ASCII without space: no whitespace, control byte, DEL or byte above 0x7E may
// appear in a target.
bool IsTargetChar(char c) { return c > 0x20 && c < 0x7F; }

// Allows tab, visible characters and any byte from 0x80 up; other control bytes and DEL are
// refused.
bool IsFieldValueChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
}

// Folds case by setting bit 0x20 on both sides. The other side is always one of the lowercase
// header names below.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// "METHOD SP target SP HTTP/1.x"
bool ParseRequestLine(std::string_view line, HttpRequest* request) {
    // Example: in "GET /a?b=1 HTTP/1.1" the method is "GET", the target "/a?b=1", the path "/a"
    // and the query "b=1". A method of 17 or more characters, or a line starting with a space,
    // fails here.
    const size_t firstSpace = line.find(' ');
    if (firstSpace == 0 || firstSpace == std::string_view::npos || firstSpace > kMaxMethod)
        return false;
    const std::string_view method = line.substr(0, firstSpace);
    if (!std::all_of(method.begin(), method.end(), IsTokenChar)) return false;
    const size_t secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos) return false;
    const std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string_view version = line.substr(secondSpace + 1);
    if (target.empty() || target.front() != '/') return false;
    if (!std::all_of(target.begin(), target.end(), IsTargetChar)) return false;
    // Any other version fails, including one followed by an extra space.
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    const size_t question = target.find('?');
    request->method = method;
    request->path = target.substr(0, question);
    // Without a '?' the query is empty; with one, the path stops just before it.
    request->query = question == std::string_view::npos ? "" : target.substr(question + 1);
    return true;
}

// Digits only, at most kMaxBodyBytes + 1 (anything larger is too large alike).
bool ParseContentLength(std::string_view text, size_t* length) {
    if (text.empty()) return false;
    size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // Clamping at kMaxBodyBytes + 1 keeps a long run of digits from overflowing. TakeBody then
        // treats anything beyond the bound as too large.
        value = std::min<size_t>(value * 10 + size_t(c - '0'), kMaxBodyBytes + 1);
    }
    *length = value;
    return true;
}

struct BodyHeaders {
    bool hasLength = false;
    size_t length = 0;
};

// "name: value"; keeps the headers the server reads.
bool ParseHeaderLine(std::string_view line, HttpRequest* request, BodyHeaders* body) {
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return false;
    const std::string_view value = line.substr(colon + 1);
    if (!std::all_of(value.begin(), value.end(), IsFieldValueChar)) return false;
    if (EqualsIgnoringCase(name, "authorization")) {
        if (!request->authorization.empty()) return false;  // two of them: ambiguous
        request->authorization = Trim(value);
    } else if (EqualsIgnoringCase(name, "content-type")) {
        // A repeated content-type header replaces the earlier value.
        request->contentType = Trim(value);
    } else if (EqualsIgnoringCase(name, "content-length")) {
        size_t length = 0;
        // Two lengths, or one that is not a number, make the body's end unknown.
        if (body->hasLength || !ParseContentLength(Trim(value), &length)) return false;
        body->hasLength = true;
        body->length = length;
    } else if (EqualsIgnoringCase(name, "transfer-encoding")) {
        // Any transfer-encoding value marks the request chunked, and TakeBody then takes no body.
        request->chunked = true;
    }
    return true;
}

// The body the header announces, once all of it is in `rest`.
RequestParse TakeBody(std::string_view rest, const BodyHeaders& body, HttpRequest* request) {
    // When the request is chunked, has no length or has a zero length, it is complete with an
    // empty body.
    if (request->chunked || !body.hasLength || body.length == 0) return RequestParse::Complete;
    // A body that is too large returns Complete with the flag set and no body, instead of
    // Incomplete, so no more bytes are waited for.
    if (body.length > kMaxBodyBytes) {
        request->bodyTooLarge = true;
        return RequestParse::Complete;
    }
    if (rest.size() < body.length) {
        *request = HttpRequest{};
        return RequestParse::Incomplete;
    }
    request->body = rest.substr(0, body.length);
    return RequestParse::Complete;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '+' becomes a space and each %XX becomes one byte, so "a%20b+c" gives "a b c". A '%' without two
// hex digits after it fails.
bool PercentDecode(std::string_view text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out->push_back(' ');
        } else if (text[i] != '%') {
            out->push_back(text[i]);
        } else {
            if (i + 2 >= text.size()) return false;
            const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            out->push_back(static_cast<char>(high * 16 + low));
            i += 2;
        }
    }
    return true;
}

}  // namespace

RequestParse ParseHttpRequest(std::string_view bytes, HttpRequest* request) {
    *request = HttpRequest{};
    // Until the blank line ends the head, only the part already received is checked, so a line
    // that cannot start a request is refused early.
    const size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // A buffer of kMaxRequestBytes that still lacks the end of the head can never fit.
        if (bytes.size() >= kMaxRequestBytes) return RequestParse::Invalid;
        // A beginning that can no longer be a request line is refused at once.
        const size_t lineEnd = bytes.find("\r\n");
        if (lineEnd != std::string_view::npos) {
            if (!ParseRequestLine(bytes.substr(0, lineEnd), request)) return RequestParse::Invalid;
        } else {
            const size_t space = bytes.find(' ');
            const std::string_view method = bytes.substr(0, std::min(space, bytes.size()));
            if (method.size() > kMaxMethod || (space == 0) ||
                !std::all_of(method.begin(), method.end(), IsTokenChar)) {
                return RequestParse::Invalid;
            }
        }
        *request = HttpRequest{};
        return RequestParse::Incomplete;
    }
    // end + 4 includes the CR LF CR LF of the blank line, so the head together with it must fit in
    // kMaxRequestBytes.
    if (end + 4 > kMaxRequestBytes) return RequestParse::Invalid;
    std::string_view head = bytes.substr(0, end + 2);  // every line with its CR LF
    size_t lineEnd = head.find("\r\n");
    if (!ParseRequestLine(head.substr(0, lineEnd), request)) return RequestParse::Invalid;
    head.remove_prefix(lineEnd + 2);
    BodyHeaders body;
    while (!head.empty()) {
        lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        // A bare CR or LF inside a line, or an obsolete folded line, is refused.
        if (line.find_first_of("\r\n") != std::string_view::npos || line.empty() ||
            line.front() == ' ' || line.front() == '\t' || !ParseHeaderLine(line, request, &body)) {
            *request = HttpRequest{};
            return RequestParse::Invalid;
        }
        head.remove_prefix(lineEnd + 2);
    }
    // The body starts right after the blank line; any bytes beyond its announced length are left
    // out.
    return TakeBody(bytes.substr(end + 4), body, request);
}

// Only the first pair whose name matches exactly, before decoding, counts: in "a=1&b=x%2Fy", name
// "b" gives "x/y". A bare name without '=' gives an empty value and true. Returns false when the
// name is absent or its value fails to decode.
bool QueryValue(std::string_view query, std::string_view name, std::string* value) {
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            if (equals == std::string_view::npos) return PercentDecode("", value);
            return PercentDecode(pair.substr(equals + 1), value);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return false;
}
