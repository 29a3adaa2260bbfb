#include "server/FanOut.h"

#include <sys/socket.h>

#include <algorithm>
#include <unordered_map>

#include "platform/log/Log.h"
#include "platform/threads/ThreadName.h"
#include "server/Framing.h"
#include "server/Route.h"
#include "server/Router.h"
#include "server/StateDocument.h"

namespace {

using std::chrono::milliseconds;

// How long a new connection may take to send its request. Most requests are there before the
// connection is accepted; a client that sends nothing meanwhile gets the original stream.
constexpr milliseconds kRequestWait{300};
// How long a TLS client may take over its handshake (counted from admission); one that sends
// nothing at all is closed then without a byte.
constexpr milliseconds kHandshakeWait{5000};
// How long an answered connection waits for the peer to close before it is closed.
constexpr milliseconds kLinger{1000};
// How long Stop lets pieces being sent finish.
constexpr milliseconds kCloseGrace{1500};
// Sound blocks that may wait in the inbox for the loop: two seconds, as in a client's queue.
constexpr size_t kInboxSoundBound = 10;

constexpr const char* kCannotKeepUp = "could not keep up: more than 2 s of sound waiting";

// Plain HTTP on the HTTPS port: the browser shows why nothing else comes.
std::string PlainHttpAnswer() {
    return AnswerResponse(400, "text/plain; charset=utf-8",
                          "This server speaks HTTPS only: open this address with https:// "
                          "instead of http://.\n");
}

// Streaming and counted among the viewers: its route takes pictures.
bool IsViewer(const Connection& c) {
    return c.state == Connection::State::Streaming && TraitsOf(c.route).takesPictures;
}

}  // namespace

FanOut::FanOut(std::string token, std::shared_ptr<const TlsContext> tls)
    : token_(std::move(token)), tls_(std::move(tls)), inbox_(kInboxSoundBound) {
    loop_ = std::thread([this] { Loop(); });
}

FanOut::~FanOut() {
    RemoveAll();
    inbox_.Stop();
    poller_.Wake();
    loop_.join();
    connections_.clear();  // whatever the loop left: closes the sockets
}

void FanOut::AddClient(SOCKET socket) {
    auto c = std::make_unique<Connection>(socket, PeerAddress(socket), Clock::now());
    // Routed here, before the loop owns it: it streams from the loop's first round on.
    const Routing routing = OriginalStreamRouting("admitted without reading a request");
    c->StartRoute(routing, Clock::now());
    LogInfo("client %s: %s", c->peer.c_str(), routing.summary.c_str());
    if (auto refused = inbox_.PostArrival(std::move(c), true)) {
        LogInfo("client %s closed: not admitted while the run stops", refused->peer.c_str());
        return;  // the connection's destructor closes it
    }
    poller_.Wake();
}

void FanOut::AddConnection(SOCKET socket) {
    std::unique_ptr<TlsSession> session;
    SSL* made = tls_ ? tls_->NewSession(socket) : nullptr;
    if (made != nullptr) session = std::make_unique<TlsSession>(made, socket);
    auto c =
        std::make_unique<Connection>(socket, PeerAddress(socket), Clock::now(), std::move(session));
    if (tls_ && !c->tls) {
        LogWarning("client %s closed: no TLS session to give it", c->peer.c_str());
        return;  // the connection's destructor closes it
    }
    c->deadline = c->admitted + (c->tls ? kHandshakeWait : kRequestWait);
    if (auto refused = inbox_.PostArrival(std::move(c), false)) {
        LogInfo("client %s closed: not admitted while the run stops", refused->peer.c_str());
        return;
    }
    poller_.Wake();
}

void FanOut::Broadcast(int32_t kind, const uint8_t* data, int32_t length) {
    auto part = std::make_shared<const Part>(kind, data, length);
    const bool posted =
        part->IsPicture() ? inbox_.PostPicture(std::move(part)) : inbox_.PostSound({part, false});
    if (posted) poller_.Wake();
}

void FanOut::BroadcastPicture(SharedBytes jpeg) {
    if (!jpeg) return;
    SharedPart part = inbox_.LastPictureOf(jpeg);
    // A new part's headers are made outside the inbox's lock.
    if (!part) part = std::make_shared<const Part>(Image, std::move(jpeg));
    if (inbox_.PostPicture(std::move(part))) poller_.Wake();
}

