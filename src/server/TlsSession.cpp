/*
 * Drives one connection's TLS session over its non-blocking socket. Advance first peeks at the
 * first byte to tell TLS from plain HTTP, then repeats SSL_do_handshake until it finishes. Read
 * and Write then move application data. Every unsuccessful call goes through Failure, which sorts
 * the result into blocked, ended or failed and records WantsWrite and Error. The flags
 * established_, broken_ and writePending_ decide what later calls do, including whether
 * ClosePolitely sends close_notify.
 */
#include "server/TlsSession.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "server/TlsContext.h"

namespace {

// Every TLS connection opens with a handshake record.
constexpr unsigned char kHandshakeRecord = 0x16;

}  // namespace

TlsSession::TlsSession(SSL* session, int socket) : session_(session), socket_(socket) {}

TlsSession::~TlsSession() {
    SSL_free(session_);
}

TlsSession::Handshake TlsSession::Advance() {
    if (established_) return Handshake::Done;
    if (broken_) return Handshake::Failed;
    wantWrite_ = false;
    if (!sniffed_) {
        unsigned char first = 0;
        // MSG_PEEK leaves the byte in the socket, so the handshake still reads it. The peek is
        // skipped once one handshake record start has been seen.
        const ssize_t got = ::recv(socket_, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0) return Handshake::Closed;
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return Handshake::Pending;
            error_ = std::strerror(errno);
            return Handshake::Closed;
        }
        // Any other first byte, such as the 'G' of a GET, gives Plain and leaves the session
        // untouched.
        if (first != kHandshakeRecord) return Handshake::Plain;
        sniffed_ = true;
    }
    // Clearing the error queue and errno first lets Failure see only what this call left behind.
    ERR_clear_error();
    errno = 0;
    const int result = SSL_do_handshake(session_);
    if (result == 1) {
        established_ = true;
        return Handshake::Done;
    }
    const Io io = Failure(result);
    if (io.kind == Io::Blocked) return Handshake::Pending;
    return io.kind == Io::Ended ? Handshake::Closed : Handshake::Failed;
}

TlsSession::Io TlsSession::Write(const char* data, size_t size) {
    ERR_clear_error();
    errno = 0;
    // SSL_write takes an int length, so a larger size is cut to INT_MAX and the caller offers the
    // rest later.
    const int result = SSL_write(session_, data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    if (result > 0) {
        writePending_ = false;
        return {Io::Done, static_cast<size_t>(result)};
    }
    const Io io = Failure(result);
    // While a write is blocked, ClosePolitely sends nothing, so close_notify never lands inside a
    // half-written record.
    writePending_ = io.kind == Io::Blocked;
    return io;
}

TlsSession::Io TlsSession::Read(char* buffer, size_t size) {
    ERR_clear_error();
    errno = 0;
    const int result =
        SSL_read(session_, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    if (result > 0) return {Io::Done, static_cast<size_t>(result)};
    return Failure(result);
}

bool TlsSession::Buffered() const {
    return established_ && !broken_ && SSL_pending(session_) > 0;
}

// What a call that did not succeed means; a session that failed is never used again.
TlsSession::Io TlsSession::Failure(int result) {
    // errno is copied before any further library call can overwrite it.
    const int errnoValue = errno;
    wantWrite_ = false;
    switch (SSL_get_error(session_, result)) {
        case SSL_ERROR_WANT_WRITE:
            wantWrite_ = true;
            return {Io::Blocked, 0};
        case SSL_ERROR_WANT_READ:
            return {Io::Blocked, 0};
        case SSL_ERROR_ZERO_RETURN:
            return {Io::Ended, 0};
        // A syscall error with errno still zero means the socket ended without close_notify. That
        // counts as Ended, not Failed.
        case SSL_ERROR_SYSCALL:
            broken_ = true;
            error_ = errnoValue != 0 ? std::strerror(errnoValue) : "the peer closed the connection";
            return {errnoValue != 0 ? Io::Failed : Io::Ended, 0};
        default:
            broken_ = true;
            error_ = TakeTlsError("TLS failure");
            return {Io::Failed, 0};
    }
}

void TlsSession::ClosePolitely() {
    if (!established_ || broken_ || writePending_) return;
    ERR_clear_error();
    SSL_shutdown(session_);  // one non-blocking try; the peer's answer is not awaited
    ERR_clear_error();
}
