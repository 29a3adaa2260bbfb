#pragma once
#include <cstdint>
#include <vector>

#include "platform/net/Socket.h"
#include "server/Monitor.h"
#include "server/PartKind.h"

// The connected clients of a run and the multipart stream written to them. Its own lock: every
// operation holds it from start to end, blocking sends included, so parts never interleave on
// a connection and a client's first part is always whole. A client that takes no byte for
// kSendStallMilliseconds fails its send and is dropped, so no client holds the others for long.
class CClients : public CMonitor {
public:
    CClients() = default;
    // Closes every client, first admitted first.
    ~CClients() override;

    // Sends the response header and keeps the socket; closes it when the header fails.
    // Accept thread.
    void AddClient(SOCKET socket);
    // Sends one part to every client in order of admission, dropping each client whose send
    // fails. Producers' threads; returns when every client has been served.
    void Broadcast(int32_t kind, const uint8_t* data, int32_t length);
    // One part to one client: SOCKET_ERROR when a send failed, else the last send's result.
    int32_t SendPart(int32_t kind, SOCKET socket, const uint8_t* data, int32_t length);
    // Shuts down and closes every client, first admitted first.
    void RemoveAll();

    // The connections, in order of admission.
    std::vector<SOCKET> sockets;
    // Where part headers are formatted; used only under the lock.
    char partHeader[512] = {};
};

// The response header every client receives at admission.
extern const char kResponseHeader[];
