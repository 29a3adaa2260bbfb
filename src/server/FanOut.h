#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/net/Poller.h"
#include "platform/net/Socket.h"
#include "platform/threads/Event.h"
#include "server/AccessToken.h"
#include "server/Connection.h"
#include "server/FanOutInbox.h"
#include "server/Part.h"
#include "server/PartKind.h"
#include "server/RunState.h"
#include "server/TlsContext.h"
#include "server/WhepEndpoint.h"

// The connected clients of a run and the streams written to them. One loop thread owns every
// connection and its queue; producers and the admitting thread only post to the inbox (the
// newest picture, a bounded run of sound blocks, new connections), whose lock guards nothing
// else. A part is made once and every client's queue shares it; the loop writes to every
// client without blocking, so a slow client skips pictures (the newest waits) and holds back
// nobody. The picture-only and the player's streams (/video, /live) get a picture only when
// its bytes are not the last ones they got, and one a second besides; the original stream
// gets every one. Sound is never skipped for a client that keeps up; a client that cannot keep
// up with the sound, or takes no byte for kSendStallMilliseconds, is dropped with a logged
// reason. On an HTTPS port the loop thread also does every connection's TLS handshake
// (non-blocking, bounded in time), decryption and encryption. A WHEP offer is handed to the
// WebRTC sessions from the loop thread; their answer comes back through the inbox, and the
// connection waits meanwhile (bounded).
class FanOut {
  public:
    // Every request must carry `token` (empty: none); with `tls`, every connection is served
    // over TLS. Starts the loop thread; throws std::system_error when it cannot.
    explicit FanOut(std::string token = "", std::shared_ptr<const TlsContext> tls = nullptr,
                    WhepEndpoint whep = {});
    // Closes every client (RemoveAll), then ends the loop thread.
    ~FanOut();
    FanOut(const FanOut&) = delete;
    FanOut& operator=(const FanOut&) = delete;

    // Admits a plain connection to the original stream at once, without reading its request.
    // Any thread.
    void AddClient(SOCKET socket);
    // Admits a connection whose request is read first (briefly, bounded): it then goes where
    // its request sends it; no request or a malformed one gets the original stream. With TLS,
    // the TLS handshake comes first (bounded too). Any thread.
    void AddConnection(SOCKET socket);
    // Posts one part for every client that takes its kind; returns at once. The data stays
    // the caller's. Producers' threads.
    void Broadcast(int32_t kind, const uint8_t* data, int32_t length);
    // Posts a picture whose bytes the producer shares instead of having them copied; the
    // last picture's own bytes again are posted as that same part. The producer hands the same
    // buffer again exactly when the picture did not change: /video and /live skip it then.
    // Producers' threads.
    void BroadcastPicture(SharedBytes jpeg);
    // Silence of `samples` samples for the sound-only clients, while the sound is muted.
    // Producers' threads.
    void BroadcastSilence(int32_t samples);
    // Closes every client, first admitted first: a piece being sent is finished first unless
    // that takes longer than about 1.5 s. Owner's thread; returns when all are closed.
    void RemoveAll();

    // The sockets of the streaming clients, in order of admission. Any thread.
    std::vector<SOCKET> Sockets();
    // Clients that receive pictures now: picture streams and waiting single-picture requests.
    // Any thread.
    int32_t PictureViewers();
    // Called on the loop thread, under no lock of the fan-out, when a client that wants
    // pictures arrives. Once this returns, an earlier listener is not running and will not run
    // again. Any thread.
    void SetViewerListener(std::function<void()> listener);
    // Where the state document and the sound route learn about the run. Any thread.
    void SetRunState(std::function<RunState()> runState);
    // Pictures broadcast so far. Any thread.
    uint64_t PicturesSent();

  private:
    using Clock = Connection::Clock;
    // Where the sessions' answers go: the inbox while the fan-out lives, nowhere afterwards.
    struct ReplyPost {
        std::mutex lock;
        FanOut* owner = nullptr;  // under `lock`
    };

    // ---- the loop thread's own ----
    void Loop();
    void Deliver(FanOutInbox::Mail& mail, Clock::time_point now);
    void Offer(const SharedPart& part, uint64_t serial, Clock::time_point now);
    void OfferSilence(const SharedPart& part);
    void HandleEvents(const std::vector<Poller::Event>& events);
    void Service(Connection* c, Clock::time_point now);
    bool ServiceHandshake(Connection* c, Clock::time_point now);
    void ServiceRequest(Connection* c, Clock::time_point now);
    void Receive(Connection* c);
    // How long the loop may wait before a deadline of its own: at most 50 ms, less when a
    // picture is due again after a change.
    int WaitMilliseconds(Clock::time_point now) const;
    void RouteConnection(Connection* c, const HttpRequest* request, const char* why);
    void SendOffer(Connection* c, std::string offer);
    void DeliverReply(FanOutInbox::Reply& reply);
    void Admit(std::unique_ptr<Connection> c);
    void Close(Connection* c, const std::string& reason);
    void CloseAllIfDue(Clock::time_point now);
    void WatchWrite(Connection* c, bool write);
    void PublishIfChanged();
    std::string StateDocumentNow();

    const AccessToken token_;
    const std::shared_ptr<const TlsContext> tls_;
    const std::shared_ptr<WebRtcSessions> sessions_;
    const std::string iceLinks_;
    const std::shared_ptr<ReplyPost> replyPost_ = std::make_shared<ReplyPost>();
    FanOutInbox inbox_;
    Poller poller_;
    std::mutex listenerLock_;  // held while the listener runs, so that replacing it waits
    std::function<void()> viewerListener_;  // under listenerLock_
    ManualResetEvent allClosed_;

    std::vector<std::unique_ptr<Connection>> connections_;  // admission order
    std::unordered_map<uint64_t, Connection*> waiting_;     // WHEP offers by ticket
    uint64_t lastTicket_ = 0;
    SharedPart latestPicture_;                              // the newest the loop delivered
    uint64_t latestSerial_ = 0;
    bool closing_ = false;  // RemoveAll is under way: no new part starts
    Clock::time_point closeDeadline_;
    bool changed_ = false;  // the published sockets or viewers are out of date
    std::thread loop_;
};
