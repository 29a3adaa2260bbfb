#pragma once
// A picture's JPEG kept by rows of MCUs, so that the next picture re-encodes only the rows that
// changed. Every picture is a standard baseline JPEG with a restart marker after each row of
// MCUs and the standard Huffman tables: the rows are then independent, each row's coded bytes
// depend on that row's pixels alone, and the stored rows and the re-encoded ones spliced
// together (markers renumbered) are byte for byte the whole picture's encode.
#include <cstdint>
#include <memory>
#include <vector>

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
    ~JpegRows();
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;

    // Encodes width x height 24-bit B,G,R pixels stored bottom-up (as CJpeg). `changed` has
    // one flag per picture row from the top: only the rows of MCUs holding a changed row (and,
    // with smoothing, a row next to one) are encoded anew, when the size and the settings are
    // the last picture's; otherwise, or with `changed` null, the whole picture is. False when
    // the library refused the picture: then there is no picture (length 0). Owner's thread.
    bool Encode(const uint8_t* pixels, int32_t width, int32_t height, const Settings& settings,
                const std::vector<uint8_t>* changed);

    // The last picture, start-of-image to end-of-image; valid until the next Encode.
    const uint8_t* data() const { return picture_.data(); }
    uint32_t length() const { return uint32_t(picture_.size()); }
    // Rows of MCUs encoded by the last Encode, and the picture's rows of MCUs (for tests and
    // benchmarks).
    int encodedRows() const { return encodedRows_; }
    int mcuRows() const { return int(rows_.size()); }

  private:
    struct Strip;
    void Plan(const std::vector<uint8_t>* changed, bool whole, std::vector<Strip>& strips) const;
    bool EncodeStrips(const uint8_t* pixels, std::vector<Strip>& strips);
    bool EncodeStrip(const uint8_t* pixels, Strip& strip);
    void Assemble();

    int threads_;
    std::unique_ptr<HelperThread> helper_;  // made at the first large change
    int32_t width_ = 0, height_ = 0;
    Settings settings_;
    int mcuHeight_ = 16;
    std::vector<uint8_t> header_;             // start-of-image up to the coded data
    std::vector<std::vector<uint8_t>> rows_;  // each row's coded bytes, without markers
    std::vector<uint8_t> picture_;
    int encodedRows_ = 0;
};
