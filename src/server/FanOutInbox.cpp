/*
 * Holds, under one mutex, everything that producers, the admitting thread and the WebRTC sessions
 * hand to the fan-out's loop thread, and the figures the loop publishes back. Posts append to or
 * replace the pending items, Take empties all of them into one Mail for each loop round, and
 * Publish replaces the socket, viewer and connection figures. BeginClosing and Stop control which
 * posts are accepted. While closing, pictures, sounds and arrivals are refused but replies still
 * go in. Once stopped, every post is refused.
 */
#include "server/FanOutInbox.h"

#include <utility>

// A newer picture replaces one the loop has not taken yet, but picturesMade_ still counts both.
// soundsBeforePicture_ records how many of the queued sound blocks came before this picture, so
// the loop can keep them in order.
bool FanOutInbox::PostPicture(SharedPart picture) {
    std::lock_guard<std::mutex> guard(lock_);
    if (closing_ || stopping_) return false;
    ++picturesMade_;
    lastPicture_ = picture;
    picture_ = std::move(picture);
    soundsBeforePicture_ = sounds_.size();
    return true;
}

bool FanOutInbox::PostSound(Sound sound) {
    std::lock_guard<std::mutex> guard(lock_);
    if (closing_ || stopping_) return false;
    // At the bound, the oldest block goes. If it came before the waiting picture, the picture's
    // mark moves down with it. Example: bound 4, four blocks queued, mark 2; the mark becomes 1
    // and the new block lands fourth, after the picture.
    if (sounds_.size() >= soundBound_) {
        sounds_.erase(sounds_.begin());
        if (soundsBeforePicture_ > 0) --soundsBeforePicture_;
        ++soundsDropped_;
    }
    sounds_.push_back(std::move(sound));
    return true;
}

bool FanOutInbox::PostReply(Reply reply) {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return false;
    replies_.push_back(std::move(reply));
    return true;
}

SharedPart FanOutInbox::LastPictureOf(const SharedBytes& body) {
    std::lock_guard<std::mutex> guard(lock_);
    return lastPicture_ && lastPicture_->body == body ? lastPicture_ : nullptr;
}

// A viewer is added to sockets_ and viewers_ at once, so Sockets and PictureViewers include it
// before the loop's next Take. A refused connection is handed back, and the caller keeps it.
std::unique_ptr<Connection> FanOutInbox::PostArrival(std::unique_ptr<Connection> connection,
                                                     bool viewer) {
    std::lock_guard<std::mutex> guard(lock_);
    if (closing_ || stopping_) return connection;
    if (viewer) {
        sockets_.push_back(connection->socket());
        ++viewers_;
    }
    arrivals_.push_back({std::move(connection), viewer});
    return nullptr;
}

FanOutInbox::Mail FanOutInbox::Take() {
    Mail mail;
    std::lock_guard<std::mutex> guard(lock_);
    // Counted among the loop's connections until it publishes again.
    connections_ += arrivals_.size();
    for (Arrival& arrival : arrivals_) mail.arrivals.push_back(std::move(arrival.connection));
    arrivals_.clear();
    // Each moved-from container is cleared right after the move, because a moved-from vector is
    // only known to be valid, not empty.
    mail.replies = std::move(replies_);
    replies_.clear();
    mail.sounds = std::move(sounds_);
    sounds_.clear();
    mail.picture = std::move(picture_);
    picture_.reset();
    // The serial also counts pictures that were replaced before the loop took them, so it can rise
    // by more than one between rounds.
    mail.pictureSerial = picturesMade_;
    mail.soundsBeforePicture = soundsBeforePicture_;
    soundsBeforePicture_ = 0;
    mail.soundsDropped = std::exchange(soundsDropped_, 0);
    mail.closing = closing_;
    mail.closeDeadline = closeDeadline_;
    mail.stopping = stopping_;
    return mail;
}

void FanOutInbox::Publish(std::vector<SOCKET> sockets, int32_t viewers, size_t connections) {
    std::lock_guard<std::mutex> guard(lock_);
    // Arrivals not yet taken keep their place after the admitted.
    for (const Arrival& arrival : arrivals_) {
        if (!arrival.viewer) continue;
        sockets.push_back(arrival.connection->socket());
        ++viewers;
    }
    // The loop's figures replace the stored ones wholesale, including the arrivals that Take had
    // added to connections_.
    sockets_ = std::move(sockets);
    viewers_ = viewers;
    connections_ = connections;
}

bool FanOutInbox::BeginClosing(Clock::time_point deadline) {
    std::lock_guard<std::mutex> guard(lock_);
    // Connections that Take counted and arrivals not yet taken both count as someone to close.
    // With neither, no closing state is entered.
    if (stopping_ || (connections_ == 0 && arrivals_.empty())) return false;
    closing_ = true;
    closeDeadline_ = deadline;
    return true;
}

void FanOutInbox::EndClosing() {
    std::lock_guard<std::mutex> guard(lock_);
    closing_ = false;
}

void FanOutInbox::Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
}

std::vector<SOCKET> FanOutInbox::Sockets() {
    std::lock_guard<std::mutex> guard(lock_);
    return sockets_;
}

int32_t FanOutInbox::PictureViewers() {
    std::lock_guard<std::mutex> guard(lock_);
    return viewers_;
}

uint64_t FanOutInbox::PicturesMade() {
    std::lock_guard<std::mutex> guard(lock_);
    return picturesMade_;
}

void FanOutInbox::SetRunState(std::function<RunState()> runState) {
    std::lock_guard<std::mutex> guard(lock_);
    runState_ = std::move(runState);
}

std::function<RunState()> FanOutInbox::RunStateSource() {
    std::lock_guard<std::mutex> guard(lock_);
    return runState_;
}
