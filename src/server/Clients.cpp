#include "server/Clients.h"

#include <sys/socket.h>

#include <algorithm>
#include <unordered_map>

#include "platform/log/Log.h"
#include "platform/threads/ThreadName.h"
#include "server/StateDocument.h"

namespace {

using std::chrono::milliseconds;

// How long a new connection may take to send its request. Most requests are there before the
// connection is accepted; a client that sends nothing meanwhile gets the original stream.
constexpr milliseconds kRequestWait{300};
// How long a TLS client may take over its handshake (counted from admission); one that sends
// nothing at all is closed then without a byte.
constexpr milliseconds kHandshakeWait{5000};
// How long a single-picture request waits for the next picture before taking the last one.
constexpr milliseconds kSnapshotWait{3000};
// How long an answered connection waits for the peer to close before it is closed.
constexpr milliseconds kLinger{1000};
// How long Stop lets pieces being sent finish.
constexpr milliseconds kCloseGrace{1500};

// Streams that carry a picture only when it changed, and one a second besides. The original
// stream carries every picture, as it always did.
bool SkipsUnchangedPictures(Route route) {
    return route == Route::Video || route == Route::Live;
}

bool TakesPictures(Route route) {
    return route == Route::Stream || route == Route::Video || route == Route::Live ||
           route == Route::Snapshot;
}

// Plain HTTP on the HTTPS port: the browser shows why nothing else comes.
std::string PlainHttpAnswer() {
    return AnswerResponse(400, "text/plain; charset=utf-8",
                          "This server speaks HTTPS only: open this address with https:// "
                          "instead of http://.\n");
}

}  // namespace

CClients::CClients() { loop_ = std::thread([this] { Loop(); }); }

CClients::~CClients() {
    RemoveAll();
    {
        Guard guard(*this);
        stopping_ = true;
    }
    poller_.Wake();
    loop_.join();
    connections_.clear();  // whatever the loop left: closes the sockets
}

void CClients::AddClient(SOCKET socket) {
    auto c = std::make_unique<Connection>(socket, PeerAddress(socket), Clock::now());
    Routing routing{Route::Stream, kResponseHeader, false, "admitted without reading a request"};
    Guard guard(*this);
    QueueRouted(c.get(), routing, Clock::now());
    LogInfo("client %s: %s", c->peer.c_str(), routing.summary.c_str());
    Admit(std::move(c));
}

void CClients::AddConnection(SOCKET socket) {
    std::shared_ptr<const TlsContext> tls;
    {
        Guard guard(*this);
        tls = tls_;
    }
    std::unique_ptr<TlsSession> session;
    SSL* made = tls ? tls->NewSession(socket) : nullptr;
    if (made != nullptr) session = std::make_unique<TlsSession>(made, socket);
    auto c =
        std::make_unique<Connection>(socket, PeerAddress(socket), Clock::now(), std::move(session));
    if (tls && !c->tls) {
        LogWarning("client %s closed: no TLS session to give it", c->peer.c_str());
        return;  // the connection's destructor closes it
    }
    c->deadline = c->admitted + (c->tls ? kHandshakeWait : kRequestWait);
    Guard guard(*this);
    Admit(std::move(c));
}

// Under the lock; the loop serves it from its next round on.
void CClients::Admit(std::unique_ptr<Connection> c) {
    if (closingAll_ || stopping_ || SetNonBlocking(c->socket) != 0 ||
        !poller_.Add(c->socket, true, false)) {
        LogInfo("client %s closed: not admitted while the run stops", c->peer.c_str());
        return;  // the connection's destructor closes it
    }
    connections_.push_back(std::move(c));
    poller_.Wake();
}

void CClients::Broadcast(int32_t kind, const uint8_t* data, int32_t length) {
    Queue(std::make_shared<const Part>(kind, data, length));
}

void CClients::BroadcastPicture(SharedBytes jpeg) {
    if (!jpeg) return;
    SharedPart part;
    {
        Guard guard(*this);
        if (latestPicture_ && latestPicture_->body == jpeg) part = latestPicture_;
    }
    // The headers are made outside the lock, like any new part's.
    if (!part) part = std::make_shared<const Part>(Image, std::move(jpeg));
    Queue(part);
}

