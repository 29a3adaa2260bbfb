/*
 * Checks a bounded per-client send queue. A picture still waiting is replaced by a newer one,
 * sound pieces keep their order and count against the bound, and a piece already taken is out of
 * reach. Drain takes every remaining piece and joins the first range of each. The resulting string
 * shows the order of delivery.
 */
#include "server/ClientQueue.h"

#include <gtest/gtest.h>

namespace {

// The piece's text serves as its label in Drain; only the kind is changed.
Piece Of(Piece::Kind kind, const char* text) {
    Piece piece = Piece::Text(text);
    piece.kind = kind;
    return piece;
}

std::string Drain(ClientQueue& queue) {
    std::string order;
    Piece piece;
    while (queue.Take(&piece)) order += std::string(piece.ranges[0]) + " ";
    return order;
}

TEST(ClientQueueTest, ANewerPictureReplacesTheWaitingOneAndSoundKeepsItsOrder) {
    ClientQueue queue(10);
    EXPECT_EQ(queue.Add(Piece::Text("head")), ClientQueue::Added::Queued);
    EXPECT_EQ(queue.Add(Of(Piece::Picture, "p1")), ClientQueue::Added::Queued);
    EXPECT_EQ(queue.Add(Of(Piece::Sound, "s1")), ClientQueue::Added::Queued);
    EXPECT_EQ(queue.Add(Of(Piece::Picture, "p2")), ClientQueue::Added::Replaced);
    EXPECT_EQ(queue.Add(Of(Piece::Sound, "s2")), ClientQueue::Added::Queued);
    EXPECT_EQ(queue.Add(Of(Piece::Picture, "p3")), ClientQueue::Added::Replaced);
    // Two skipped: p1 was replaced by p2, then p2 by p3.
    EXPECT_EQ(queue.PicturesSkipped(), 2u);
    // Production order stays: the newest picture comes after the sound made before it.
    EXPECT_EQ(Drain(queue), "head s1 s2 p3 ");
}

TEST(ClientQueueTest, APictureTakenOutIsNotReplacedAndTheNextOneWaits) {
    ClientQueue queue(10);
    queue.Add(Of(Piece::Picture, "p1"));
    Piece sending;
    ASSERT_TRUE(queue.Take(&sending));  // being sent: whole, whatever comes next
    queue.Add(Of(Piece::Picture, "p2"));
    // p1 is already out, so p2 waits; p3 then replaces p2 and is the only picture drained.
    queue.Add(Of(Piece::Picture, "p3"));
    EXPECT_EQ(sending.ranges[0], "p1");
    EXPECT_EQ(Drain(queue), "p3 ");
}

TEST(ClientQueueTest, SoundBeyondTheBoundOverflows) {
    // With a bound of 3, the fourth sound reports Overflow. After two takes, a sound can be queued
    // again.
    ClientQueue queue(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.Add(Of(Piece::Sound, "s")), ClientQueue::Added::Queued);
    EXPECT_EQ(queue.Add(Of(Piece::Sound, "s")), ClientQueue::Added::Overflow);
    Piece piece;
    queue.Take(&piece);
    queue.Take(&piece);
    EXPECT_EQ(queue.SoundWaiting(), 2u);
    EXPECT_EQ(queue.Add(Of(Piece::Sound, "s")), ClientQueue::Added::Queued);
}

TEST(ClientQueueTest, AResponseHeaderFirstIsToldApart) {
    ClientQueue queue(3);
    // The first waiting piece starting with an HTTP response line is what makes this true. After
    // that piece is taken and a picture queued, it is false again.
    EXPECT_FALSE(queue.ResponseFirst());
    queue.Add(Piece::Text("HTTP/1.1 200 OK\r\n\r\n"));
    EXPECT_TRUE(queue.ResponseFirst());
    Piece piece;
    queue.Take(&piece);
    queue.Add(Of(Piece::Picture, "p"));
    EXPECT_FALSE(queue.ResponseFirst());
}

}  // namespace
