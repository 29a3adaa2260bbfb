#include "server/Connection.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// About two seconds of sound: ten blocks of 200 ms.
constexpr size_t kSoundBound = 10;
// How long a single-picture request waits for the next picture before taking the last one.
constexpr std::chrono::milliseconds kSnapshotWait{3000};
// The most plain text one TLS record carries.
constexpr size_t kTlsRecordBytes = 16384;

}  // namespace

Connection::Connection(SOCKET socket, std::string peer, Clock::time_point now,
                       std::unique_ptr<TlsSession> tls)
    : socket(socket),
      peer(std::move(peer)),
      tls(std::move(tls)),
      state(this->tls ? State::Handshaking : State::Reading),
      queue(kSoundBound),
      admitted(now),
      deadline(now),
      lastProgress(now) {}

Connection::~Connection() {
    if (tls) tls->ClosePolitely();
    ShutdownAndClose(socket);
}

void Connection::StartRoute(const Routing& routing, Clock::time_point now) {
    route = routing.route;
    headOnly = routing.headOnly;
    if (!routing.head.empty()) queue.Add(Piece::Text(routing.head));
    // A snapshot waits for its picture even for HEAD, whose header gives the picture's length.
    const bool last = routing.route == Route::Answer ||
                      (routing.headOnly && routing.route != Route::Snapshot);
    state = last ? State::Finishing : State::Streaming;
    if (routing.route == Route::Snapshot) deadline = now + kSnapshotWait;
}

Connection::Sent Connection::SendCurrent(Clock::time_point now) {
    return tls ? SendTls(now) : SendPlain(now);
}

// True when the current piece is whole; it is then let go.
bool Connection::FinishPiece() {
    if (!hasCurrent || offset < current.Size()) return false;
    hasCurrent = false;
    if (current.kind == Piece::Picture) lastPictureSent = current.pictureSerial;
    current = Piece{};
    offset = 0;
    stagedAt_ = SIZE_MAX;
    return true;
}

void Connection::Advance(size_t sent, Clock::time_point now) {
    offset += sent;
    bytesSent += sent;
    lastProgress = now;
}

Connection::Sent Connection::SendPlain(Clock::time_point now) {
    while (hasCurrent) {
        if (FinishPiece()) return Sent::Done;  // whole: the next piece may start
        iovec vectors[3];
        int count = 0;
        size_t skip = offset;
        for (const std::string_view& range : current.ranges) {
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
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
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
    while (hasCurrent) {
        if (FinishPiece()) return Sent::Done;
        const std::string_view chunk = NextTlsChunk();
        const TlsSession::Io io = tls->Write(chunk.data(), chunk.size());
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
    if (stagedAt_ == offset) return {staging_.get(), stagedSize_};
    size_t skip = offset;
    size_t index = 0;
    while (index < current.ranges.size() && skip >= current.ranges[index].size()) {
        skip -= current.ranges[index++].size();
    }
    const std::string_view first = current.ranges[index].substr(skip);
    if (first.size() >= kTlsRecordBytes) return first;
    if (!staging_) staging_ = std::make_unique<char[]>(kTlsRecordBytes);
    stagedSize_ = 0;
    std::string_view range = first;
    for (;;) {
        const size_t take = std::min(range.size(), kTlsRecordBytes - stagedSize_);
        std::memcpy(staging_.get() + stagedSize_, range.data(), take);
        stagedSize_ += take;
        if (stagedSize_ == kTlsRecordBytes || ++index == current.ranges.size()) break;
        range = current.ranges[index];
    }
    stagedAt_ = offset;
    return {staging_.get(), stagedSize_};
}

bool Connection::ReadInput() {
    if (state == State::Handshaking) return true;  // the handshake reads for itself
    char buffer[4096];
    for (int rounds = 0; rounds < 16; ++rounds) {  // bounded: a chatty peer cannot hold the loop
        size_t got = 0;
        if (tls) {
            const TlsSession::Io io = tls->Read(buffer, sizeof buffer);
            if (io.kind == TlsSession::Io::Blocked) return true;
            if (io.kind != TlsSession::Io::Done) return false;
            got = io.bytes;
        } else {
            const ssize_t received = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (received < 0 && errno == EINTR) continue;
            if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            if (received == 0) return false;
            got = static_cast<size_t>(received);
        }
        if (state == State::Reading && request.size() < kMaxRequestBytes) {
            request.append(buffer, got);
        }
    }
    return true;
}

void Connection::EndWrites() {
    if (tls) tls->ClosePolitely();
    ::shutdown(socket, SHUT_WR);
}

bool Connection::Stalled(Clock::time_point now, bool pending) const {
    if (!pending) return false;
    return now - lastProgress > std::chrono::milliseconds(kSendStallMilliseconds);
}

ClientFigures Connection::Figures(uint64_t latestPicture) const {
    ClientFigures figures;
    figures.route = RouteName(route);
    figures.peer = peer;
    figures.bytesSent = bytesSent;
    figures.picturesSkipped = queue.PicturesSkipped();
    figures.lag = latestPicture > lastPictureSent && lastPictureSent > 0 ? latestPicture - lastPictureSent : 0;
    return figures;
}