void CClients::Queue(const SharedPart& part) {
    {
        Guard guard(*this);
        if (closingAll_ || stopping_) return;
        uint64_t serial = 0;
        if (part->IsPicture()) {
            serial = ++picturesMade_;
            latestPicture_ = part;
        }
        const Clock::time_point now = Clock::now();
        for (const auto& c : connections_) {
            if (c->state != Connection::State::Streaming || !c->dropReason.empty()) continue;
            Piece piece = PieceFor(*c, part);
            if (piece.Size() == 0) continue;  // not a part of this client's stream
            // An <img> of /video draws a picture once the next begins: a change is followed by
            // one more picture. The player reads /live itself and needs none.
            const auto after = c->route == Route::Video
                                   ? UnchangedPictureFilter::AfterChange::OneMore
                                   : UnchangedPictureFilter::AfterChange::Nothing;
            if (part->IsPicture() && SkipsUnchangedPictures(c->route) &&
                !c->changes.Admits(part->body, serial, now, after)) {
                continue;
            }
            piece.pictureSerial = serial;
            if (c->route == Route::Snapshot) {
                c->answered = true;
                c->state = Connection::State::Finishing;
            }
            if (c->queue.Add(std::move(piece)) == ClientQueue::Added::Overflow) {
                c->dropReason = "could not keep up: more than 2 s of sound waiting";
            }
        }
    }
    poller_.Wake();
}

void CClients::BroadcastSilence(int32_t samples) {
    if (samples <= 0) return;
    const std::vector<uint8_t> silence(static_cast<size_t>(samples), 0xFF);  // mu-law zero
    auto part = std::make_shared<const Part>(Audio, silence.data(), samples);
    {
        Guard guard(*this);
        if (closingAll_ || stopping_) return;
        for (const auto& c : connections_) {
            if (c->route != Route::Sound || c->state != Connection::State::Streaming) continue;
            if (c->queue.Add(PieceFor(*c, part)) == ClientQueue::Added::Overflow) {
                c->dropReason = "could not keep up: more than 2 s of sound waiting";
            }
        }
    }
    poller_.Wake();
}

// How a part is framed for one client; an empty piece when its stream does not carry it.
Piece CClients::PieceFor(const Connection& c, const SharedPart& part) const {
    Piece piece;
    piece.kind = part->IsPicture() ? Piece::Picture : Piece::Sound;
    piece.keep = part;
    const std::string_view body = part->Body();
    switch (c.route) {
        case Route::Stream:
            piece.ranges = {part->mixedHeader, body, "\r\n"};
            break;
        case Route::Video:
            if (part->IsPicture()) piece.ranges = {part->framedHeader, body, kFrameTrailer};
            break;
        case Route::Live:
            piece.ranges = {part->framedHeader, body, kFrameTrailer};
            break;
        case Route::Sound:
            if (!part->IsPicture()) {
                piece.ranges[0] = {reinterpret_cast<const char*>(part->pcm.data()),
                                   part->pcm.size()};
            }
            break;
        case Route::Snapshot:
            if (part->IsPicture() && !c.answered) {
                piece.ranges = {part->snapshotHeader, c.headOnly ? std::string_view() : body, ""};
            }
            break;
        default:
            break;
    }
    return piece;
}

void CClients::RemoveAll() {
    {
        Guard guard(*this);
        if (connections_.empty() || stopping_) return;
        closingAll_ = true;
        closeDeadline_ = Clock::now() + kCloseGrace;
        allClosed_.Reset();
    }
    poller_.Wake();
    allClosed_.Wait(static_cast<int>(kCloseGrace.count()) + 1000);
    Guard guard(*this);
    closingAll_ = false;
}

std::vector<SOCKET> CClients::Sockets() {
    Guard guard(*this);
    std::vector<SOCKET> sockets;
    for (const auto& c : connections_) {
        if (c->state == Connection::State::Streaming && c->dropReason.empty()) {
            sockets.push_back(c->socket);
        }
    }
    return sockets;
}

