#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/Socket.h"
#include "platform/threads/Thread.h"
#include "server/FanOut.h"
#include "server/ListenOptions.h"
#include "server/RunState.h"
#include "server/WhepEndpoint.h"

// A run's TCP listener: the listening socket (every local IPv4 address, or the one address
// asked for), its TLS setup when HTTPS is asked for, the thread that admits one connection per
// admission interval (a second unless set otherwise), and the set of connected clients.
class CServer : public CThread {
public:
    // Loads the TLS files when asked for, binds and listens on the port; on success sets
    // `listening()` and starts the accept thread; a TLS failure says why in `tlsError()`. Runs on
    // the owner's thread.
    explicit CServer(int32_t port);
    // `whep`: the WebRTC sessions /whep offers go to (none: /whep answers 404) and the ICE
    // servers its answers name.
    CServer(int32_t port, const ListenOptions& options, WhepEndpoint whep = {});
    // Closes the listening socket and every client, then the thread base. The owner has
    // called RequestStop, Close and WaitForExit before.
    ~CServer() override;

    // Shuts the listening socket down, waking a thread blocked in accept; no connection is
    // accepted after it. Owner's thread.
    void Close();
    // Queues one part for every client; any thread; returns at once. The data stays the caller's.
    void Broadcast(int32_t kind, const uint8_t* data, int32_t length);
    // Queues a picture without copying it: the bytes are shared, and the same bytes as the
    // last picture's go out as that part again (to the original stream; /video and /live
    // skip an unchanged picture but one a second). Any thread.
    void BroadcastPicture(SharedBytes jpeg);
    // Silence for the sound-only clients while the microphone is muted. Audio thread.
    void BroadcastSilence(int32_t samples);
    // Clients that receive pictures now (picture streams and waiting single-picture requests).
    // Any thread.
    int32_t PictureViewers();
    // Called on a server thread, never under a lock the caller could hold, whenever a client
    // that wants pictures arrives. Set by the engine before its thread starts; an empty
    // function clears it.
    void SetViewerListener(std::function<void()> listener);
    // What the state document and the sound route tell about the run. Any thread; clients
    // routed before it see no run.
    void SetRunState(std::function<RunState()> runState);
    // The port the socket is bound to (the system's pick when asked for port 0), or 0.
    int32_t BoundPort() const;
    // The sockets of the streaming clients, in order of admission. Any thread.
    std::vector<SOCKET> ClientSockets();
    // Closes every client, as Stop does, and goes on listening. Owner's thread.
    void CloseAllClients();
    // Bound and listening. Any thread, once constructed.
    bool listening() const { return listening_; }
    // Which TLS file could not be used and why; empty when none failed.
    const std::string& tlsError() const { return tlsError_; }


protected:
    // The accept loop: pause an interval, accept one connection, admit it; until stopped.
    int32_t Run() override;

private:
    // The TLS setup `options` ask for, or null (none asked, or `tlsError()` says why not).
    static std::shared_ptr<const TlsContext> LoadTls(const ListenOptions& options,
                                                     std::string* error);
    bool Bind(const ListenOptions& options);
    // Takes one waiting connection with the spare descriptor and closes it; false when none.
    bool RefuseOne();

    bool listening_ = false;
    std::string tlsError_;
    SOCKET listenSocket_ = INVALID_SOCKET;
    sockaddr_in address_{};
    FanOut clients_;
    int32_t acceptInterval_ = 1000;
    int spareDescriptor_ = -1;  // given up to refuse a client when no descriptor is left
};