void FanOut::BroadcastSilence(int32_t samples) {
    if (samples <= 0) return;
    const std::vector<uint8_t> silence(static_cast<size_t>(samples), 0xFF);  // mu-law zero
    auto part = std::make_shared<const Part>(Audio, silence.data(), samples);
    if (inbox_.PostSound({std::move(part), true})) poller_.Wake();
}

void FanOut::RemoveAll() {
    allClosed_.Reset();
    if (!inbox_.BeginClosing(Clock::now() + kCloseGrace)) return;
    poller_.Wake();
    allClosed_.Wait(static_cast<int>(kCloseGrace.count()) + 1000);
    inbox_.EndClosing();
}

std::vector<SOCKET> FanOut::Sockets() { return inbox_.Sockets(); }

int32_t FanOut::PictureViewers() { return inbox_.PictureViewers(); }

void FanOut::SetViewerListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(listenerLock_);
    viewerListener_ = std::move(listener);
}

void FanOut::SetRunState(std::function<RunState()> runState) {
    inbox_.SetRunState(std::move(runState));
}

uint64_t FanOut::PicturesSent() { return inbox_.PicturesMade(); }

// ---- the loop thread ----

void FanOut::Loop() {
    NameThisThread("dc-clients");
    for (;;) {
        // Deadlines (request waits, stalls, linger) are checked a few times a second; with no
        // client at all the loop sleeps until one comes or a part is posted.
        const std::vector<Poller::Event> events = poller_.Wait(
            connections_.empty() ? -1 : WaitMilliseconds(Clock::now()));
        FanOutInbox::Mail mail = inbox_.Take();
        if (mail.stopping) return;
        Deliver(mail, Clock::now());
        HandleEvents(events);
        const Clock::time_point now = Clock::now();
        std::vector<Connection*> all;
        all.reserve(connections_.size());
        for (const auto& c : connections_) all.push_back(c.get());
        for (Connection* c : all) Service(c, now);  // may close `c`
        if (closing_) CloseAllIfDue(now);
        PublishIfChanged();
    }
}

// New connections first, then the parts in the order they were made: a newcomer's stream
// begins with the newest picture when one waits.
void FanOut::Deliver(FanOutInbox::Mail& mail, Clock::time_point now) {
    if (mail.closing && !closing_) closeDeadline_ = mail.closeDeadline;
    closing_ = mail.closing;
    // Posted before any RemoveAll began: even while closing, they get their response header.
    for (auto& c : mail.arrivals) Admit(std::move(c));
    if (mail.soundsDropped > 0) {
        LogWarning("the fan-out fell behind: %zu sound blocks dropped", mail.soundsDropped);
    }
    for (size_t i = 0; i <= mail.sounds.size(); ++i) {
        if (i == mail.soundsBeforePicture && mail.picture) {
            latestPicture_ = mail.picture;
            latestSerial_ = mail.pictureSerial;
            Offer(mail.picture, mail.pictureSerial, now);
        }
        if (i == mail.sounds.size()) break;
        const FanOutInbox::Sound& sound = mail.sounds[i];
        if (sound.silence) {
            OfferSilence(sound.part);
        } else {
            Offer(sound.part, 0, now);
        }
    }
}

void FanOut::Admit(std::unique_ptr<Connection> c) {
    changed_ = true;
    if (SetNonBlocking(c->socket) != 0 || !poller_.Add(c->socket, true, false)) {
        LogInfo("client %s closed: not admitted while the run stops", c->peer.c_str());
        return;  // the connection's destructor closes it
    }
    connections_.push_back(std::move(c));
}

