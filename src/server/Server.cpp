#include "server/Server.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <climits>

CServer::CServer(int32_t port) {
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);

    listenSocket = OpenTcpSocket();
    if (listenSocket == INVALID_SOCKET) return;
    SetSocketOption(listenSocket, IPPROTO_TCP, TCP_NODELAY, 1);
    if (::bind(listenSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return;
    if (::listen(listenSocket, INT_MAX) != 0) return;
    listening = 1;
    Start(THREAD_PRIORITY_NORMAL);
}

CServer::~CServer() {
    if (listenSocket != INVALID_SOCKET) CloseSocket(listenSocket);
}

void CServer::Close() {
    // On Linux closing a listening socket leaves a thread blocked in accept asleep; a shutdown
    // wakes it, and every later accept fails at once. The descriptor itself is closed by the
    // destructor, after the accept thread has ended, so that thread never accepts on a number
    // the system has meanwhile given to another file.
    if (listenSocket != INVALID_SOCKET) ::shutdown(listenSocket, SHUT_RDWR);
}

void CServer::Broadcast(int32_t kind, const uint8_t* data, int32_t length) {
    clients.Broadcast(kind, data, length);
}

int32_t CServer::PictureViewers() {
    CMonitor::Guard guard(clients);
    return static_cast<int32_t>(clients.sockets.size());
}

void CServer::SetViewerListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(listenerLock_);
    viewerListener_ = std::move(listener);
}

int32_t CServer::Run() {
    while (!StopRequested(1000)) {
        SOCKET client = ::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client == INVALID_SOCKET) continue;
        clients.AddClient(client);
        // Every stream client wants pictures; one whose header failed only costs a look.
        std::lock_guard<std::mutex> lock(listenerLock_);
        if (viewerListener_) viewerListener_();
    }
    return 0;
}
