#pragma once
// The road of one picture: a copy of the screen rows that changed (as the source's damage says,
// or as row hashes find where it has none), the cursor drawn in, the picture rows those screen
// rows touch scaled, the rows of MCUs those touch encoded anew and spliced into the last
// picture, and the whole picture handed to the sink. Nothing changed, the last picture's bytes
// go again. Everything here runs on one thread at a time (the capture thread), except the work
// counters, which any thread may read.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/ChangeSource.h"
#include "engine/LiveControls.h"
#include "engine/RowSet.h"
#include "engine/ScreenSource.h"
#include "platform/Expected.h"
#include "platform/image/PlanarPicture.h"
#include "platform/threads/Live.h"

class CameraFrames;
class CameraOverlay;
class JpegRows;
class PlanarScaler;

class PicturePipeline {
  public:
    // Takes each finished picture (a JPEG file's bytes, shared with whoever keeps them). Called
    // on the pipeline's thread; the listener's BroadcastPicture in a run.
    using Sink = std::function<void(std::shared_ptr<const std::vector<uint8_t>>)>;
    // Takes each picture's planes, whole, and whether any row of them changed since the last
    // picture; on the pipeline's thread, after the JPEG went to the sink (the WebRTC encoders).
    using PlanesSink = std::function<void(const PlanarPicture& planes, bool changed)>;

    // What the pipeline did; any thread may read them.
    struct Work {
        Live<int64_t> pictures = 0;     // pictures handed to the sink, or the planes alone
        Live<int64_t> copiedRows = 0;   // screen rows copied from the source
        Live<int64_t> scaledRows = 0;   // picture rows scaled
        Live<int64_t> encodedRows = 0;  // rows of MCUs encoded
    };

    // A pipeline from `source` to pictures of the zoom's size (a multiple of 64 each side, 64
    // at least), encoded with the live controls' settings of each picture; or why there is
    // none ("make the picture buffer"). `source` is not null; `live` outlives the pipeline.
    static Expected<std::unique_ptr<PicturePipeline>> Make(std::unique_ptr<ScreenSource> source,
                                                           int32_t zoom, const LiveControls& live,
                                                           Sink sink);
    ~PicturePipeline();
    PicturePipeline(const PicturePipeline&) = delete;
    PicturePipeline& operator=(const PicturePipeline&) = delete;

    // Draws the camera's newest frame into every picture from now on (before the cursor, which
    // stays on top), at the live controls' cameraPlace while cameraShown. Owner's thread, before
    // the first picture.
    void AddCamera(std::shared_ptr<const CameraFrames> camera);

    // One picture: the steps below in order, the scaling of each band of rows left to the
    // encoder, just before it reads them. Without `jpeg` (nobody takes the JPEG pictures now,
    // only the planes' sink), HandOnPlanes in place of EncodeAndSend.
    void TakePicture(bool jpeg = true);

    // The steps one by one (benchmarks time them, tests look between them). Each carries the
    // rows that changed to the next: CopyScreen copies the screen rows changed since the last
    // picture (all of them the first time; the camera's rows when it has a new frame),
    // DrawCamera draws the camera into the rows copied anew, DrawCursor draws the cursor where
    // it is not drawn yet, Scale scales the picture rows those screen rows touch, EncodeAndSend
    // encodes the rows of MCUs those picture rows touch (scaling rows marked but not yet scaled
    // first) and hands the whole picture to the sink. HandOnPlanes scales the marked rows and
    // hands on the planes alone; the next EncodeAndSend then encodes the whole picture. Either
    // gives the planes' sink the picture last. CopyScreen is false when the screen could not be
    // read; the picture then waits for the next copy.
    bool CopyScreen();
    void DrawCamera();
    void DrawCursor();
    void Scale();
    void EncodeAndSend();
    void HandOnPlanes();

    // Sets where the planes go too (empty: nowhere). Before the pipeline's thread starts.
    void SetPlanesSink(PlanesSink planesSink) { planesSink_ = std::move(planesSink); }

    int screenWidth() const { return screenWidth_; }
    int screenHeight() const { return screenHeight_; }
    int pictureWidth() const { return picture_.width(); }
    int pictureHeight() const { return picture_.height(); }
    // The picture as last scaled: YCbCr 4:2:0 planes.
    const PlanarPicture& picture() const { return picture_; }
    const Work& work() const { return work_; }

  private:
    PicturePipeline(std::unique_ptr<ScreenSource> source, PlanarPicture picture,
                    const LiveControls& live, Sink sink);
    bool CopyChangedRows(RowSet& rows);
    void MarkRowsToScale();
    void ScaleMarkedRows(int top, int bottom);
    bool AnyRowChanged() const;  // a row of the picture is marked changed

    const LiveControls& live_;
    const Sink sink_;
    PlanesSink planesSink_;
    const std::unique_ptr<ScreenSource> source_;
    const int screenWidth_, screenHeight_;
    PlanarPicture picture_;    // its `changed` marks the rows to encode anew
    bool jpegBehind_ = false;  // pictures went without an encode since the last
    ChangeSource changes_;
    std::unique_ptr<PlanarScaler> scaler_;   // the halftone stretch into the picture's planes
    std::unique_ptr<JpegRows> jpeg_;         // the last picture, by rows of MCUs
    std::unique_ptr<CameraOverlay> camera_;  // null without the camera in the picture
    Work work_;

    bool copyValid_ = false;     // the screen copy holds a whole earlier screen
    bool cursorInCopy_ = false;  // cursorShown_ is drawn into the screen copy
    CursorPlace cursor_;         // the cursor as fetched for this picture
    CursorPlace cursorShown_;    // the cursor in the picture
    RowSet grabRows_;            // screen rows to copy now
    RowSet screenRows_;          // screen rows changed since the last scale
    RowSet copyRows_;            // screen rows copied by the last CopyScreen
    RowSet scaleRows_;           // picture rows to scale anew, until scaled
};
