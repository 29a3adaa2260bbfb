#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Poller.h"
#include "platform/net/Socket.h"
#include "platform/threads/Event.h"
#include "server/AccessToken.h"
#include "server/Connection.h"
#include "server/Monitor.h"
#include "server/Part.h"
#include "server/PartKind.h"
#include "server/RunState.h"
#include "server/TlsContext.h"

// The connected clients of a run and the streams written to them. Producers only queue: a part
// is made once and every client's queue shares it; one loop thread writes to every client
// without blocking, so a slow client skips pictures (the newest waits) and holds back nobody.
// The picture-only and the player's streams (/video, /live) get a picture only when its bytes
// are not the last ones they got, and one a second besides; the original stream gets every one.
// Sound is never skipped for a client that keeps up; a client that cannot keep up with the
// sound, or takes no byte for kSendStallMilliseconds, is dropped with a logged reason. On an
// HTTPS port the same loop thread does every connection's TLS handshake (non-blocking, bounded
// in time), decryption and encryption. The set is its own lock; no socket call is made under it.
class CClients : public CMonitor {
public:
    // Starts the loop thread; throws std::system_error when it cannot.
    CClients();
    // Closes every client (RemoveAll), then ends the loop thread.
    ~CClients() override;

    // Admits a plain connection to the original stream at once, without reading its request.
    // Any thread.
    void AddClient(SOCKET socket);
    // Admits a connection whose request is read first (briefly, bounded): it then goes where
    // its request sends it; no request or a malformed one gets the original stream. With TLS
    // set, the TLS handshake comes first (bounded too). Any thread.
    void AddConnection(SOCKET socket);
    // Queues one part for every client that takes its kind; returns at once. The data stays
    // the caller's. Producers' threads.
    void Broadcast(int32_t kind, const uint8_t* data, int32_t length);
    // Queues a picture whose bytes the producer shares instead of having them copied; the
    // last picture's own bytes again are queued as that same part. The producer hands the same
    // buffer again exactly when the picture did not change: /video and /live skip it then.
    // Producers' threads.
    void BroadcastPicture(SharedBytes jpeg);
    // Silence of `samples` samples for the sound-only clients, while the sound is muted.
    void BroadcastSilence(int32_t samples);
    // Closes every client, first admitted first: a piece being sent is finished first unless
    // that takes longer than about 1.5 s. Owner's thread; returns when all are closed.
    void RemoveAll();

    // The sockets of the streaming clients, in order of admission. Any thread.
    std::vector<SOCKET> Sockets();
    // Clients that receive pictures now: picture streams and waiting single-picture requests.
    int32_t PictureViewers();
    // Called on the loop thread, without the lock, when a client that wants pictures arrives.
    // Once this returns, an earlier listener is not running and will not run again.
    void SetViewerListener(std::function<void()> listener);
    // The secret every request must carry (empty: none). Before the first client.
    void SetToken(std::string token);
    // Serves every admitted connection over TLS with this context. Before the first client.
    void SetTls(std::shared_ptr<const TlsContext> tls);
    // Where the state document and the sound route learn about the run. Before the first client.
    void SetRunState(std::function<RunState()> runState);
    // Pictures broadcast so far.
    uint64_t PicturesSent();

private:
    using Clock = Connection::Clock;

    void Queue(const SharedPart& part);
    void Loop();
    void HandleEvents(const std::vector<Poller::Event>& events,
                      const std::vector<Connection*>& all);
    void Service(Connection* c, Clock::time_point now);
    bool ServiceHandshake(Connection* c, Clock::time_point now);
    void ServiceRequest(Connection* c, Clock::time_point now);
    void Receive(Connection* c);
    bool Flush(Connection* c, Clock::time_point now);
    void FinishSnapshot(Connection* c, Clock::time_point now);
    void FollowUpIfDue(Connection* c, Clock::time_point now);
    // How long the loop may wait before a deadline of its own: at most 50 ms, less when a
    // picture is due again after a change.
    int WaitMilliseconds(Clock::time_point now);
    void FinishIfDone(Connection* c, Clock::time_point now);
    void RouteConnection(Connection* c, const HttpRequest* request, const char* why);
    void QueueRouted(Connection* c, const Routing& routing, Clock::time_point now);
    void Admit(std::unique_ptr<Connection> c);
    void Close(Connection* c, const std::string& reason);
    void CloseAllIfDue(const std::vector<Connection*>& all, Clock::time_point now);
    void WatchWrite(Connection* c, bool write);
    Piece PieceFor(const Connection& c, const SharedPart& part) const;
    std::string StateDocumentNow();

    std::vector<std::unique_ptr<Connection>> connections_;  // admission order; locked
    std::mutex listenerLock_;  // held while the listener runs, so that replacing it waits
    std::function<void()> viewerListener_;                  // under listenerLock_
    AccessToken token_{""};
    std::shared_ptr<const TlsContext> tls_;
    std::function<RunState()> runState_;
    bool stopping_ = false;                                  // locked
    bool closingAll_ = false;                                // locked
    Clock::time_point closeDeadline_;                        // locked
    ManualResetEvent allClosed_;
    uint64_t picturesMade_ = 0;                              // locked
    SharedPart latestPicture_;                               // locked
    Poller poller_;
    std::thread loop_;
};
