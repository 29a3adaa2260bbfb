#include "server/Connection.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace {

// About two seconds of sound: ten blocks of 200 ms.
constexpr size_t kSoundBound = 10;

}  // namespace

Connection::Connection(SOCKET socket, std::string peer, Clock::time_point now)
    : socket(socket),
      peer(std::move(peer)),
      queue(kSoundBound),
      admitted(now),
      deadline(now),
      lastProgress(now) {}

Connection::~Connection() { ShutdownAndClose(socket); }

Connection::Sent Connection::SendCurrent(Clock::time_point now) {
    while (hasCurrent) {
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
        if (count == 0) {  // whole: the next piece may start
            hasCurrent = false;
            if (current.kind == Piece::Picture) lastPictureSent = current.pictureSerial;
            current = Piece{};
            offset = 0;
            return Sent::Done;
        }
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::Blocked;
        if (sent <= 0) return Sent::Failed;
        offset += static_cast<size_t>(sent);
        bytesSent += static_cast<uint64_t>(sent);
        lastProgress = now;
    }
    return Sent::Done;
}

bool Connection::ReadInput() {
    char buffer[4096];
    for (int rounds = 0; rounds < 16; ++rounds) {  // bounded: a chatty peer cannot hold the loop
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (got == 0) return false;
        if (state == State::Reading && request.size() < kMaxRequestBytes) {
            request.append(buffer, static_cast<size_t>(got));
        }
    }
    return true;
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
