#pragma once
// One client of the fan-out: its socket (and TLS session on an HTTPS port), where its request
// sent it, what waits for it and what is being sent to it now. Made by the admitting thread,
// then owned by the fan-out's loop thread alone: nothing here is shared, and every method runs
// on the thread that owns it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/Socket.h"
#include "server/ClientQueue.h"
#include "server/HttpRequest.h"
#include "server/Part.h"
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
        Waiting,      // its answer is being made elsewhere (a WHEP offer)
        Finishing,    // its last piece is queued: close once it is sent
        Lingering,    // write side shut: wait for the peer's end so nothing it sent resets us
    };
    enum class Sent { Done, Blocked, Failed };
    enum class Handshake { Pending, Done, Plain, Closed, Failed, TooSlow };

    // With a TLS session the connection starts Handshaking, otherwise Reading; either has a
    // bounded time for it.
    Connection(SOCKET socket, std::string peer, Clock::time_point now,
               std::unique_ptr<TlsSession> tls = nullptr);
    ~Connection();  // says close_notify where it costs nothing, shuts down and closes the socket
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    SOCKET socket() const { return socket_; }
    const std::string& peer() const { return peer_; }
    State state() const { return state_; }
    Route route() const { return route_; }
    bool streaming() const { return state_ == State::Streaming; }
    // Why the connection is to be closed at the loop's next look; empty while it is not.
    const std::string& dropReason() const { return dropReason_; }
    // A piece is being sent, or a response waits first: Stop lets it go out.
    bool busy() const { return hasCurrent_ || queue_.ResponseFirst(); }
    // The peer may still send: its socket is watched for reading.
    bool reading() const { return reading_; }
    bool watchingWrite() const { return watchWrite_; }
    // True when the watch changed.
    bool WatchWrite(bool write);

    // Advances the TLS handshake. Done: the request is read next; Plain: plain HTTP on the
    // HTTPS port, answered with `plainAnswer`; Pending: WaitsForRoom says for what.
    Handshake AdvanceHandshake(Clock::time_point now, const std::string& plainAnswer);
    const std::string& tlsError() const;
    // Parses what arrived so far as a request.
    RequestParse ParseRequest(HttpRequest* request) const {
        return ParseHttpRequest(request_, request);
    }
    // No more of the request will come: the peer ended its side or its time is up (a body
    // after a whole head gets a few seconds more: an offer may cross a slow network).
    bool RequestWaitOver(Clock::time_point now) const;
    bool RequestEmpty() const { return request_.empty(); }
    // Starts the response the routing says: its head is queued first; an answer or a HEAD
    // request ends with it, a stream goes on; a snapshot waits for its picture.
    void StartRoute(const Routing& routing, Clock::time_point now);

    // Waiting: the whole response has come (or its time is up), to be sent before closing.
    void Reply(const std::string& response);
    bool ReplyWaitOver(Clock::time_point now) const {
        return state_ == State::Waiting && now >= deadline_;
    }

    // Queues the part framed for this client's stream when the stream carries it (and, for
    // /video and /live, when it changed); true when that answered a snapshot.
    bool Offer(const SharedPart& part, uint64_t serial, Clock::time_point now);
    // Queues silence for the sound-only stream.
    void OfferSilence(const SharedPart& part);
    // A change on /video that no picture followed in time: `latest` goes again.
    void FollowUpIfDue(const SharedPart& latest, Clock::time_point now);
    // When a follow-up is due; time_point::max() when none.
    Clock::time_point FollowUpDue() const { return changes_.FollowUpDue(); }
    // A snapshot that saw no new picture in time takes `latest`, or a 503; true when answered.
    bool AnswerSnapshotIfDue(const SharedPart& latest, Clock::time_point now);

    // Reads what the peer sent: kept while Reading, discarded afterwards. True when the peer
    // has just ended its side (or failed): it is not watched for reading any more.
    bool Receive();
    // Input the TLS session holds already, which the socket's readiness does not show.
    bool HasBufferedInput() const { return tls_ && tls_->Buffered(); }
    // Sends what the socket takes; while `closing` no new piece but a response starts.
    Sent Flush(Clock::time_point now, bool closing);
    // After Blocked: whether the send waits for room in the socket (else for the peer's bytes).
    bool WaitsForRoom() const { return !tls_ || tls_->WantsWrite(); }
    // True when nothing has left for too long although something is being sent.
    bool Stalled(Clock::time_point now) const;
    // An answered connection whose last byte is out shuts its write side, then waits for the
    // peer's end; true when it may be closed now.
    bool Done(Clock::time_point now);
    // How the state document shows it; `latestPicture`: the serial of the newest picture
    // delivered.
    ClientFigures Figures(uint64_t latestPicture) const;

  private:
    Sent SendCurrent(Clock::time_point now);
    Sent SendPlain(Clock::time_point now);
    Sent SendTls(Clock::time_point now);
    // The next bytes of the current piece for one TLS write: a large enough run of one range
    // as it lies, or small runs gathered into one record; empty when the piece is whole.
    std::string_view NextTlsChunk();
    void Advance(size_t sent, Clock::time_point now);
    bool FinishPiece();
    bool ReadInput();
    // Ends the sending side once the last byte is out: close_notify, then a TCP shutdown.
    void EndWrites();
    void Queue(Piece piece);

    const SOCKET socket_;
    const std::string peer_;
    std::unique_ptr<TlsSession> tls_;  // null on a plain HTTP connection
    State state_;
    Route route_ = Route::Stream;
    ClientQueue queue_;
    std::string dropReason_;
    UnchangedPictureFilter changes_;  // /video and /live get changed pictures only
    bool hasCurrent_ = false;
    Piece current_;
    size_t offset_ = 0;               // bytes of `current_` already sent
    std::string request_;             // what arrived while Reading
    bool reading_ = true;             // the peer may still send
    bool watchWrite_ = false;         // the last send was refused for lack of room
    bool answered_ = false;           // a snapshot has its picture
    bool headOnly_ = false;           // HEAD: the response header without its body
    Clock::time_point deadline_;      // end of the handshake, request or snapshot wait, or linger
    Clock::time_point lastProgress_;  // last byte sent, or the start of the current piece
    uint64_t bytesSent_ = 0;
    uint64_t lastPictureSent_ = 0;
    std::unique_ptr<char[]> staging_;  // gathered small ranges for one record
    size_t stagedAt_ = SIZE_MAX;       // the `offset_` the staged bytes start at
    size_t stagedSize_ = 0;
};
