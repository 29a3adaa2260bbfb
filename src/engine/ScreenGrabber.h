#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/FrameScheduler.h"
#include "engine/LiveControls.h"
#include "engine/RunConfig.h"
#include "engine/RowSet.h"
#include "engine/RunResult.h"
#include "platform/image/PlanarPicture.h"
#include "platform/threads/Event.h"
#include "platform/threads/Thread.h"
#include "platform/x11/ScreenCapture.h"
#include "platform/threads/Thread.h"

class CServer;
class ConnectionWatch;
class ScreenDamage;
class RowHashes;
class PlanarScaler;
class JpegRows;

// The capture loop of one streaming run. Construction (on the owner's thread) opens the screen
// and makes the frame surfaces. Its own thread broadcasts a picture of the primary screen to
// the listener at every slot of a fixed timeline of `rate` pictures a second, while anybody
// watches, and does work in proportion to what changed: the rows the X server reports drawn
// (or whose hash changed) and the cursor's, copied, scaled and encoded anew; nothing changed,
// the last picture's bytes again.
class CScreenGrabber : public CThread {
public:
    // Opens the screen and makes the surfaces for the configuration's zoom; says in
    // `screenResult` how that went. Pictures go to `server`, whose viewer arrivals wake the
    // loop; `live` and `server` outlive the loop, and the owner clears the server's viewer
    // listener before the loop goes. Does not start the loop's thread.
    CScreenGrabber(const RunConfig& config, const LiveControls& live, CServer& server);
    // Releases the surfaces. Only after the loop's thread has ended.
    ~CScreenGrabber() override;

    // CThread's, and also wakes the capture loop, which may be waiting for a viewer. Any thread.
    int32_t RequestStop();

    // The frame steps, on the engine's thread. Each one carries the rows that changed to the
    // next: GrabScreen copies the rows of the screen drawn on since the last picture (all of
    // them the first time), DrawCursor draws the cursor where it is not drawn yet, ScaleFrame
    // scales the picture rows those screen rows touch, SendFrame encodes the rows of MCUs those
    // picture rows touch and broadcasts the whole picture. The capture loop leaves the scaling
    // to SendFrame, which scales each band of rows just before the encoder reads it.
    void CreateSurfaces(int32_t zoom);
    bool GrabScreen();
    void DrawCursor();
    bool ScaleFrame();
    void ReleaseSurfaces();
    // Encodes the frame (the changed rows only, unless the settings changed; rows marked but
    // not yet scaled are scaled first) and broadcasts it as an Image part.
    void SendFrame();

    // Frame surfaces.
    int32_t frameWidth = 0;   // multiple of 64
    int32_t frameHeight = 0;  // multiple of 64
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    // The picture: YCbCr 4:2:0 planes, and the rows changed since the last encode. Null when
    // the run has no screen.
    std::unique_ptr<PlanarPicture> frame;

    // What the capture loop did, counted on the engine's thread; any thread may read them.
    struct Work {
        Live<int64_t> pictures = 0;     // pictures broadcast
        Live<int64_t> copiedRows = 0;   // screen rows copied from the X server
        Live<int64_t> scaledRows = 0;   // picture rows scaled
        Live<int64_t> encodedRows = 0;  // rows of MCUs encoded
    };
    Work work;

    // What became of the screen: ok, or the step that failed and why.
    PieceResult screenResult;

protected:
    // The capture loop, until a stop is requested.
    int32_t Run() override;

private:
    // Waits until the next picture is due, a viewer arrives or a stop is requested; false on
    // the stop.
    bool WaitForSlot(bool& streaming, bool& arrived);
    void TakePicture();
    bool CopyChangedRows(RowSet& rows);
    bool MarkRowsToScale();
    void ScaleMarkedRows(int top, int bottom);
    void MarkCursorRows(const CursorBox& box, RowSet& rows) const;

    const LiveControls& live_;
    CServer& server_;

    std::unique_ptr<ScreenCapture> screen_;    // the screen copy and cursor
    std::unique_ptr<ConnectionWatch> screenWatch_;  // ends the process when screen_'s server goes
    std::unique_ptr<ScreenDamage> damage_;     // what the X server says was drawn
    std::unique_ptr<RowHashes> rowHashes_;     // what changed, where the server cannot say
    std::unique_ptr<PlanarScaler> scaler_;     // the halftone stretch into the frame's planes
    std::unique_ptr<JpegRows> jpeg_;           // the last picture, by rows of MCUs

    // Between the frame steps (engine's thread only).
    bool copyValid_ = false;           // the screen copy holds a whole earlier screen
    bool cursorInCopy_ = false;        // cursorShown_ is drawn into the screen copy
    CursorBox cursor_;                 // the cursor as fetched for this picture
    CursorBox cursorShown_;            // the cursor in the frame
    RowSet grabRows_;    // screen rows to copy now
    RowSet screenRows_;  // screen rows changed since the last scale
    RowSet copyRows_;    // scratch: screen rows copied now
    RowSet scaleRows_;   // picture rows to scale anew, until scaled

    FrameScheduler schedule_;
    ManualResetEvent wake_;                   // a viewer arrived, or a stop was requested
    std::atomic<bool> viewerArrived_{false};
};
