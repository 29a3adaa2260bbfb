#pragma once
// A capture loop with a listener of its own, built as a run builds them, for the engine's
// tests: the loop's thread starts when the listener listens (unless asked not to), and Stop
// ends it and then closes the listener, as a run's Stop does.
#include <gtest/gtest.h>

#include <memory>

#include "engine/CaptureLoop.h"
#include "engine/Listener.h"
#include "engine/LiveControls.h"
#include "engine/RunConfig.h"
#include "server/Server.h"

namespace engine_test {

class LoopRun {
  public:
    explicit LoopRun(const RunConfig& config, bool startThread = true)
        : live(config), server(OpenListener(config.port, config.listen)) {
        if (!listening()) return;
        engine = std::make_unique<CaptureLoop>(config, live, *server);
        if (startThread) started_ = engine->Start(THREAD_PRIORITY_NORMAL);
    }
    ~LoopRun() { Stop(); }
    LoopRun(const LoopRun&) = delete;
    LoopRun& operator=(const LoopRun&) = delete;

    bool listening() const { return server && server->listening(); }
    void Stop() {
        if (engine) {
            engine->RequestStop();
            if (started_) {
                EXPECT_EQ(engine->WaitForExit(30000), WAIT_OBJECT_0);
            }
        }
        server.reset();
        engine.reset();
    }

    LiveControls live;  // what the window's live controls write
    Listener server;
    std::unique_ptr<CaptureLoop> engine;  // null when the listener does not listen

  private:
    bool started_ = false;
};

}  // namespace engine_test
