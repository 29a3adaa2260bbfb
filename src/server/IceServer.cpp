#include "server/IceServer.h"

#include <charconv>
#include <string_view>

namespace {

constexpr const char* kStep = "read the ICE server";

// The URL as an error may show it: a TURN password never appears ("turn://user:***@host",
// "turn:user:***@host").
std::string Masked(const std::string& url) {
    const size_t scheme = url.find(':'), at = url.rfind('@');
    if (scheme == std::string::npos || at == std::string::npos || at < scheme) return url;
    size_t user = scheme + 1;
    while (user < at && url[user] == '/') ++user;
    const size_t colon = url.find(':', user);
    const size_t from = colon < at ? colon + 1 : user;
    return url.substr(0, from) + "***" + url.substr(at);
}

Failure Bad(const std::string& url, const char* why) {
    return Failure{kStep, "\"" + Masked(url) + "\": " + why};
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A user or password with its %XX escapes decoded, as a browser takes it from the Link header's
// quoted string; false when an escape is broken or gives a character a quoted string cannot
// hold as it is (a control character, '"' or '\\').
bool PercentDecoded(std::string_view text, std::string* decoded) {
    decoded->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return false;
            const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
            if (high < 0 || low < 0) return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') return false;
        *decoded += c;
    }
    return true;
}

// Printable, with no character that could end a header value or a quoted string.
bool IsPlain(std::string_view text) {
    for (char c : text) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == ',' ||
            c == ';')
            return false;
    }
    return true;
}

// "host:port", the host possibly "[v6]".
bool SplitHostPort(std::string_view text, std::string* host, uint16_t* port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view digits = text.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
        return false;
    *host = text.substr(0, colon);
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

Expected<IceServer> IceServer::Parse(const std::string& url) {
    IceServer server;
    std::string_view rest = url;
    if (rest.starts_with("stun:")) {
        rest.remove_prefix(5);
    } else if (rest.starts_with("turn:")) {
        server.turn = true;
        rest.remove_prefix(5);
    } else {
        return Bad(url, "it begins with neither stun: nor turn:");
    }
    if (!IsPlain(rest)) return Bad(url, "it holds a space, quote or other character not allowed");
    const bool authority = rest.starts_with("//");
    if (authority) rest.remove_prefix(2);
    const size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        rest = rest.substr(0, question);
        if (!server.turn) return Bad(url, "a STUN server takes no parameters");
        if (query != "transport=udp" && query != "transport=tcp")
            return Bad(url, "the only parameter is transport=udp or transport=tcp");
        server.transport = query.substr(10);
    }
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        if (!server.turn || !authority)
            return Bad(url, "credentials are written turn://USER:PASSWORD@HOST:PORT");
        const std::string_view credentials = rest.substr(0, at);
        const size_t colon = credentials.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return Bad(url, "credentials are written turn://USER:PASSWORD@HOST:PORT");
        server.username = credentials.substr(0, colon);
        server.password = credentials.substr(colon + 1);
        if (!PercentDecoded(server.username, &server.linkUsername) ||
            !PercentDecoded(server.password, &server.linkPassword))
            return Bad(url,
                       "a %XX escape in the credentials is broken or gives a control character, "
                       "quote or backslash");
        rest.remove_prefix(at + 1);
    }
    if (!SplitHostPort(rest, &server.host, &server.port))
        return Bad(url, "it names no HOST:PORT (port 1 to 65535)");
    return server;
}

std::string IceServer::GstUri() const {
    std::string uri = turn ? "turn://" : "stun://";
    if (turn && !username.empty()) uri += username + ":" + password + "@";
    uri += host + ":" + std::to_string(port);
    if (!transport.empty()) uri += "?transport=" + transport;
    return uri;
}

std::string IceServer::LinkValue() const {
    std::string value =
        std::string("<") + (turn ? "turn:" : "stun:") + host + ":" + std::to_string(port);
    if (!transport.empty()) value += "?transport=" + transport;
    value += ">; rel=\"ice-server\"";
    if (turn && !username.empty()) {
        value += "; username=\"" + linkUsername + "\"; credential=\"" + linkPassword +
                 "\"; credential-type=\"password\"";
    }
    return value;
}
