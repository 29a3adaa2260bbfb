/*
 * Checks whether a request carries the configured secret: first as the query value "token", then
 * as a Bearer token, then as the password of a Basic header decoded from base64. Matches compares
 * byte by byte over the longer of the two texts, so it takes the same path wherever a wrong secret
 * first differs.
 */
#include "server/AccessToken.h"

#include <algorithm>
#include <cstdint>

namespace {

// Maps one base64 alphabet character to its 6-bit value, for example 'a' to 26 and '0' to 52; '='
// and anything else give -1.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The password of "Basic base64(user:password)"; false when the header is not that.
bool BasicPassword(std::string_view authorization, std::string* password) {
    constexpr std::string_view kScheme = "basic ";
    if (authorization.size() < kScheme.size()) return false;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        // OR-ing 0x20 lowercases ASCII letters, so "Basic " and "BASIC " both match, and the space
        // maps to itself.
        if ((authorization[i] | 0x20) != kScheme[i]) return false;
    }
    std::string credentials;
    if (!DecodeBase64(authorization.substr(kScheme.size()), &credentials)) return false;
    // Only the first colon splits, so the password may hold colons itself: "u:a:b" gives "a:b".
    const size_t colon = credentials.find(':');
    if (colon == std::string::npos) return false;
    *password = credentials.substr(colon + 1);
    return true;
}

// The token of "Bearer TOKEN" (the scheme in any case); false when the header is not that.
bool BearerToken(std::string_view authorization, std::string* token) {
    constexpr std::string_view kScheme = "bearer ";
    // With "<=", a header that is just "Bearer " with nothing after it is refused.
    if (authorization.size() <= kScheme.size()) return false;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if ((authorization[i] | 0x20) != kScheme[i]) return false;
    }
    *token = authorization.substr(kScheme.size());
    return true;
}

}  // namespace

bool DecodeBase64(std::string_view text, std::string* out) {
    out->clear();
    if (text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        int values[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // '=' counts only in the last group, at its third or fourth place: "QQ==" gives values
            // 16,0,0,0, a triple of 0x410000 and the single byte 'A'.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                values[j] = 0;
                ++padding;
            } else if (padding > 0 || (values[j] = Base64Value(c)) < 0) {
                return false;
            }
        }
        const uint32_t triple = (uint32_t(values[0]) << 18) | (uint32_t(values[1]) << 12) |
                                (uint32_t(values[2]) << 6) | uint32_t(values[3]);
        out->push_back(static_cast<char>(triple >> 16));
        if (padding < 2) out->push_back(static_cast<char>((triple >> 8) & 0xFF));
        if (padding < 1) out->push_back(static_cast<char>(triple & 0xFF));
    }
    return true;
}

bool AccessToken::Admits(const HttpRequest& request) const {
    if (secret_.empty()) return true;
    std::string offered;
    // A wrong query token does not refuse the request by itself; the header is still tried.
    if (QueryValue(request.query, "token", &offered) && Matches(offered)) return true;
    // A Bearer header decides alone; Basic is tried only when the header is not Bearer.
    if (BearerToken(request.authorization, &offered)) return Matches(offered);
    return BasicPassword(request.authorization, &offered) && Matches(offered);
}

bool AccessToken::Matches(std::string_view offered) const {
    // Every byte of the longer text is looked at whatever the outcome.
    const size_t length = std::max(offered.size(), secret_.size());
    // Different lengths alone set a difference, so a prefix of the secret fails; the shorter text
    // reads as zeros past its end.
    unsigned difference = offered.size() == secret_.size() ? 0u : 1u;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char a = i < offered.size() ? offered[i] : 0;
        const unsigned char b = i < secret_.size() ? secret_[i] : 0;
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}
