#pragma once
// A picture's JPEG kept by rows of MCUs, so that the next picture re-encodes only the rows that
// changed. Every picture is a standard baseline JPEG with a restart marker after each row of
// MCUs and the standard Huffman tables: the rows are then independent, each row's coded bytes
// depend on that row's pixels alone, and the stored rows and the re-encoded ones spliced
// together (markers renumbered) are byte for byte the whole picture's encode.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/image/PlanarPicture.h"

class HelperThread;

class JpegRows {
  public:
    struct Settings {
        int32_t quality = 75;  // as CJpeg takes them
        int32_t gray = 0;
        int32_t smoothing = 0;
        bool operator==(const Settings&) const = default;
    };

    // threads: 1, or 2 to encode large changes in two bands at once.
    explicit JpegRows(int threads = 2);

    // With two threads, split only changes that one thread is expected to take longer than
    // `budget` to encode (from the time rows took so far): where the two threads share one
    // core's units, a split costs more processor time than it saves in waiting. Zero (the
    // default): split every large change.
    void SplitAbove(std::chrono::nanoseconds budget) { splitAbove_ = budget; }
    ~JpegRows();
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;

    // Encodes a picture's YCbCr 4:2:0 planes (CJpeg::EncodePlanes). `changed` has one flag per
    // picture row from the top: only the rows of MCUs holding a changed row (and,
    // with smoothing, a row next to one) are encoded anew, when the size and the settings are
    // the last picture's; otherwise, or with `changed` null, the whole picture is. False when
    // the library refused the picture: then there is no picture (length 0). Owner's thread.
    //
    // With `beforeRows`, the pixels of the rows to encode may be made just in time: it is
    // called with picture rows top .. bottom - 1 (from the top) before any of them is read, on
    // the thread that reads them; two calls at once are for rows apart. A row it is not called
    // for is not read.
    using RowsHook = std::function<void(int32_t top, int32_t bottom)>;
    bool Encode(const PlanarPicture& picture, const Settings& settings,
                const std::vector<uint8_t>* changed, const RowsHook& beforeRows = {});

    // The last picture, start-of-image to end-of-image; valid until the next Encode.
    const uint8_t* data() const { return picture_ ? picture_->data() : nullptr; }
    uint32_t length() const { return picture_ ? uint32_t(picture_->size()) : 0; }
    // The same bytes to share: never changed once made, so they may outlive this object. A
    // picture whose bytes are the last one's (nothing encoded anew, or rows encoded anew to the
    // same bytes) gives the same pointer again, and a picture with other bytes never does.
    std::shared_ptr<const std::vector<uint8_t>> picture() const { return picture_; }
    // Rows of MCUs encoded by the last Encode, and the picture's rows of MCUs (for tests and
    // benchmarks).
    int encodedRows() const { return encodedRows_; }
    int mcuRows() const { return int(rows_.size()); }
    // Whether the last Encode ran on two threads (for tests and benchmarks).
    bool split() const { return split_; }

  private:
    struct Strip;
    void Plan(const std::vector<uint8_t>* changed, bool whole, std::vector<Strip>& strips) const;
    bool EncodeStrips(const PlanarPicture& picture, std::vector<Strip>& strips,
                      const RowsHook& beforeRows);
    bool EncodeStrip(const PlanarPicture& picture, Strip& strip, const RowsHook& beforeRows);
    void Assemble();

    bool WorthSplitting(int rows) const;

    int threads_;
    std::chrono::nanoseconds splitAbove_{0};
    double rowNanoseconds_ = 0;             // one thread's time for a row of MCUs, as last measured
    std::unique_ptr<HelperThread> helper_;  // made at the first large change
    int32_t width_ = 0, height_ = 0;
    Settings settings_;
    int mcuHeight_ = 16;
    std::vector<uint8_t> header_;             // start-of-image up to the coded data
    std::vector<std::vector<uint8_t>> rows_;  // each row's coded bytes, without markers
    std::shared_ptr<const std::vector<uint8_t>> picture_;
    int encodedRows_ = 0;
    bool split_ = false;
};
