#pragma once
// One connection's TLS session over its non-blocking socket: the handshake in steps, then
// reads and writes that never block. Owned by the connection; used only on the fan-out's loop
// thread.
#include <cstddef>
#include <string>

typedef struct ssl_st SSL;

class TlsSession {
public:
    enum class Handshake {
        Pending,  // waiting for the peer (WantsWrite says for room to write)
        Done,     // established: requests and streams may follow
        Plain,    // the first byte is no TLS handshake record: plain HTTP on the HTTPS port
        Closed,   // the peer went away before the handshake was done
        Failed,   // a TLS failure; Error says which
    };
    struct Io {
        enum Kind { Done, Blocked, Ended, Failed } kind;
        size_t bytes;
    };

    // Adopts `session`, made for `socket`.
    TlsSession(SSL* session, int socket);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    Handshake Advance();
    // Writes up to `size` bytes (at least one record's worth unless blocked). After Blocked the
    // next call must offer the same bytes again, from anywhere in memory.
    Io Write(const char* data, size_t size);
    // Ended: the peer closed (with or without close_notify).
    Io Read(char* buffer, size_t size);
    // Decrypted bytes wait inside the session, where the socket's readiness does not show them.
    bool Buffered() const;
    // The last Pending or Blocked waits for room to write rather than for the peer's bytes.
    bool WantsWrite() const { return wantWrite_; }
    // Sends close_notify when it costs nothing: the session is whole and no write is half done.
    void ClosePolitely();
    const std::string& Error() const { return error_; }

private:
    Io Failure(int result);

    SSL* session_;
    int socket_;
    bool sniffed_ = false;
    bool established_ = false;
    bool broken_ = false;
    bool writePending_ = false;
    bool wantWrite_ = false;
    std::string error_;
};
