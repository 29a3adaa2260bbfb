#pragma once
// The optional secret that every request must carry: as the query value `token`, as the
// password of HTTP Basic authentication or as a bearer token (`Authorization: Bearer SECRET`).
#include <string>
#include <string_view>

#include "server/HttpRequest.h"

class AccessToken {
public:
    // An empty secret lets every request in.
    explicit AccessToken(std::string secret) : secret_(std::move(secret)) {}

    bool Required() const { return !secret_.empty(); }
    // True when no secret is set or the request carries it. Time does not depend on where a
    // wrong secret first differs.
    bool Admits(const HttpRequest& request) const;

private:
    bool Matches(std::string_view offered) const;

    std::string secret_;
};

// Standard base64 with padding; false on anything else.
bool DecodeBase64(std::string_view text, std::string* out);
