#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/net/Socket.h"
#include "server/Clients.h"
#include "server/Thread.h"

// A run's TCP listener: the listening socket on every local IPv4 address, the thread that
// admits at most one connection a second, and the set of connected clients.
class CServer : public CThread {
public:
    // Binds and listens on the port; on success sets `listening` and starts the accept thread.
    // Runs on the owner's thread.
    explicit CServer(int32_t port);
    // Closes the listening socket and every client, then the thread base. The owner has
    // called RequestStop, Close and WaitForExit before.
    ~CServer() override;

    // Shuts the listening socket down, waking a thread blocked in accept; no connection is
    // accepted after it. Owner's thread.
    void Close();
    // Sends one part to every client; any thread; returns when every client has been served.
    // The data stays the caller's.
    void Broadcast(int32_t kind, const uint8_t* data, int32_t length);

    // Clients that receive pictures now (picture streams and waiting single-picture requests).
    // Any thread.
    int32_t PictureViewers();
    // Called on the accept thread whenever a client that wants pictures arrives, under no lock
    // the caller could hold; the engine uses it to wake its loop. Set once by the engine before
    // its thread starts; an empty function clears it, and once SetViewerListener returns the
    // old listener is not running and will not run again.
    void SetViewerListener(std::function<void()> listener);

    CClients clients;
    SOCKET listenSocket = INVALID_SOCKET;
    sockaddr_in address{};
    int32_t listening = 0;

protected:
    // The accept loop: pause a second, accept one connection, admit it; until stopped.
    int32_t Run() override;

private:
    std::mutex listenerLock_;  // held while the listener runs, so that clearing it waits
    std::function<void()> viewerListener_;
};
