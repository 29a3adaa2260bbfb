#include "server/Server.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/log/Log.h"
#include "platform/threads/ThreadName.h"

namespace {

// After a failed accept (say, no descriptor left) the loop waits at least this long, so that it
// never spins whatever the admission interval.
constexpr int32_t kAcceptRetryMilliseconds = 100;

}  // namespace

CServer::CServer(int32_t port) : CServer(port, ListenOptions{}) {}

CServer::CServer(int32_t port, const ListenOptions& options, WhepEndpoint whep)
    : clients_(options.token, LoadTls(options, &tlsError_), std::move(whep)),
      acceptInterval_(std::clamp<int32_t>(options.acceptInterval, 0, 1000)) {
    address_.sin_family = AF_INET;
    address_.sin_port = htons(static_cast<uint16_t>(port));
    address_.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!tlsError_.empty()) return;  // the owner says why
    if (!Bind(options)) {
        LogError("cannot listen on %s port %d: %s",
                 options.bindAddress.empty() ? "every address" : options.bindAddress.c_str(),
                 port, std::strerror(errno));
        return;
    }
    listening_ = true;
    spareDescriptor_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    LogInfo("listening on %s port %d%s%s",
            options.bindAddress.empty() ? "every IPv4 address" : options.bindAddress.c_str(),
            BoundPort(), options.token.empty() ? "" : "; requests need the token",
            options.tlsCertificate.empty() ? "" : "; served over HTTPS only");
    Start(THREAD_PRIORITY_NORMAL);
}

std::shared_ptr<const TlsContext> CServer::LoadTls(const ListenOptions& options,
                                                   std::string* error) {
    if (options.tlsCertificate.empty() && options.tlsKey.empty()) return nullptr;
    return TlsContext::Load(options.tlsCertificate, options.tlsKey, error);
}

bool CServer::Bind(const ListenOptions& options) {
    sockaddr_in6 address6{};
    const sockaddr* bound = reinterpret_cast<const sockaddr*>(&address_);
    socklen_t size = sizeof address_;
    int family = AF_INET;
    if (!options.bindAddress.empty() &&
        inet_pton(AF_INET, options.bindAddress.c_str(), &address_.sin_addr) != 1) {
        address6.sin6_family = AF_INET6;
        address6.sin6_port = address_.sin_port;
        if (inet_pton(AF_INET6, options.bindAddress.c_str(), &address6.sin6_addr) != 1) {
            errno = EINVAL;
            return false;
        }
        family = AF_INET6;
        bound = reinterpret_cast<const sockaddr*>(&address6);
        size = sizeof address6;
    }
    listenSocket_ =
        family == AF_INET ? OpenTcpSocket() : ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket_ == INVALID_SOCKET) return false;
    SetSocketOption(listenSocket_, IPPROTO_TCP, TCP_NODELAY, 1);
    // Connections of an earlier run wait out TIME_WAIT for a minute; they must not keep a new run
    // off its port. A port that another program listens on still refuses the bind.
    SetSocketOption(listenSocket_, SOL_SOCKET, SO_REUSEADDR, 1);
    if (family == AF_INET6) SetSocketOption(listenSocket_, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    if (::bind(listenSocket_, bound, size) != 0) return false;
    return ::listen(listenSocket_, INT_MAX) == 0;
}

CServer::~CServer() {
    if (listenSocket_ != INVALID_SOCKET) CloseSocket(listenSocket_);
    if (spareDescriptor_ >= 0) ::close(spareDescriptor_);
}

void CServer::Close() {
    // On Linux closing a listening socket leaves a thread blocked in accept asleep; a shutdown
    // wakes it, and every later accept fails at once. The descriptor itself is closed by the
    // destructor, after the accept thread has ended, so that thread never accepts on a number
    // the system has meanwhile given to another file.
    if (listenSocket_ != INVALID_SOCKET) ::shutdown(listenSocket_, SHUT_RDWR);
}

void CServer::Broadcast(int32_t kind, const uint8_t* data, int32_t length) {
    clients_.Broadcast(kind, data, length);
}

void CServer::BroadcastPicture(SharedBytes jpeg) {
    clients_.BroadcastPicture(std::move(jpeg));
}

void CServer::BroadcastSilence(int32_t samples) {
    clients_.BroadcastSilence(samples);
}

int32_t CServer::PictureViewers() {
    return clients_.PictureViewers();
}

void CServer::SetViewerListener(std::function<void()> listener) {
    clients_.SetViewerListener(std::move(listener));
}

void CServer::SetRunState(std::function<RunState()> runState) {
    clients_.SetRunState(std::move(runState));
}

std::vector<SOCKET> CServer::ClientSockets() {
    return clients_.Sockets();
}

void CServer::CloseAllClients() {
    clients_.RemoveAll();
}

int32_t CServer::BoundPort() const {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (listenSocket_ == INVALID_SOCKET ||
        ::getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return 0;
    }
    if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

// With no descriptor left a waiting connection would sit in the backlog for ever: the spare
// descriptor makes room to take it and close it, so the client learns at once.
bool CServer::RefuseOne() {
    if (spareDescriptor_ < 0) return false;
    ::close(spareDescriptor_);
    SOCKET client = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client != INVALID_SOCKET) {
        LogInfo("client %s refused: no file descriptor left", PeerAddress(client).c_str());
        ShutdownAndClose(client);
    }
    spareDescriptor_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return client != INVALID_SOCKET;
}

int32_t CServer::Run() {
    NameThisThread("dc-listener");
    int32_t pause = acceptInterval_;
    bool outOfDescriptors = false;  // said once per shortage, not at every retry
    while (!StopRequested(pause)) {
        SOCKET client = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client != INVALID_SOCKET) {
            clients_.AddConnection(client);
            pause = acceptInterval_;
            outOfDescriptors = false;
            continue;
        }
        if (errno == EMFILE || errno == ENFILE) {
            if (!outOfDescriptors) LogWarning("cannot admit clients: no file descriptor left");
            outOfDescriptors = true;
            // A refusal costs nothing to the admitted: the next waiting client is refused at once.
            if (RefuseOne()) {
                pause = 0;
                continue;
            }
        }
        pause = std::max(acceptInterval_, kAcceptRetryMilliseconds);
    }
    return 0;
}
