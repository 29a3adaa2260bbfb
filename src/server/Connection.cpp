#include "server/Connection.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "server/Framing.h"

namespace {

using std::chrono::milliseconds;

// About two seconds of sound: ten blocks of 200 ms.
constexpr size_t kSoundBound = 10;
// How long a new connection may take to send its request. Most requests are there before the
// connection is accepted; a client that sends nothing meanwhile gets the original stream.
constexpr milliseconds kRequestWait{300};
// How long a TLS client may take over its handshake (counted from admission); one that sends
// nothing at all is closed then without a byte.
constexpr milliseconds kHandshakeWait{5000};
// How long a single-picture request waits for the next picture before taking the last one.
constexpr milliseconds kSnapshotWait{3000};
// How much longer a request whose head is whole may take over its body.
constexpr milliseconds kBodyWait{5000};
// How long a WHEP offer waits for its answer; the sessions answer within a few seconds.
constexpr milliseconds kReplyWait{10000};
// How long an answered connection waits for the peer to close before it is closed.
constexpr milliseconds kLinger{1000};
// The most plain text one TLS record carries.
constexpr size_t kTlsRecordBytes = 16384;

constexpr const char* kCannotKeepUp = "could not keep up: more than 2 s of sound waiting";

}  // namespace

Connection::Connection(SOCKET socket, std::string peer, Clock::time_point now,
                       std::unique_ptr<TlsSession> tls)
    : socket_(socket),
      peer_(std::move(peer)),
      tls_(std::move(tls)),
      state_(tls_ ? State::Handshaking : State::Reading),
      queue_(kSoundBound),
      deadline_(now + (tls_ ? kHandshakeWait : kRequestWait)),
      lastProgress_(now) {}

Connection::~Connection() {
    if (tls_) tls_->ClosePolitely();
    ShutdownAndClose(socket_);
}

bool Connection::WatchWrite(bool write) {
    if (watchWrite_ == write) return false;
    watchWrite_ = write;
    return true;
}

Connection::Handshake Connection::AdvanceHandshake(Clock::time_point now,
                                                   const std::string& plainAnswer) {
    switch (tls_->Advance()) {
        case TlsSession::Handshake::Pending:
            return now >= deadline_ ? Handshake::TooSlow : Handshake::Pending;
        case TlsSession::Handshake::Done:
            state_ = State::Reading;
            deadline_ = now + kRequestWait;
            return Handshake::Done;
        case TlsSession::Handshake::Plain:
            tls_.reset();
            StartRoute({Route::Answer, plainAnswer, false, ""}, now);
            return Handshake::Plain;
        case TlsSession::Handshake::Closed:
            return Handshake::Closed;
        case TlsSession::Handshake::Failed:
            return Handshake::Failed;
    }
    return Handshake::Failed;
}

const std::string& Connection::tlsError() const {
    static const std::string none;
    return tls_ ? tls_->Error() : none;
}

void Connection::StartRoute(const Routing& routing, Clock::time_point now) {
    route_ = routing.route;
    headOnly_ = routing.headOnly;
    if (!routing.head.empty()) queue_.Add(Piece::Text(routing.head));
    // A snapshot waits for its picture even for HEAD, whose header gives the picture's length.
    const bool last =
        routing.route == Route::Answer || (routing.headOnly && routing.route != Route::Snapshot);
    state_ = last ? State::Finishing : State::Streaming;
    if (routing.route == Route::Snapshot) deadline_ = now + kSnapshotWait;
    if (routing.route == Route::WhepOffer) {
        state_ = State::Waiting;
        deadline_ = now + kReplyWait;
    }
    request_.clear();
    request_.shrink_to_fit();
}

bool Connection::RequestWaitOver(Clock::time_point now) const {
    if (!reading_) return true;
    const bool headWhole = request_.find("\r\n\r\n") != std::string::npos;
    return now >= deadline_ + (headWhole ? kBodyWait : milliseconds(0));
}

void Connection::Reply(const std::string& response) {
    if (state_ != State::Waiting) return;
    queue_.Add(Piece::Text(response));
    state_ = State::Finishing;
}