void FanOut::Offer(const SharedPart& part, uint64_t serial, Clock::time_point now) {
    for (const auto& c : connections_) {
        if (c->state != Connection::State::Streaming || !c->dropReason.empty()) continue;
        Piece piece = FramePart(c->route, part, c->headOnly);
        if (piece.Size() == 0) continue;  // not a part of this client's stream
        const RouteTraits& traits = TraitsOf(c->route);
        const auto after = traits.followsChange ? UnchangedPictureFilter::AfterChange::OneMore
                                                : UnchangedPictureFilter::AfterChange::Nothing;
        if (part->IsPicture() && traits.skipsUnchanged &&
            !c->changes.Admits(part->body, serial, now, after)) {
            continue;
        }
        piece.pictureSerial = serial;
        if (c->route == Route::Snapshot) {
            c->answered = true;
            c->state = Connection::State::Finishing;
            changed_ = true;
        }
        if (c->queue.Add(std::move(piece)) == ClientQueue::Added::Overflow) {
            c->dropReason = kCannotKeepUp;
        }
    }
}

void FanOut::OfferSilence(const SharedPart& part) {
    for (const auto& c : connections_) {
        if (!TraitsOf(c->route).carriesPcm || c->state != Connection::State::Streaming) continue;
        if (c->queue.Add(FramePart(c->route, part, c->headOnly)) ==
            ClientQueue::Added::Overflow) {
            c->dropReason = kCannotKeepUp;
        }
    }
}

void FanOut::HandleEvents(const std::vector<Poller::Event>& events) {
    if (events.empty()) return;
    std::unordered_map<int, Connection*> byFd;
    for (const auto& c : connections_) byFd[c->socket] = c.get();
    for (const Poller::Event& event : events) {
        auto found = byFd.find(event.fd);
        if (found == byFd.end()) continue;
        Connection* c = found->second;
        if (event.writable) WatchWrite(c, false);
        if (event.readable) Receive(c);
    }
}

void FanOut::Receive(Connection* c) {
    if (c->reading && !c->ReadInput()) {
        // The peer ended its side; it may still read, as clients of the original did.
        c->reading = false;
        poller_.Modify(c->socket, false, c->wantWrite);
    }
}

void FanOut::WatchWrite(Connection* c, bool write) {
    if (c->wantWrite == write) return;
    c->wantWrite = write;
    poller_.Modify(c->socket, c->reading, write);
}