int32_t CClients::PictureViewers() {
    Guard guard(*this);
    return static_cast<int32_t>(std::count_if(
        connections_.begin(), connections_.end(), [](const std::unique_ptr<Connection>& c) {
            return c->state == Connection::State::Streaming && TakesPictures(c->route);
        }));
}

void CClients::SetViewerListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(listenerLock_);
    viewerListener_ = std::move(listener);
}

void CClients::SetToken(std::string token) {
    Guard guard(*this);
    token_ = AccessToken(std::move(token));
}

void CClients::SetTls(std::shared_ptr<const TlsContext> tls) {
    Guard guard(*this);
    tls_ = std::move(tls);
}

void CClients::SetRunState(std::function<RunState()> runState) {
    Guard guard(*this);
    runState_ = std::move(runState);
}

uint64_t CClients::PicturesSent() {
    Guard guard(*this);
    return picturesMade_;
}

// ---- the loop thread ----

void CClients::Loop() {
    NameThisThread("dc-clients");
    for (;;) {
        bool idle = false;
        {
            Guard guard(*this);
            if (stopping_) return;
            idle = connections_.empty();
        }
        // Deadlines (request waits, stalls, linger) are checked a few times a second; with no
        // client at all the loop sleeps until one comes.
        const std::vector<Poller::Event> events =
            poller_.Wait(idle ? -1 : WaitMilliseconds(Clock::now()));
        std::vector<Connection*> all;
        {
            Guard guard(*this);
            if (stopping_) return;
            for (const auto& c : connections_) all.push_back(c.get());
        }
        HandleEvents(events, all);
        const Clock::time_point now = Clock::now();
        for (Connection* c : all) Service(c, now);
        CloseAllIfDue(all, now);
    }
}

void CClients::HandleEvents(const std::vector<Poller::Event>& events,
                            const std::vector<Connection*>& all) {
    std::unordered_map<int, Connection*> byFd;
    for (Connection* c : all) byFd[c->socket] = c;
    for (const Poller::Event& event : events) {
        auto found = byFd.find(event.fd);
        if (found == byFd.end()) continue;
        Connection* c = found->second;
        if (event.writable) WatchWrite(c, false);
        if (event.readable) Receive(c);
    }
}

void CClients::Receive(Connection* c) {
    if (c->reading && !c->ReadInput()) {
        // The peer ended its side; it may still read, as clients of the original did.
        c->reading = false;
        poller_.Modify(c->socket, false, c->wantWrite);
    }
}

void CClients::WatchWrite(Connection* c, bool write) {
    if (c->wantWrite == write) return;
    c->wantWrite = write;
    poller_.Modify(c->socket, c->reading, write);
}

void CClients::Service(Connection* c, Clock::time_point now) {
    std::string drop;
    {
        Guard guard(*this);
        drop = c->dropReason;
    }
    if (!drop.empty()) return Close(c, drop);
    if (c->state == Connection::State::Handshaking) {
        if (!ServiceHandshake(c, now)) return;  // closed: `c` is gone
        if (c->state == Connection::State::Handshaking) return;
    }
    if (c->HasBufferedInput()) Receive(c);
    if (c->state == Connection::State::Reading) ServiceRequest(c, now);
    if (c->state == Connection::State::Reading) return;
    if (c->route == Route::Refused) return Close(c, "refused: no request while a token is required");
    FollowUpIfDue(c, now);
    if (!Flush(c, now)) return Close(c, "send failed: the peer is gone");
    // Whatever waits in the queue is taken as soon as the piece being sent is whole.
    if (c->Stalled(now, c->hasCurrent)) return Close(c, "took no byte for 1 s");
    if (c->route == Route::Snapshot) FinishSnapshot(c, now);
    FinishIfDone(c, now);
}

