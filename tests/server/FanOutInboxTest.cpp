#include "server/FanOutInbox.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

SharedPart Made(int32_t kind, const std::string& text) {
    return std::make_shared<const Part>(kind, reinterpret_cast<const uint8_t*>(text.data()),
                                        static_cast<int32_t>(text.size()));
}

// The parts of one mail in the order the loop delivers them.
std::string Order(const FanOutInbox::Mail& mail) {
    std::string order;
    for (size_t i = 0; i <= mail.sounds.size(); ++i) {
        if (i == mail.soundsBeforePicture && mail.picture) {
            order += std::string(mail.picture->Body()) + " ";
        }
        if (i < mail.sounds.size()) order += std::string(mail.sounds[i].part->Body()) + " ";
    }
    return order;
}

TEST(FanOutInboxTest, TheLoopGetsTheNewestPictureInItsPlaceAmongTheSound) {
    const struct {
        const char* description;
        const char* posts;  // p: a picture, s: a sound block, numbered in order
        const char* delivered;
        uint64_t serial;
        size_t dropped;
    } rows[] = {
        {"a picture, then sound", "ps", "p1 s2 ", 1, 0},
        {"sound around a picture", "sps", "s1 p2 s3 ", 1, 0},
        {"a newer picture replaces the waiting one", "psps", "s2 p3 s4 ", 2, 0},
        {"only sound", "sss", "s1 s2 s3 ", 0, 0},
        {"beyond the bound the oldest sound goes", "sspssss", "p3 s4 s5 s6 s7 ", 1, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.description);
        FanOutInbox inbox(4);
        const std::string posts = row.posts;
        for (size_t i = 0; i < posts.size(); ++i) {
            const std::string name = posts.substr(i, 1) + std::to_string(i + 1);
            if (posts[i] == 'p') {
                EXPECT_TRUE(inbox.PostPicture(Made(Image, name)));
            } else {
                EXPECT_TRUE(inbox.PostSound({Made(Audio, name), false}));
            }
        }
        const FanOutInbox::Mail mail = inbox.Take();
        EXPECT_EQ(Order(mail), row.delivered);
        EXPECT_EQ(mail.pictureSerial, row.serial);
        EXPECT_EQ(mail.soundsDropped, row.dropped);
        EXPECT_EQ(Order(inbox.Take()), "") << "a mail is taken once";
    }
}

TEST(FanOutInboxTest, AnArrivalCountsAtOnceAndNothingIsTakenWhileClosing) {
    FanOutInbox inbox(4);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    auto c = std::make_unique<Connection>(ends[0], "peer", Connection::Clock::now());
    c->StartRoute(OriginalStreamRouting("test"), Connection::Clock::now());
    EXPECT_EQ(inbox.PostArrival(std::move(c), true), nullptr);
    EXPECT_EQ(inbox.Sockets(), std::vector<SOCKET>{ends[0]});
    EXPECT_EQ(inbox.PictureViewers(), 1);
    FanOutInbox::Mail mail = inbox.Take();
    ASSERT_EQ(mail.arrivals.size(), 1u);
    EXPECT_EQ(inbox.Sockets(), std::vector<SOCKET>{ends[0]}) << "until the loop publishes";

    ASSERT_TRUE(inbox.BeginClosing(Connection::Clock::now()));
    EXPECT_FALSE(inbox.PostPicture(Made(Image, "p")));
    EXPECT_FALSE(inbox.PostSound({Made(Audio, "s"), false}));
    EXPECT_NE(inbox.PostArrival(
                  std::make_unique<Connection>(ends[1], "late", Connection::Clock::now()), false),
              nullptr)
        << "given back, to be closed";
    EXPECT_TRUE(inbox.Take().closing);
    inbox.EndClosing();
    EXPECT_EQ(inbox.PicturesMade(), 0u);
}

}  // namespace
