#pragma once
// What a run tells its listener about itself, for the state document and the routes that
// depend on the run's devices. Filled by the engine on request, from any server thread.
#include <cstdint>
#include <optional>
#include <string>

struct RunState {
    bool running = false;
    int32_t port = 0;
    int32_t screenWidth = 0, screenHeight = 0;
    int32_t pictureWidth = 0, pictureHeight = 0;
    int32_t rate = 0;
    int32_t quality = 0;
    int32_t zoomPercent = 100;
    std::optional<std::string> microphone;  // UTF-8 names, or none
    std::optional<std::string> camera;
    bool muted = false;
    bool aec = false;
    std::string screenSource;  // "X11" or "Wayland"; empty without a screen
    // What the capture loop did: pictures made, screen rows copied, rows of MCUs encoded.
    int64_t pictures = 0, copiedRows = 0, encodedRows = 0;
};

// The clients of a run as the state document shows them.
struct ClientFigures {
    std::string route;  // "stream", "video", "live", "audio", "snapshot"
    std::string peer;   // "127.0.0.1:53412"
    uint64_t bytesSent = 0;
    uint64_t picturesSkipped = 0;
    // Pictures made since the last one this client received whole, up to the last one it was
    // to get (a client of changed pictures only is not behind by unchanged ones).
    uint64_t lag = 0;
};
