#include "engine/Listener.h"

#include "platform/log/Log.h"
#include "server/Server.h"

void ListenerCloser::operator()(CServer* server) const {
    if (server == nullptr) return;
    server->SetViewerListener({});
    server->RequestStop();
    server->Close();
    while (server->WaitForExit(30000) == WAIT_TIMEOUT)
        LogWarning("the listener's thread has not ended after 30 s; waiting on");
    delete server;
}

Listener OpenListener(int32_t port, const ListenOptions& options, WhepEndpoint whep) {
    return Listener(new CServer(port, options, std::move(whep)));
}
