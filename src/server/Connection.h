#pragma once
// One client of the fan-out: its socket (and TLS session on an HTTPS port), where its request
// sent it, what waits for it and what is being sent to it now. Made by the admitting thread,
// then owned by the fan-out's loop thread alone: nothing here is shared.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/Socket.h"
#include "server/ClientQueue.h"
#include "server/Router.h"
#include "server/TlsSession.h"
#include "server/UnchangedPictureFilter.h"

class Connection {
public:
    using Clock = std::chrono::steady_clock;

    enum class State {
        Handshaking,  // HTTPS: the TLS handshake is under way
        Reading,      // waiting (briefly) for the request
        Streaming,    // receiving parts
        Finishing,    // its last piece is queued: close once it is sent
        Lingering,    // write side shut: wait for the peer's end so nothing it sent resets us
    };
    enum class Sent { Done, Blocked, Failed };

    // With a TLS session the connection starts Handshaking, otherwise Reading.
    Connection(SOCKET socket, std::string peer, Clock::time_point now,
               std::unique_ptr<TlsSession> tls = nullptr);
    ~Connection();  // says close_notify where it costs nothing, shuts down and closes the socket
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts the response the routing says: its head is queued first; an answer or a HEAD
    // request ends with it, a stream goes on; a snapshot waits for its picture.
    void StartRoute(const Routing& routing, Clock::time_point now);
    // Sends as much of the current piece as the socket takes without blocking.
    Sent SendCurrent(Clock::time_point now);
    // After Blocked: whether the send waits for room in the socket (else for the peer's bytes).
    bool WaitsForRoom() const { return !tls || tls->WantsWrite(); }
    // Reads what the peer sent: into `request` while Reading, discarded afterwards; nothing
    // while Handshaking. False when the peer has ended its side (or failed).
    bool ReadInput();
    // Input the TLS session holds already, which the socket's readiness does not show.
    bool HasBufferedInput() const { return tls && tls->Buffered(); }
    // Ends the sending side once the last byte is out: close_notify, then a TCP shutdown.
    void EndWrites();
    // True when nothing has left for too long although something waits.
    bool Stalled(Clock::time_point now, bool pending) const;
    ClientFigures Figures(uint64_t latestPicture) const;

    const SOCKET socket;
    const std::string peer;
    std::unique_ptr<TlsSession> tls;    // null on a plain HTTP connection
    State state;
    Route route = Route::Stream;
    ClientQueue queue;
    std::string dropReason;             // set when a part is offered, acted on by the loop
    UnchangedPictureFilter changes;     // /video and /live get changed pictures only
    bool hasCurrent = false;
    Piece current;
    size_t offset = 0;                  // bytes of `current` already sent
    std::string request;                // what arrived while Reading
    bool reading = true;                // the peer may still send
    bool wantWrite = false;             // the last send was refused for lack of room
    bool answered = false;              // a snapshot has its picture
    bool headOnly = false;              // HEAD: the response header without its body
    Clock::time_point admitted;
    Clock::time_point deadline;         // end of the request wait, the snapshot wait or linger
    Clock::time_point lastProgress;     // last byte sent, or the start of the current piece
    uint64_t bytesSent = 0;
    uint64_t lastPictureSent = 0;

private:
    Sent SendPlain(Clock::time_point now);
    Sent SendTls(Clock::time_point now);
    // The next bytes of the current piece for one TLS write: a large enough run of one range
    // as it lies, or small runs gathered into one record; empty when the piece is whole.
    std::string_view NextTlsChunk();
    void Advance(size_t sent, Clock::time_point now);
    bool FinishPiece();

    std::unique_ptr<char[]> staging_;  // gathered small ranges for one record
    size_t stagedAt_ = SIZE_MAX;       // the `offset` the staged bytes start at
    size_t stagedSize_ = 0;
};