void FanOut::Service(Connection* c, Clock::time_point now) {
    if (!c->dropReason.empty()) return Close(c, c->dropReason);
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
bool FanOut::ServiceHandshake(Connection* c, Clock::time_point now) {
    switch (c->tls->Advance()) {
        case TlsSession::Handshake::Pending:
            if (now >= c->deadline) break;
            WatchWrite(c, c->tls->WantsWrite());
            return true;
        case TlsSession::Handshake::Done:
            WatchWrite(c, false);
            c->state = Connection::State::Reading;
            c->deadline = now + kRequestWait;
            return true;
        case TlsSession::Handshake::Plain:
            c->tls.reset();
            c->StartRoute({Route::Answer, PlainHttpAnswer(), false, ""}, now);
            LogInfo("client %s: plain HTTP on the HTTPS port -> 400", c->peer.c_str());
            return true;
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

void FanOut::ServiceRequest(Connection* c, Clock::time_point now) {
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

void FanOut::RouteConnection(Connection* c, const HttpRequest* request, const char* why) {
    RouteContext context;
    context.token = &token_;
    context.runState = inbox_.RunStateSource();
    context.stateDocument = [this] { return StateDocumentNow(); };
    Routing routing = RouteRequest(request, context);
    if (why != nullptr && routing.route == Route::Stream) routing.summary = why;
    c->StartRoute(routing, Clock::now());
    changed_ = true;
    c->request.clear();
    c->request.shrink_to_fit();
    LogInfo("client %s: %s -> %s", c->peer.c_str(), routing.summary.c_str(),
            RouteName(routing.route));
    if (TraitsOf(routing.route).takesPictures && !routing.headOnly) {
        // Published first, so that the engine, woken, finds the viewer.
        PublishIfChanged();
        std::lock_guard<std::mutex> lock(listenerLock_);
        if (viewerListener_) viewerListener_();
    }
}

// Sends what the socket takes; false when the connection failed.
bool FanOut::Flush(Connection* c, Clock::time_point now) {
    for (;;) {
        if (!c->hasCurrent) {
            // Once the run stops no new part starts; a response already admitted still goes.
            if (closing_ && !c->queue.ResponseFirst()) return true;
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
void FanOut::FollowUpIfDue(Connection* c, Clock::time_point now) {
    if (!TraitsOf(c->route).followsChange || c->state != Connection::State::Streaming) return;
    if (now < c->changes.FollowUpDue()) return;
    if (latestPicture_ && latestPicture_->body == c->changes.Last()) {
        Piece piece = FramePart(c->route, latestPicture_, c->headOnly);
        piece.pictureSerial = c->changes.LastSerial();
        c->queue.Add(std::move(piece));
    }
    c->changes.FollowedUp(now);
}

int FanOut::WaitMilliseconds(Clock::time_point now) const {
    Clock::time_point due = now + milliseconds(50);
    for (const auto& c : connections_) due = std::min(due, c->changes.FollowUpDue());
    return static_cast<int>(
        std::max<int64_t>(0, std::chrono::ceil<milliseconds>(due - now).count()));
}

// A single-picture request that saw no new picture in time takes the last one, or a 503.
void FanOut::FinishSnapshot(Connection* c, Clock::time_point now) {
    if (c->answered || now < c->deadline) return;
    if (latestPicture_) {
        c->queue.Add(FramePart(c->route, latestPicture_, c->headOnly));
    } else {
        c->queue.Add(Piece::Text(AnswerResponse(503, "text/plain; charset=utf-8",
                                                "No picture has been taken yet.\n")));
    }
    c->answered = true;
    c->state = Connection::State::Finishing;
    changed_ = true;
}

// An answered connection: shut the write side once all is sent, then wait for the peer's end.
void FanOut::FinishIfDone(Connection* c, Clock::time_point now) {
    if (c->state == Connection::State::Finishing) {
        if (c->hasCurrent || !c->queue.Empty()) return;
        c->state = Connection::State::Lingering;
        c->EndWrites();
        c->deadline = now + kLinger;
    }
    if (c->state == Connection::State::Lingering && (!c->reading || now >= c->deadline)) {
        Close(c, "answered");
    }
}

void FanOut::Close(Connection* c, const std::string& reason) {
    LogInfo("client %s (%s) closed: %s", c->peer.c_str(), RouteName(c->route), reason.c_str());
    poller_.Remove(c->socket);
    auto found = std::find_if(connections_.begin(), connections_.end(),
                              [c](const std::unique_ptr<Connection>& p) { return p.get() == c; });
    if (found == connections_.end()) return;
    std::unique_ptr<Connection> closing = std::move(*found);
    connections_.erase(found);
    changed_ = true;
    // `closing` shuts the socket down and closes it here.
}

// During Stop: every client whose piece is whole is closed, first admitted first; the rest
// when the grace time is over.
void FanOut::CloseAllIfDue(Clock::time_point now) {
    const bool late = now >= closeDeadline_;
    std::vector<Connection*> idle;
    for (const auto& c : connections_) {
        const bool busy = c->hasCurrent || c->queue.ResponseFirst();
        if (late || !busy) idle.push_back(c.get());
    }
    for (Connection* c : idle) Close(c, "the run stops");
    if (connections_.empty()) {
        PublishIfChanged();
        allClosed_.Set();
    }
}

void FanOut::PublishIfChanged() {
    if (!changed_) return;
    changed_ = false;
    std::vector<SOCKET> sockets;
    int32_t viewers = 0;
    for (const auto& c : connections_) {
        if (c->state != Connection::State::Streaming) continue;
        if (c->dropReason.empty()) sockets.push_back(c->socket);
        if (IsViewer(*c)) ++viewers;
    }
    inbox_.Publish(std::move(sockets), viewers, connections_.size());
}

std::string FanOut::StateDocumentNow() {
    const std::function<RunState()> source = inbox_.RunStateSource();
    const RunState run = source ? source() : RunState{};
    std::vector<ClientFigures> figures;
    for (const auto& c : connections_) {
        if (c->state == Connection::State::Reading ||
            c->state == Connection::State::Handshaking) {
            continue;
        }
        const RouteTraits& traits = TraitsOf(c->route);
        if (!traits.listedInState) continue;
        // A client that skips unchanged pictures is behind only by those it was to get.
        figures.push_back(
            c->Figures(traits.skipsUnchanged ? c->changes.LastSerial() : latestSerial_));
    }
    return StateDocument(run, figures, inbox_.PicturesMade());
}