// False when the connection was closed (and `c` freed).
bool CClients::ServiceHandshake(Connection* c, Clock::time_point now) {
    switch (c->tls->Advance()) {
        case TlsSession::Handshake::Pending:
            if (now >= c->deadline) break;
            WatchWrite(c, c->tls->WantsWrite());
            return true;
        case TlsSession::Handshake::Done: {
            WatchWrite(c, false);
            Guard guard(*this);
            c->state = Connection::State::Reading;
            c->deadline = now + kRequestWait;
            return true;
        }
        case TlsSession::Handshake::Plain: {
            c->tls.reset();
            const Routing routing{Route::Answer, PlainHttpAnswer(), false, ""};
            {
                Guard guard(*this);
                QueueRouted(c, routing, now);
            }
            LogInfo("client %s: plain HTTP on the HTTPS port -> 400", c->peer.c_str());
            return true;
        }
        case TlsSession::Handshake::Closed:
            Close(c, "gone before the TLS handshake was done");
            return false;
        case TlsSession::Handshake::Failed:
            Close(c, "TLS handshake failed: " + c->tls->Error());
            return false;
    }
    Close(c, "no TLS handshake within 5 s");
    return false;
}

void CClients::ServiceRequest(Connection* c, Clock::time_point now) {
    HttpRequest request;
    switch (ParseHttpRequest(c->request, &request)) {
        case RequestParse::Complete:
            return RouteConnection(c, &request, nullptr);
        case RequestParse::Invalid:
            return RouteConnection(c, nullptr, "not an HTTP request");
        case RequestParse::Incomplete:
            if (!c->reading || now >= c->deadline) {
                RouteConnection(c, nullptr, c->request.empty() ? "no request" : "incomplete request");
            }
            return;
    }
}

void CClients::RouteConnection(Connection* c, const HttpRequest* request, const char* why) {
    RouteContext context;
    bool wantsPictures = false;
    {
        Guard guard(*this);
        context.token = &token_;
        context.runState = runState_;
    }
    context.stateDocument = [this] { return StateDocumentNow(); };
    Routing routing = RouteRequest(request, context);
    if (why != nullptr && routing.route == Route::Stream) routing.summary = why;
    {
        Guard guard(*this);
        QueueRouted(c, routing, Clock::now());
        wantsPictures = TakesPictures(routing.route) && !routing.headOnly;
    }
    c->request.clear();
    c->request.shrink_to_fit();
    LogInfo("client %s: %s -> %s", c->peer.c_str(), routing.summary.c_str(),
            RouteName(routing.route));
    if (wantsPictures) {
        std::lock_guard<std::mutex> lock(listenerLock_);
        if (viewerListener_) viewerListener_();
    }
}

// Under the lock.
void CClients::QueueRouted(Connection* c, const Routing& routing, Clock::time_point now) {
    c->route = routing.route;
    c->headOnly = routing.headOnly;
    if (!routing.head.empty()) c->queue.Add(Piece::Text(routing.head));
    // A snapshot waits for its picture even for HEAD, whose header gives the picture's length.
    const bool last = routing.route == Route::Answer ||
                      (routing.headOnly && routing.route != Route::Snapshot);
    c->state = last ? Connection::State::Finishing : Connection::State::Streaming;
    if (routing.route == Route::Snapshot) c->deadline = now + kSnapshotWait;
}

// Sends what the socket takes; false when the connection failed.
bool CClients::Flush(Connection* c, Clock::time_point now) {
    for (;;) {
        if (!c->hasCurrent) {
            Guard guard(*this);
            // Once the run stops no new part starts; a response already admitted still goes.
            if (closingAll_ && !c->queue.ResponseFirst()) return true;
            c->hasCurrent = c->queue.Take(&c->current);
            c->offset = 0;
            if (!c->hasCurrent) return true;
            // The stall clock starts with each piece: the one before it went out whole.
            c->lastProgress = now;
        }
        switch (c->SendCurrent(now)) {
            case Connection::Sent::Done:
                continue;
            case Connection::Sent::Blocked:
                WatchWrite(c, c->WaitsForRoom());
                return true;
            case Connection::Sent::Failed:
                return false;
        }
    }
}

// A change on /video that no picture followed in time: the same picture goes again, so that an
// <img> draws the change without waiting for the next one.
void CClients::FollowUpIfDue(Connection* c, Clock::time_point now) {
    Guard guard(*this);
    if (c->route != Route::Video || c->state != Connection::State::Streaming) return;
    if (now < c->changes.FollowUpDue()) return;
    if (latestPicture_ && latestPicture_->body == c->changes.Last()) {
        Piece piece = PieceFor(*c, latestPicture_);
        piece.pictureSerial = c->changes.LastSerial();
        c->queue.Add(std::move(piece));
    }
    c->changes.FollowedUp(now);
}

