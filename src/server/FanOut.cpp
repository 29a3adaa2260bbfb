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
#include "server/WhepRoutes.h"

namespace {

// How long Stop lets pieces being sent finish.
constexpr std::chrono::milliseconds kCloseGrace{1500};
// Sound blocks that may wait in the inbox for the loop: two seconds, as in a client's queue.
constexpr size_t kInboxSoundBound = 10;

// Plain HTTP on the HTTPS port: the browser shows why nothing else comes.
std::string PlainHttpAnswer() {
    return AnswerResponse(400, "text/plain; charset=utf-8",
                          "This server speaks HTTPS only: open this address with https:// "
                          "instead of http://.\n");
}

// Streaming and counted among the viewers: its route takes pictures.
bool IsViewer(const Connection& c) {
    return c.streaming() && TraitsOf(c.route()).takesPictures;
}

}  // namespace

FanOut::FanOut(std::string token, std::shared_ptr<const TlsContext> tls, WhepEndpoint whep)
    : token_(std::move(token)),
      tls_(std::move(tls)),
      sessions_(std::move(whep.sessions)),
      iceLinks_(IceLinkHeaders(whep.iceServers)),
      inbox_(kInboxSoundBound) {
    replyPost_->owner = this;
    loop_ = std::thread([this] { Loop(); });
}

