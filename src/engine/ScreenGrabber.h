#pragma once
#include <cstdint>
#include <memory>

#include "engine/StreamSettings.h"
#include "server/RunState.h"
#include "server/Thread.h"

class CServer;
class CCapture;
class CVideoCapture;
class ScreenCapture;
class HalftoneScaler;

// The engine of one streaming run. Construction (on the control window's thread) builds the
// whole run: the listener, the frame surfaces, the microphone and the camera. Its own thread
// captures, scales, encodes and broadcasts the primary screen every 1000 / rate ms.
class CScreenGrabber : public CThread {
public:
    // Builds the run from the record; writes `started` (and, with a microphone, `server` and
    // `audioSink`). Does not start the engine's thread.
    explicit CScreenGrabber(StreamSettings* settings);
    // Tears the run down: microphone, camera, listener (closing every client), surfaces.
    // Only after the engine's thread has ended.
    ~CScreenGrabber() override;

    // The frame steps, on the engine's thread.
    void CreateSurfaces(int32_t zoom);
    bool GrabScreen();
    void DrawCursor();
    bool ScaleFrame();
    void ReleaseSurfaces();
    // Encodes frameBits and broadcasts it as an Image part.
    void SendFrame();
    // What the state document says of this run. Any server thread.
    RunState DescribeRun() const;

    // Frame surfaces.
    int32_t frameWidth = 0;   // multiple of 64
    int32_t frameHeight = 0;  // multiple of 64
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    uint8_t* frameBits = nullptr;  // 24-bit B,G,R rows, bottom-up

    CServer* server = nullptr;  // owned
    StreamSettings* settings = nullptr;
    CCapture* microphoneGraph = nullptr;    // owned; the window's Properties button reads it
    CVideoCapture* cameraGraph = nullptr;   // owned; likewise

protected:
    // The capture loop, until a stop is requested.
    int32_t Run() override;

private:
    void AttachMedia();
    void DetachMedia();

    std::unique_ptr<ScreenCapture> screen_;    // the screen copy and cursor
    std::unique_ptr<HalftoneScaler> scaler_;   // the halftone stretch into frameBits
};