int CClients::WaitMilliseconds(Clock::time_point now) {
    Clock::time_point due = now + milliseconds(50);
    Guard guard(*this);
    for (const auto& c : connections_) due = std::min(due, c->changes.FollowUpDue());
    return static_cast<int>(std::max<int64_t>(
        0, std::chrono::ceil<milliseconds>(due - now).count()));
}

// A single-picture request that saw no new picture in time takes the last one, or a 503.
void CClients::FinishSnapshot(Connection* c, Clock::time_point now) {
    Guard guard(*this);
    if (c->answered || now < c->deadline) return;
    if (latestPicture_) {
        c->queue.Add(PieceFor(*c, latestPicture_));
    } else {
        c->queue.Add(Piece::Text(AnswerResponse(503, "text/plain; charset=utf-8",
                                                "No picture has been taken yet.\n")));
    }
    c->answered = true;
    c->state = Connection::State::Finishing;
}

// An answered connection: shut the write side once all is sent, then wait for the peer's end.
void CClients::FinishIfDone(Connection* c, Clock::time_point now) {
    if (c->state == Connection::State::Finishing) {
        {
            Guard guard(*this);
            if (c->hasCurrent || !c->queue.Empty()) return;
            c->state = Connection::State::Lingering;
        }
        c->EndWrites();
        c->deadline = now + kLinger;
    }
    if (c->state == Connection::State::Lingering && (!c->reading || now >= c->deadline)) {
        Close(c, "answered");
    }
}

void CClients::Close(Connection* c, const std::string& reason) {
    LogInfo("client %s (%s) closed: %s", c->peer.c_str(), RouteName(c->route), reason.c_str());
    poller_.Remove(c->socket);
    std::unique_ptr<Connection> closing;
    {
        Guard guard(*this);
        auto found = std::find_if(connections_.begin(), connections_.end(),
                                  [c](const std::unique_ptr<Connection>& p) { return p.get() == c; });
        if (found == connections_.end()) return;
        closing = std::move(*found);
        connections_.erase(found);
    }
    // `closing` shuts the socket down and closes it here, outside the lock.
}

// During Stop: every client whose piece is whole is closed, first admitted first; the rest
// when the grace time is over.
void CClients::CloseAllIfDue(const std::vector<Connection*>& all, Clock::time_point now) {
    bool closing = false, late = false;
    {
        Guard guard(*this);
        closing = closingAll_;
        late = now >= closeDeadline_;
    }
    if (!closing) return;
    for (Connection* c : all) {
        bool open = false, busy = false;
        {
            Guard guard(*this);
            open = std::any_of(connections_.begin(), connections_.end(),
                               [c](const std::unique_ptr<Connection>& p) { return p.get() == c; });
            busy = open && (c->hasCurrent || c->queue.ResponseFirst());  // `c` may be gone
        }
        if (open && (late || !busy)) Close(c, "the run stops");
    }
    Guard guard(*this);
    if (connections_.empty()) allClosed_.Set();
}

std::string CClients::StateDocumentNow() {
    RunState run;
    std::function<RunState()> source;
    {
        Guard guard(*this);
        source = runState_;
    }
    if (source) run = source();
    std::vector<ClientFigures> figures;
    uint64_t pictures = 0;
    {
        Guard guard(*this);
        pictures = picturesMade_;
        for (const auto& c : connections_) {
            if (c->state == Connection::State::Reading ||
                c->state == Connection::State::Handshaking) {
                continue;
            }
            if (c->route == Route::Answer || c->route == Route::Refused) continue;
            // A client that skips unchanged pictures is behind only by those it was to get.
            figures.push_back(c->Figures(SkipsUnchangedPictures(c->route) ? c->changes.LastSerial()
                                                                          : picturesMade_));
        }
    }
    return StateDocument(run, figures, pictures);
}