FanOut::~FanOut() {
    {
        std::lock_guard<std::mutex> lock(replyPost_->lock);
        replyPost_->owner = nullptr;  // answers still to come are dropped (their sessions end)
    }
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
    LogInfo("client %s: %s", c->peer().c_str(), routing.summary.c_str());
    if (auto refused = inbox_.PostArrival(std::move(c), true)) {
        LogInfo("client %s closed: not admitted while the run stops", refused->peer().c_str());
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
    if (tls_ && c->state() != Connection::State::Handshaking) {
        LogWarning("client %s closed: no TLS session to give it", c->peer().c_str());
        return;  // the connection's destructor closes it
    }
    if (auto refused = inbox_.PostArrival(std::move(c), false)) {
        LogInfo("client %s closed: not admitted while the run stops", refused->peer().c_str());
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

std::vector<SOCKET> FanOut::Sockets() {
    return inbox_.Sockets();
}

int32_t FanOut::PictureViewers() {
    return inbox_.PictureViewers();
}

void FanOut::SetViewerListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(listenerLock_);
    viewerListener_ = std::move(listener);
}

void FanOut::SetRunState(std::function<RunState()> runState) {
    inbox_.SetRunState(std::move(runState));
}

uint64_t FanOut::PicturesSent() {
    return inbox_.PicturesMade();
}

// ---- the loop thread ----

void FanOut::Loop() {
    NameThisThread("dc-clients");
    for (;;) {
        // Deadlines (request waits, stalls, linger) are checked a few times a second; with no
        // client at all the loop sleeps until one comes or a part is posted.
        const std::vector<Poller::Event> events =
            poller_.Wait(connections_.empty() ? -1 : WaitMilliseconds(Clock::now()));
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
    for (auto& reply : mail.replies) DeliverReply(reply);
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
    if (SetNonBlocking(c->socket()) != 0 || !poller_.Add(c->socket(), true, false)) {
        LogInfo("client %s closed: not admitted while the run stops", c->peer().c_str());
        return;  // the connection's destructor closes it
    }
    connections_.push_back(std::move(c));
}

void FanOut::Offer(const SharedPart& part, uint64_t serial, Clock::time_point now) {
    for (const auto& c : connections_) {
        if (c->Offer(part, serial, now)) changed_ = true;  // a snapshot is answered
    }
}

void FanOut::OfferSilence(const SharedPart& part) {
    for (const auto& c : connections_) c->OfferSilence(part);
}

void FanOut::HandleEvents(const std::vector<Poller::Event>& events) {
    if (events.empty()) return;
    std::unordered_map<int, Connection*> bySocket;
    for (const auto& c : connections_) bySocket[c->socket()] = c.get();
    for (const Poller::Event& event : events) {
        auto found = bySocket.find(event.fd);
        if (found == bySocket.end()) continue;
        Connection* c = found->second;
        if (event.writable) WatchWrite(c, false);
        if (event.readable) Receive(c);
    }
}

void FanOut::Receive(Connection* c) {
    if (c->Receive()) poller_.Modify(c->socket(), false, c->watchingWrite());
}

void FanOut::WatchWrite(Connection* c, bool write) {
    if (c->WatchWrite(write)) poller_.Modify(c->socket(), c->reading(), write);
}

void FanOut::Service(Connection* c, Clock::time_point now) {
    if (!c->dropReason().empty()) return Close(c, c->dropReason());
    if (c->state() == Connection::State::Handshaking) {
        if (!ServiceHandshake(c, now)) return;  // closed: `c` is gone
        if (c->state() == Connection::State::Handshaking) return;
    }
    if (c->HasBufferedInput()) Receive(c);
    if (c->state() == Connection::State::Reading) ServiceRequest(c, now);
    if (c->state() == Connection::State::Reading) return;
    if (c->route() == Route::Refused) {
        return Close(c, "refused: no request while a token is required");
    }
    if (c->ReplyWaitOver(now)) {
        LogWarning("client %s: no WebRTC answer within 10 s -> 503", c->peer().c_str());
        c->Reply(WhepTimeoutResponse());
    }
    c->FollowUpIfDue(latestPicture_, now);
    switch (c->Flush(now, closing_)) {
        case Connection::Sent::Done:
            break;
        case Connection::Sent::Blocked:
            WatchWrite(c, c->WaitsForRoom());
            break;
        case Connection::Sent::Failed:
            return Close(c, "send failed: the peer is gone");
    }
    // Whatever waits in the queue is taken as soon as the piece being sent is whole.
    if (c->Stalled(now)) return Close(c, "took no byte for 1 s");
    if (c->AnswerSnapshotIfDue(latestPicture_, now)) changed_ = true;
    if (c->Done(now)) Close(c, "answered");
}

// False when the connection was closed (and `c` freed).
bool FanOut::ServiceHandshake(Connection* c, Clock::time_point now) {
    switch (c->AdvanceHandshake(now, PlainHttpAnswer())) {
        case Connection::Handshake::Pending:
            WatchWrite(c, c->WaitsForRoom());
            return true;
        case Connection::Handshake::Done:
            WatchWrite(c, false);
            return true;
        case Connection::Handshake::Plain:
            LogInfo("client %s: plain HTTP on the HTTPS port -> 400", c->peer().c_str());
            return true;
        case Connection::Handshake::Closed:
            Close(c, "gone before the TLS handshake was done");
            return false;
        case Connection::Handshake::Failed:
            Close(c, "TLS handshake failed: " + c->tlsError());
            return false;
        case Connection::Handshake::TooSlow:
            break;
    }
    Close(c, "no TLS handshake within 5 s");
    return false;
}

void FanOut::ServiceRequest(Connection* c, Clock::time_point now) {
    HttpRequest request;
    switch (c->ParseRequest(&request)) {
        case RequestParse::Complete:
            return RouteConnection(c, &request, nullptr);
        case RequestParse::Invalid:
            return RouteConnection(c, nullptr, "not an HTTP request");
        case RequestParse::Incomplete:
            if (c->RequestWaitOver(now)) {
                RouteConnection(c, nullptr,
                                c->RequestEmpty() ? "no request" : "incomplete request");
            }
            return;
    }
}

void FanOut::RouteConnection(Connection* c, const HttpRequest* request, const char* why) {
    RouteContext context;
    context.token = &token_;
    context.runState = inbox_.RunStateSource();
    context.stateDocument = [this] { return StateDocumentNow(); };
    context.webrtc = sessions_ != nullptr;
    context.iceLinks = iceLinks_;
    if (sessions_) {
        context.endWebRtcSession = [this](const std::string& id) { return sessions_->End(id); };
    }
    Routing routing = RouteRequest(request, context);
    if (why != nullptr && routing.route == Route::Stream) routing.summary = why;
    c->StartRoute(routing, Clock::now());
    changed_ = true;
    LogInfo("client %s: %s -> %s", c->peer().c_str(), routing.summary.c_str(),
            RouteName(routing.route));
    if (routing.route == Route::WhepOffer) return SendOffer(c, std::move(routing.offer));
    if (TraitsOf(routing.route).takesPictures && !routing.headOnly) {
        // Published first, so that the engine, woken, finds the viewer.
        PublishIfChanged();
        std::lock_guard<std::mutex> lock(listenerLock_);
        if (viewerListener_) viewerListener_();
    }
}

// The offer goes to the sessions; their answer, from whatever thread, comes back by the inbox.
void FanOut::SendOffer(Connection* c, std::string offer) {
    const uint64_t ticket = ++lastTicket_;
    waiting_[ticket] = c;
    std::shared_ptr<ReplyPost> post = replyPost_;
    // Weak: the reply waits inside the sessions' own queue, which must not keep them alive.
    std::weak_ptr<WebRtcSessions> sessions = sessions_;
    sessions_->Answer(std::move(offer), [post, sessions, ticket](Expected<WebRtcAnswer> answer) {
        std::string unwanted;  // a session nobody will learn of
        {
            std::lock_guard<std::mutex> lock(post->lock);
            FanOut* owner = post->owner;
            const std::string session = answer ? answer->session : "";
            if (owner != nullptr && owner->inbox_.PostReply({ticket, std::move(answer)})) {
                owner->poller_.Wake();
            } else {
                unwanted = session;
            }
        }
        // Outside the lock: ending a session may answer another offer.
        if (unwanted.empty()) return;
        if (const std::shared_ptr<WebRtcSessions> owner = sessions.lock()) owner->End(unwanted);
    });
}

void FanOut::DeliverReply(FanOutInbox::Reply& reply) {
    const auto found = waiting_.find(reply.ticket);
    if (found == waiting_.end()) {
        // The viewer is gone (or timed out): nobody will ever connect to this session.
        if (reply.answer) sessions_->End(reply.answer->session);
        return;
    }
    Connection* c = found->second;
    waiting_.erase(found);
    if (reply.answer) {
        LogInfo("client %s: WebRTC session %s answered -> 201", c->peer().c_str(),
                reply.answer->session.c_str());
    } else {
        LogInfo("client %s: WebRTC offer not answered: cannot %s: %s", c->peer().c_str(),
                reply.answer.error().step.c_str(), reply.answer.error().reason.c_str());
    }
    c->Reply(WhepAnswerResponse(reply.answer, iceLinks_));
}

int FanOut::WaitMilliseconds(Clock::time_point now) const {
    Clock::time_point due = now + std::chrono::milliseconds(50);
    for (const auto& c : connections_) due = std::min(due, c->FollowUpDue());
    return static_cast<int>(
        std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
}

void FanOut::Close(Connection* c, const std::string& reason) {
    LogInfo("client %s (%s) closed: %s", c->peer().c_str(), RouteName(c->route()), reason.c_str());
    poller_.Remove(c->socket());
    auto found = std::find_if(connections_.begin(), connections_.end(),
                              [c](const std::unique_ptr<Connection>& p) { return p.get() == c; });
    if (found == connections_.end()) return;
    std::unique_ptr<Connection> closing = std::move(*found);
    connections_.erase(found);
    std::erase_if(waiting_, [c](const auto& entry) { return entry.second == c; });
    changed_ = true;
    // `closing` shuts the socket down and closes it here.
}

// During Stop: every client whose piece is whole is closed, first admitted first; the rest
// when the grace time is over.
void FanOut::CloseAllIfDue(Clock::time_point now) {
    const bool late = now >= closeDeadline_;
    std::vector<Connection*> idle;
    for (const auto& c : connections_) {
        if (late || !c->busy()) idle.push_back(c.get());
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
        if (!c->streaming()) continue;
        if (c->dropReason().empty()) sockets.push_back(c->socket());
        if (IsViewer(*c)) ++viewers;
    }
    inbox_.Publish(std::move(sockets), viewers, connections_.size());
}

std::string FanOut::StateDocumentNow() {
    const std::function<RunState()> source = inbox_.RunStateSource();
    const RunState run = source ? source() : RunState{};
    std::vector<ClientFigures> figures;
    for (const auto& c : connections_) {
        if (c->state() == Connection::State::Reading ||
            c->state() == Connection::State::Handshaking) {
            continue;
        }
        if (TraitsOf(c->route()).listedInState) figures.push_back(c->Figures(latestSerial_));
    }
    return StateDocument(run, figures, inbox_.PicturesMade());
}