void Connection::Queue(Piece piece) {
    if (queue_.Add(std::move(piece)) == ClientQueue::Added::Overflow) dropReason_ = kCannotKeepUp;
}

bool Connection::Offer(const SharedPart& part, uint64_t serial, Clock::time_point now) {
    if (state_ != State::Streaming || !dropReason_.empty()) return false;
    Piece piece = FramePart(route_, part, headOnly_);
    if (piece.Size() == 0) return false;  // not a part of this client's stream
    const RouteTraits& traits = TraitsOf(route_);
    const auto after = traits.followsChange ? UnchangedPictureFilter::AfterChange::OneMore
                                            : UnchangedPictureFilter::AfterChange::Nothing;
    if (part->IsPicture() && traits.skipsUnchanged &&
        !changes_.Admits(part->body, serial, now, after)) {
        return false;
    }
    piece.pictureSerial = serial;
    Queue(std::move(piece));
    if (route_ != Route::Snapshot) return false;
    answered_ = true;
    state_ = State::Finishing;
    return true;
}

void Connection::OfferSilence(const SharedPart& part) {
    if (!TraitsOf(route_).carriesPcm || state_ != State::Streaming) return;
    Queue(FramePart(route_, part, headOnly_));
}

void Connection::FollowUpIfDue(const SharedPart& latest, Clock::time_point now) {
    if (!TraitsOf(route_).followsChange || state_ != State::Streaming) return;
    if (now < changes_.FollowUpDue()) return;
    if (latest && latest->body == changes_.Last()) {
        Piece piece = FramePart(route_, latest, headOnly_);
        piece.pictureSerial = changes_.LastSerial();
        queue_.Add(std::move(piece));
    }
    changes_.FollowedUp(now);
}

bool Connection::AnswerSnapshotIfDue(const SharedPart& latest, Clock::time_point now) {
    if (route_ != Route::Snapshot || answered_ || now < deadline_) return false;
    if (latest) {
        queue_.Add(FramePart(route_, latest, headOnly_));
    } else {
        queue_.Add(Piece::Text(
            AnswerResponse(503, "text/plain; charset=utf-8", "No picture has been taken yet.\n")));
    }
    answered_ = true;
    state_ = State::Finishing;
    return true;
}

bool Connection::Receive() {
    if (!reading_ || ReadInput()) return false;
    // The peer ended its side; it may still read, as clients of the original did.
    reading_ = false;
    return true;
}

Connection::Sent Connection::Flush(Clock::time_point now, bool closing) {
    for (;;) {
        if (!hasCurrent_) {
            // Once the run stops no new part starts; a response already admitted still goes.
            if (closing && !queue_.ResponseFirst()) return Sent::Done;
            hasCurrent_ = queue_.Take(&current_);
            offset_ = 0;
            if (!hasCurrent_) return Sent::Done;
            // The stall clock starts with each piece: the one before it went out whole.
            lastProgress_ = now;
        }
        const Sent sent = SendCurrent(now);
        if (sent != Sent::Done) return sent;
    }
}

bool Connection::Done(Clock::time_point now) {
    if (state_ == State::Finishing) {
        if (hasCurrent_ || !queue_.Empty()) return false;
        state_ = State::Lingering;
        EndWrites();
        deadline_ = now + kLinger;
    }
    return state_ == State::Lingering && (!reading_ || now >= deadline_);
}

Connection::Sent Connection::SendCurrent(Clock::time_point now) {
    return tls_ ? SendTls(now) : SendPlain(now);
}

// True when the current piece is whole; it is then let go.
bool Connection::FinishPiece() {
    if (!hasCurrent_ || offset_ < current_.Size()) return false;
    hasCurrent_ = false;
    if (current_.kind == Piece::Picture) lastPictureSent_ = current_.pictureSerial;
    current_ = Piece{};
    offset_ = 0;
    stagedAt_ = SIZE_MAX;
    return true;
}

void Connection::Advance(size_t sent, Clock::time_point now) {
    offset_ += sent;
    bytesSent_ += sent;
    lastProgress_ = now;
}

