#include "ui/WebRtcOptionValues.h"

#include "server/IceServer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include <arpa/inet.h>

namespace {

constexpr int kDefaultIcePort = 3478;

Failure Refused(std::string reason) {
    return Failure{"read the option's value", std::move(reason)};
}

std::optional<int> ParsePort(std::string_view text) {
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || text.size() > 5 || error != std::errc() ||
        end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

bool IsNumericAddress(int family, std::string_view text) {
    unsigned char buffer[16];
    return inet_pton(family, std::string(text).c_str(), buffer) == 1;
}

// A DNS name: letters, digits and hyphens in dot-separated labels that neither begin nor end
// with a hyphen; the last label is not all digits (a mistyped IPv4 address is no name).
bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    if (IsNumericAddress(AF_INET, name)) return true;
    const std::string_view last = name.substr(name.find_last_of('.', name.size() - 2) + 1);
    if (std::all_of(last.begin(), last.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }))
        return false;
    size_t labelStart = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '.') {
            const char c = name[i];
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
            continue;
        }
        const std::string_view label = name.substr(labelStart, i - labelStart);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return i == name.size() && label.empty() && labelStart > 0;  // a trailing dot
        labelStart = i + 1;
    }
    return true;
}

// HOST[:PORT] of an ICE server: a name, IPv4, or [IPv6]; the port filled in.
Expected<std::string> ParseHostPort(std::string_view text) {
    std::string_view host = text, port;
    if (text.starts_with('[')) {
        const size_t close = text.find(']');
        if (close == std::string_view::npos ||
            !IsNumericAddress(AF_INET6, text.substr(1, close - 1)))
            return Refused("'" + std::string(text) + "' has no valid IPv6 address in brackets");
        host = text.substr(0, close + 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return Refused("expected ':PORT' after the address");
            port = text.substr(close + 2);
            if (port.empty()) return Refused("the port after ':' is missing");
        }
    } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty()) return Refused("the port after ':' is missing");
    }
    if (host.empty()) return Refused("the server's host is missing");
    if (!host.starts_with('[') && !IsHostName(host))
        return Refused("'" + std::string(host) + "' is not a host name or an IPv4 address");
    std::optional<int> number = port.empty() ? kDefaultIcePort : ParsePort(port);
    if (!number) return Refused("the port '" + std::string(port) + "' is not 1 to 65535");
    return std::string(host) + ":" + std::to_string(*number);
}

// USER or PASSWORD of a URL: unreserved characters, sub-delimiters and %HH escapes.
bool IsUserPart(std::string_view text) {
    if (text.empty()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            i += 2;
        } else if (!std::isalnum(c) &&
                   std::string_view("-._~!$&'()*+,;=").find(char(c)) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

constexpr const char* kIceForms =
    "stun:HOST[:PORT], or turn://USER:PASSWORD@HOST[:PORT][?transport=udp|tcp]";

Expected<std::string> ParseTurn(std::string_view rest) {
    std::string query;
    if (const size_t mark = rest.find('?'); mark != std::string_view::npos) {
        query = std::string(rest.substr(mark));
        rest = rest.substr(0, mark);
        if (query != "?transport=udp" && query != "?transport=tcp")
            return Refused("a TURN server takes only ?transport=udp or ?transport=tcp");
    }
    const size_t at = rest.rfind('@');
    if (at == std::string_view::npos)
        return Refused("a TURN server needs a user and a password: turn://USER:PASSWORD@HOST:PORT");
    const std::string_view userInfo = rest.substr(0, at);
    const size_t colon = userInfo.find(':');
    if (colon == std::string_view::npos || !IsUserPart(userInfo.substr(0, colon)) ||
        !IsUserPart(userInfo.substr(colon + 1)))
        return Refused(
            "a TURN server needs USER:PASSWORD before '@', both not empty, with ':', '@', '/', "
            "'?' and '#' percent-encoded (%3A, %40, ...)");
    Expected<std::string> hostPort = ParseHostPort(rest.substr(at + 1));
    if (!hostPort) return hostPort;
    return "turn://" + std::string(userInfo) + "@" + *hostPort + query;
}

}  // namespace

namespace {

// The command line's form of an ICE server, before the checks the program makes of it when it
// passes it on (the credentials as the viewer's page will read them).
Expected<std::string> NormalIceServer(std::string_view text) {
    std::string_view rest;
    const bool turn = text.starts_with("turn:");
    if (turn || text.starts_with("stun:")) {
        rest = text.substr(5);
        if (rest.starts_with("//")) rest.remove_prefix(2);
    } else {
        return Refused(std::string("an ICE server is ") + kIceForms);
    }
    if (turn) return ParseTurn(rest);
    if (rest.find('@') != std::string_view::npos || rest.find('?') != std::string_view::npos)
        return Refused("a STUN server takes neither a user nor a '?' part: stun:HOST[:PORT]");
    Expected<std::string> hostPort = ParseHostPort(rest);
    if (!hostPort) return hostPort;
    return "stun://" + *hostPort;
}

}  // namespace

Expected<std::string> ParseIceServer(std::string_view text) {
    Expected<std::string> normal = NormalIceServer(text);
    if (!normal) return normal;
    const Expected<IceServer> server = IceServer::Parse(*normal);
    if (!server) return Refused(server.error().reason);
    return normal;
}

std::string MaskUrlPassword(std::string_view text) {
    std::string masked(text);
    size_t userStart = masked.find("://");
    userStart = userStart == std::string::npos ? masked.find(':') : userStart + 2;
    const size_t at = masked.rfind('@');
    if (userStart == std::string::npos || at == std::string::npos || at <= userStart) return masked;
    ++userStart;
    const size_t colon = masked.find(':', userStart);
    const size_t from = colon < at ? colon + 1 : userStart;
    masked.replace(from, at - from, "***");
    return masked;
}

Expected<RtpTarget> ParseRtpTarget(std::string_view text) {
    const size_t audioColon = text.rfind(':');
    const size_t videoColon = audioColon == std::string_view::npos || audioColon == 0
                                  ? std::string_view::npos
                                  : text.rfind(':', audioColon - 1);
    if (videoColon == std::string_view::npos)
        return Refused("expected HOST:VIDEOPORT:AUDIOPORT, e.g. 127.0.0.1:5004:5006");
    std::string_view host = text.substr(0, videoColon);
    const bool bracketed = host.size() > 2 && host.starts_with('[') && host.ends_with(']');
    if (bracketed) host = host.substr(1, host.size() - 2);
    if (!(bracketed ? IsNumericAddress(AF_INET6, host) : IsNumericAddress(AF_INET, host)))
        return Refused("'" + std::string(text.substr(0, videoColon)) +
                       "' is not a numeric address (IPv6 in brackets: [::1])");
    const std::optional<int> video =
        ParsePort(text.substr(videoColon + 1, audioColon - videoColon - 1));
    const std::optional<int> audio = ParsePort(text.substr(audioColon + 1));
    if (!video || !audio) return Refused("the ports must be numbers from 1 to 65535");
    if (*video == *audio) return Refused("the video and the audio need ports of their own");
    return RtpTarget{std::string(host), static_cast<uint16_t>(*video),
                     static_cast<uint16_t>(*audio)};
}

Expected<VideoCodec> ParseVideoCodec(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "h264") return VideoCodec::H264;
    if (lower == "vp8") return VideoCodec::VP8;
    return Refused("expected h264 or vp8");
}
