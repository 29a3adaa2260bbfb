#include "server/Clients.h"

#include <cstdio>
#include <cstring>

const char kResponseHeader[] =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: multipart/x-mixed-replace; boundary=--myboundary\r\n"
    "\r\n";

namespace {
const char kImagePartHeader[] =
    "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: %u\r\n\r\n";
const char kAudioPartHeader[] =
    "--myboundary\r\nContent-Type: audio/basic\r\nContent-Length: %u\r\n\r\n";
}  // namespace

CClients::~CClients() { RemoveAll(); }

void CClients::AddClient(SOCKET socket) {
    Guard guard(*this);
    // Bounded sends: a client that stops reading is dropped instead of stalling every producer.
    SetSendTimeout(socket, kSendStallMilliseconds);
    if (SendAll(socket, kResponseHeader, sizeof kResponseHeader - 1) == SOCKET_ERROR) {
        ShutdownAndClose(socket);
        return;
    }
    sockets.push_back(socket);
}

void CClients::Broadcast(int32_t kind, const uint8_t* data, int32_t length) {
    Guard guard(*this);
    for (size_t i = 0; i < sockets.size();) {
        if (SendPart(kind, sockets[i], data, length) == SOCKET_ERROR) {
            ShutdownAndClose(sockets[i]);
            sockets.erase(sockets.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

int32_t CClients::SendPart(int32_t kind, SOCKET socket, const uint8_t* data, int32_t length) {
    const char* format = kind == Image ? kImagePartHeader : kAudioPartHeader;
    std::snprintf(partHeader, sizeof partHeader, format, static_cast<unsigned>(length));
    if (SendAll(socket, partHeader, std::strlen(partHeader)) == SOCKET_ERROR) return SOCKET_ERROR;
    if (length > 0 && SendAll(socket, data, static_cast<size_t>(length)) == SOCKET_ERROR)
        return SOCKET_ERROR;
    return SendAll(socket, "\r\n", 2);
}

void CClients::RemoveAll() {
    Guard guard(*this);
    while (!sockets.empty()) {
        SOCKET first = sockets.front();
        sockets.erase(sockets.begin());
        ShutdownAndClose(first);
    }
}
