#include "server/IceServer.h"

#include <gtest/gtest.h>

namespace {

TEST(IceServerTest, ReadsCommandLineUrlsForWebrtcbinAndTheLinkHeader) {
    const struct {
        const char* url;
        const char* gst;  // empty: refused
        const char* link;
    } rows[] = {
        {"stun:stun.example.org:3478", "stun://stun.example.org:3478",
         "<stun:stun.example.org:3478>; rel=\"ice-server\""},
        {"turn:10.1.2.3:3478?transport=tcp", "turn://10.1.2.3:3478?transport=tcp",
         "<turn:10.1.2.3:3478?transport=tcp>; rel=\"ice-server\""},
        {"turn://ann:s%40cret@turn.example.org:443?transport=udp",
         "turn://ann:s%40cret@turn.example.org:443?transport=udp",
         "<turn:turn.example.org:443?transport=udp>; rel=\"ice-server\"; username=\"ann\"; "
         "credential=\"s@cret\"; credential-type=\"password\""},
        {"turn://ann:pw@[::1]:3478", "turn://ann:pw@[::1]:3478",
         "<turn:[::1]:3478>; rel=\"ice-server\"; username=\"ann\"; credential=\"pw\"; "
         "credential-type=\"password\""},
        {"http://x:1", "", ""},
        {"stun:host", "", ""},
        {"stun:host:0", "", ""},
        {"stun:host:70000", "", ""},
        {"stun:host:3478?transport=udp", "", ""},
        {"turn:host:3478?transport=sctp", "", ""},
        {"turn:ann:pw@host:3478", "", ""},
        {"turn://ann:pw\"@host:3478", "", ""},
        {"turn://ann@host:3478", "", ""},
        {"turn://ann:pw%22@host:3478", "", ""},
        {"turn://ann:pw%0d%0aX:%20y@host:3478", "", ""},
        {"turn://ann:pw%4@host:3478", "", ""},
        {"stun:ho st:3478", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        const Expected<IceServer> server = IceServer::Parse(row.url);
        if (row.gst[0] == '\0') {
            ASSERT_FALSE(server);
            EXPECT_EQ(server.error().step, "read the ICE server");
            EXPECT_EQ(server.error().reason.find("pw"), std::string::npos) << "a password shown";
            continue;
        }
        ASSERT_TRUE(server) << server.error().reason;
        EXPECT_EQ(server->GstUri(), row.gst);
        EXPECT_EQ(server->LinkValue(), row.link);
    }
}

}  // namespace
