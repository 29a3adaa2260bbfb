#pragma once
// One client of the fan-out: its socket, where its request sent it, what waits for it and what
// is being sent to it now. The client set's loop thread owns it; fields marked "locked" are
// also read or written by producers under the client set's lock.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/net/Socket.h"
#include "server/ClientQueue.h"
#include "server/Router.h"
#include "server/UnchangedPictureFilter.h"

class Connection {
public:
    using Clock = std::chrono::steady_clock;

    enum class State {
        Reading,    // waiting (briefly) for the request
        Streaming,  // receiving parts (locked)
        Finishing,  // its last piece is queued: close once it is sent
        Lingering,  // write side shut: wait for the peer's end so nothing it sent resets us
    };
    enum class Sent { Done, Blocked, Failed };

    Connection(SOCKET socket, std::string peer, Clock::time_point now);
    ~Connection();  // shuts down and closes the socket
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends as much of the current piece as the socket takes without blocking. Loop thread,
    // without the lock.
    Sent SendCurrent(Clock::time_point now);
    // Reads what the peer sent: into `request` while Reading, discarded afterwards. False when
    // the peer has ended its side (or failed). Loop thread.
    bool ReadInput();
    // True when nothing has left for too long although something waits.
    bool Stalled(Clock::time_point now, bool pending) const;
    ClientFigures Figures(uint64_t latestPicture) const;

    const SOCKET socket;
    const std::string peer;
    State state = State::Reading;       // locked
    Route route = Route::Stream;        // locked
    ClientQueue queue;                  // locked
    std::string dropReason;             // locked: set by a producer, acted on by the loop
    UnchangedPictureFilter changes;     // locked: /video and /live get changed pictures only
    bool hasCurrent = false;
    Piece current;
    size_t offset = 0;                  // bytes of `current` already sent
    std::string request;                // what arrived while Reading
    bool reading = true;                // the peer may still send
    bool wantWrite = false;             // the last send was refused for lack of room
    bool answered = false;              // a snapshot has its picture (locked)
    bool headOnly = false;              // HEAD: the response header without its body (locked)
    Clock::time_point admitted;
    Clock::time_point deadline;         // end of the request wait, the snapshot wait or linger
    Clock::time_point lastProgress;     // last byte sent, or the start of the current piece
    uint64_t bytesSent = 0;
    uint64_t lastPictureSent = 0;
};
