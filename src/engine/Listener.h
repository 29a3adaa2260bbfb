#pragma once
// The owner of a run's listener: closes it as its contract asks (stop its thread, shut the
// socket, close every client) and waits for its thread to end, however long that takes, before
// deleting it. Owner's thread.
#include <cstdint>
#include <memory>

#include "server/ListenOptions.h"
#include "server/WhepEndpoint.h"

class CServer;

struct ListenerCloser {
    void operator()(CServer* server) const;
};
using Listener = std::unique_ptr<CServer, ListenerCloser>;

// A listener on the port; look at its `listening` and `tlsError` for how it went. `whep`: who
// answers /whep (none: 404).
Listener OpenListener(int32_t port, const ListenOptions& options, WhepEndpoint whep = {});