Connection::Sent Connection::SendPlain(Clock::time_point now) {
    while (hasCurrent_) {
        if (FinishPiece()) return Sent::Done;  // whole: the next piece may start
        iovec vectors[3];
        int count = 0;
        size_t skip = offset_;
        for (const std::string_view& range : current_.ranges) {
            if (skip >= range.size()) {
                skip -= range.size();
                continue;
            }
            vectors[count].iov_base = const_cast<char*>(range.data() + skip);
            vectors[count].iov_len = range.size() - skip;
            ++count;
            skip = 0;
        }
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t sent = ::sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::Blocked;
        if (sent <= 0) return Sent::Failed;
        Advance(static_cast<size_t>(sent), now);
    }
    return Sent::Done;
}

// A picture's bytes go to SSL_write where they lie; only the framing around them, and the
// picture's bytes that share a record with it, are copied (at most a record at each end).
Connection::Sent Connection::SendTls(Clock::time_point now) {
    while (hasCurrent_) {
        if (FinishPiece()) return Sent::Done;
        const std::string_view chunk = NextTlsChunk();
        const TlsSession::Io io = tls_->Write(chunk.data(), chunk.size());
        switch (io.kind) {
            case TlsSession::Io::Done:
                Advance(io.bytes, now);
                break;
            case TlsSession::Io::Blocked:
                return Sent::Blocked;  // the same bytes are offered again: same offset
            default:
                return Sent::Failed;
        }
    }
    return Sent::Done;
}

std::string_view Connection::NextTlsChunk() {
    if (stagedAt_ == offset_) return {staging_.get(), stagedSize_};
    size_t skip = offset_;
    size_t index = 0;
    while (index < current_.ranges.size() && skip >= current_.ranges[index].size()) {
        skip -= current_.ranges[index++].size();
    }
    const std::string_view first = current_.ranges[index].substr(skip);
    if (first.size() >= kTlsRecordBytes) return first;
    if (!staging_) staging_ = std::make_unique<char[]>(kTlsRecordBytes);
    stagedSize_ = 0;
    std::string_view range = first;
    for (;;) {
        const size_t take = std::min(range.size(), kTlsRecordBytes - stagedSize_);
        std::memcpy(staging_.get() + stagedSize_, range.data(), take);
        stagedSize_ += take;
        if (stagedSize_ == kTlsRecordBytes || ++index == current_.ranges.size()) break;
        range = current_.ranges[index];
    }
    stagedAt_ = offset_;
    return {staging_.get(), stagedSize_};
}

bool Connection::ReadInput() {
    if (state_ == State::Handshaking) return true;  // the handshake reads for itself
    char buffer[4096];
    for (int rounds = 0; rounds < 16; ++rounds) {  // bounded: a chatty peer cannot hold the loop
        size_t got = 0;
        if (tls_) {
            const TlsSession::Io io = tls_->Read(buffer, sizeof buffer);
            if (io.kind == TlsSession::Io::Blocked) return true;
            if (io.kind != TlsSession::Io::Done) return false;
            got = io.bytes;
        } else {
            const ssize_t received = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (received < 0 && errno == EINTR) continue;
            if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            if (received == 0) return false;
            got = static_cast<size_t>(received);
        }
        if (state_ == State::Reading && request_.size() < kMaxRequestBytes + kMaxBodyBytes) {
            request_.append(buffer, got);
        }
    }
    return true;
}

void Connection::EndWrites() {
    if (tls_) tls_->ClosePolitely();
    ::shutdown(socket_, SHUT_WR);
}

bool Connection::Stalled(Clock::time_point now) const {
    if (!hasCurrent_) return false;
    return now - lastProgress_ > std::chrono::milliseconds(kSendStallMilliseconds);
}

ClientFigures Connection::Figures(uint64_t latestPicture) const {
    // A client that skips unchanged pictures is behind only by those it was to get.
    if (TraitsOf(route_).skipsUnchanged) latestPicture = changes_.LastSerial();
    ClientFigures figures;
    figures.route = RouteName(route_);
    figures.peer = peer_;
    figures.bytesSent = bytesSent_;
    figures.picturesSkipped = queue_.PicturesSkipped();
    figures.lag = latestPicture > lastPictureSent_ && lastPictureSent_ > 0
                      ? latestPicture - lastPictureSent_
                      : 0;
    return figures;
}
