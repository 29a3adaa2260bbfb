#include "server/HttpRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HttpRequestTest, ParsesWhatTheServerActsOn) {
    const struct {
        const char* name;
        std::string bytes;
        RequestParse result;
        const char* method;
        const char* path;
        const char* query;
        const char* authorization;
    } rows[] = {
        {"browser", "GET /video HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n", RequestParse::Complete,
         "GET", "/video", "", ""},
        {"query", "GET /?token=a%20b&x=1 HTTP/1.0\r\n\r\n", RequestParse::Complete, "GET", "/",
         "token=a%20b&x=1", ""},
        {"header name in any case, value trimmed",
         "HEAD /state HTTP/1.1\r\naUtHoRiZaTiOn:   Basic dTpw  \r\n\r\n", RequestParse::Complete,
         "HEAD", "/state", "", "Basic dTpw"},
        {"body bytes after the header are not ours", "GET / HTTP/1.1\r\n\r\nxyz",
         RequestParse::Complete, "GET", "/", "", ""},
        {"nothing yet", "", RequestParse::Incomplete, "", "", "", ""},
        {"half a request line", "GET /vid", RequestParse::Incomplete, "", "", "", ""},
        {"headers still coming", "GET / HTTP/1.1\r\nHost: x\r\n", RequestParse::Incomplete, "", "",
         "", ""},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", RequestParse::Invalid, "", "", "", ""},
        {"binary", std::string("\x16\x03\x01\x02\x00", 5), RequestParse::Invalid, "", "", "", ""},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", RequestParse::Invalid, "", "", "",
         ""},
        {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", RequestParse::Invalid, "", "", "",
         ""},
        {"bare LF lines", "GET / HTTP/1.1\nHost: x\n\n", RequestParse::Incomplete, "", "", "", ""},
        {"bare LF inside the head", "GET / HTTP/1.1\r\nHost: x\ny: z\r\n\r\n",
         RequestParse::Invalid, "", "", "", ""},
        {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", RequestParse::Invalid, "", "",
         "", ""},
        {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", RequestParse::Invalid, "", "",
         "", ""},
        {"two authorizations", "GET / HTTP/1.1\r\nAuthorization: a\r\nAuthorization: b\r\n\r\n",
         RequestParse::Invalid, "", "", "", ""},
        {"space in target", "GET /a b HTTP/1.1\r\n\r\n", RequestParse::Invalid, "", "", "", ""},
        {"control byte in value", std::string("GET / HTTP/1.1\r\nA: \x01\r\n\r\n"),
         RequestParse::Invalid, "", "", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HttpRequest request;
        EXPECT_EQ(ParseHttpRequest(row.bytes, &request), row.result);
        EXPECT_EQ(request.method, row.method);
        EXPECT_EQ(request.path, row.path);
        EXPECT_EQ(request.query, row.query);
        EXPECT_EQ(request.authorization, row.authorization);
    }
}

TEST(HttpRequestTest, ARequestMayNotGrowPastItsBound) {
    HttpRequest request;
    const std::string line = "GET / HTTP/1.1\r\n";
    std::string padded = line + "X: " + std::string(kMaxRequestBytes, 'a');
    EXPECT_EQ(ParseHttpRequest(padded, &request), RequestParse::Invalid);
    EXPECT_EQ(ParseHttpRequest(padded + "\r\n\r\n", &request), RequestParse::Invalid);
    std::string fits = line + "X: " + std::string(kMaxRequestBytes - line.size() - 9, 'a') + "\r\n\r\n";
    ASSERT_EQ(fits.size(), kMaxRequestBytes - 2);
    EXPECT_EQ(ParseHttpRequest(fits, &request), RequestParse::Complete);
}

TEST(HttpRequestTest, QueryValuesArePercentDecoded) {
    const struct {
        const char* query;
        const char* name;
        bool found;
        const char* value;
    } rows[] = {
        {"token=abc", "token", true, "abc"},
        {"a=1&token=x%2By+z", "token", true, "x+y z"},
        {"tokens=1&token=", "token", true, ""},
        {"token", "token", true, ""},
        {"a=1", "token", false, ""},
        {"token=%G0", "token", false, ""},
        {"token=%2", "token", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        std::string value;
        EXPECT_EQ(QueryValue(row.query, row.name, &value), row.found);
        if (row.found) {
            EXPECT_EQ(value, row.value);
        }
    }
}

}  // namespace

namespace {

TEST(HttpRequestTest, ReadsTheBodyItsContentLengthAnnounces) {
    const std::string offer = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n";
    const std::string head = "POST /whep HTTP/1.1\r\nContent-Type: application/sdp\r\n";
    const struct {
        const char* name;
        std::string bytes;
        RequestParse result;
        std::string body;
        bool tooLarge;
        bool chunked;
    } rows[] = {
        {"whole", head + "Content-Length: " + std::to_string(offer.size()) + "\r\n\r\n" + offer,
         RequestParse::Complete, offer, false, false},
        {"bytes past the length are not the body",
         head + "Content-Length: 3\r\n\r\nv=0 and more", RequestParse::Complete, "v=0", false,
         false},
        {"still coming", head + "Content-Length: 100\r\n\r\nv=0", RequestParse::Incomplete, "",
         false, false},
        {"too large: not read", head + "Content-Length: 65537\r\n\r\nv=0", RequestParse::Complete,
         "", true, false},
        {"huge number", head + "Content-Length: 99999999999999999999999\r\n\r\n",
         RequestParse::Complete, "", true, false},
        {"the largest taken", head + "Content-Length: 65536\r\n\r\n" + std::string(65536, 'a'),
         RequestParse::Complete, std::string(65536, 'a'), false, false},
        {"chunked: not read", head + "Transfer-Encoding: chunked\r\n\r\n3\r\nv=0\r\n0\r\n\r\n",
         RequestParse::Complete, "", false, true},
        {"not a number", head + "Content-Length: 3x\r\n\r\nv=0", RequestParse::Invalid, "", false,
         false},
        {"negative", head + "Content-Length: -1\r\n\r\n", RequestParse::Invalid, "", false, false},
        {"two lengths", head + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nv=0",
         RequestParse::Invalid, "", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HttpRequest request;
        EXPECT_EQ(ParseHttpRequest(row.bytes, &request), row.result);
        EXPECT_EQ(request.body, row.body);
        EXPECT_EQ(request.bodyTooLarge, row.tooLarge);
        EXPECT_EQ(request.chunked, row.chunked);
        if (row.result == RequestParse::Complete) {
            EXPECT_EQ(request.contentType, "application/sdp");
        }
    }
}

}  // namespace
