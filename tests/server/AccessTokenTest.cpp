/*
 * Checks which requests an access token admits and that the base64 decoder accepts only padded
 * standard text. A request is admitted by a percent-encoded token query parameter, by Basic
 * authorization with any user and the token as password, or by Bearer authorization with the
 * token. Schemes match in any case. Each table runs through one loop, and SCOPED_TRACE names the
 * failing row.
 */
#include "server/AccessToken.h"

#include <gtest/gtest.h>

namespace {

// Only the query and the authorization differ between rows; method and path are the same for every
// request.
HttpRequest Request(std::string query, std::string authorization = "") {
    HttpRequest request;
    request.method = "GET";
    request.path = "/";
    request.query = std::move(query);
    request.authorization = std::move(authorization);
    return request;
}

TEST(AccessTokenTest, AdmitsOnlyRequestsThatCarryTheSecret) {
    // The token holds a colon. The query rows show that it is percent-decoded before comparison,
    // and the Basic rows show that only the first colon splits user from password.
    const AccessToken token("s3cret:x");
    const struct {
        const char* name;
        HttpRequest request;
        bool admitted;
    } rows[] = {
        {"query", Request("token=s3cret%3Ax"), true},
        {"basic, any user", Request("", "Basic dXNlcjpzM2NyZXQ6eA=="), true},  // user:s3cret:x
        {"basic scheme in other case", Request("", "bAsIc dXNlcjpzM2NyZXQ6eA=="), true},
        {"none", Request(""), false},
        {"wrong", Request("token=s3cret"), false},
        {"longer", Request("token=s3cret%3Axx"), false},
        {"empty", Request("token="), false},
        {"basic, wrong password", Request("", "Basic dXNlcjpzM2NyZXQ="), false},  // user:s3cret
        {"basic without colon", Request("", "Basic czNjcmV0"), false},
        {"bearer", Request("", "Bearer s3cret:x"), true},
        {"bearer scheme in other case", Request("", "bEaReR s3cret:x"), true},
        {"bearer, wrong", Request("", "Bearer s3cret"), false},
        {"bearer, empty", Request("", "Bearer "), false},
        {"bad base64", Request("", "Basic !!!!"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(token.Admits(row.request), row.admitted);
    }
    EXPECT_TRUE(AccessToken("").Admits(Request("")));
    EXPECT_FALSE(AccessToken("").Required());
}

// The rejected rows show the rules: length must be a multiple of 4, padding is only at the end and
// at most two characters, and '-' is refused.
TEST(AccessTokenTest, DecodesStandardBase64Only) {
    const struct {
        const char* text;
        bool ok;
        const char* decoded;
    } rows[] = {
        {"", true, ""},       {"YQ==", true, "a"},  {"YWI=", true, "ab"}, {"YWJj", true, "abc"},
        {"YQ=", false, ""},   {"Y===", false, ""},  {"YQ==YQ==", false, ""},
        {"Y-E=", false, ""},  {"=QQQ", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::string out;
        EXPECT_EQ(DecodeBase64(row.text, &out), row.ok);
        // Only successful decodes have their output compared.
        if (row.ok) {
            EXPECT_EQ(out, row.decoded);
        }
    }
}

}  // namespace
