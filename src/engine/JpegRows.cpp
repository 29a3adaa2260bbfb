#include "engine/JpegRows.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/HelperThread.h"
#include "engine/Jpeg.h"

namespace {

// Below this many rows of MCUs a second thread costs more than it saves.
constexpr int kSplitRows = 8;

constexpr uint8_t kMarker = 0xFF, kSos = 0xDA, kSof0 = 0xC0, kEoi = 0xD9, kRst0 = 0xD0;

// The length of a JPEG's marker segments before its coded data (start-of-image to the end of
// the start-of-scan segment); 0 when there is no start of scan.
size_t CodedDataStart(const uint8_t* data, size_t length) {
    size_t at = 2;  // after start-of-image
    while (at + 4 <= length && data[at] == kMarker) {
        const size_t segment = size_t(data[at + 2]) << 8 | data[at + 3];
        if (data[at + 1] == kSos) return at + 2 + segment;
        at += 2 + segment;
    }
    return 0;
}

// Cuts coded data at its restart markers, up to the end-of-image: [begin, end) of each row.
// Inside coded data a 0xFF byte is always followed by a stuffed 0x00, so 0xFF 0xD0..0xD7 and
// 0xFF 0xD9 are the markers and nothing else.
bool CutRows(const uint8_t* data, size_t begin, size_t length,
             std::vector<std::pair<size_t, size_t>>& rows) {
    rows.clear();
    size_t start = begin;
    for (size_t at = begin; at + 1 < length;) {
        const void* found = std::memchr(data + at, kMarker, length - 1 - at);
        if (!found) return false;
        at = size_t(static_cast<const uint8_t*>(found) - data);
        const uint8_t code = data[at + 1];
        if ((code & 0xF8) == kRst0 || code == kEoi) {
            rows.emplace_back(start, at);
            if (code == kEoi) return true;
            start = at + 2;
        }
        at += 2;
    }
    return false;
}

// Writes the picture's height into the start-of-frame segment of a header.
void SetHeight(std::vector<uint8_t>& header, int32_t height) {
    for (size_t at = 2; at + 7 <= header.size() && header[at] == kMarker;) {
        if (header[at + 1] == kSof0) {
            header[at + 5] = uint8_t(height >> 8);
            header[at + 6] = uint8_t(height);
            return;
        }
        at += 2 + (size_t(header[at + 2]) << 8 | header[at + 3]);
    }
}

}  // namespace

// Rows of MCUs first .. end - 1 to store, encoded as from .. to - 1: with smoothing, one row
// more on each side where there is one, whose pixels the smoothing of the edge rows reads.
struct JpegRows::Strip {
    int first = 0, end = 0;
    int from = 0, to = 0;
    std::vector<uint8_t> header;
    bool ok = false;
};

JpegRows::JpegRows(int threads) : threads_(threads) {}
JpegRows::~JpegRows() = default;

bool JpegRows::Encode(const PlanarPicture& picture, const Settings& settings,
                      const std::vector<uint8_t>* changed, const RowsHook& beforeRows) {
    const int32_t width = picture.width(), height = picture.height();
    const bool whole = !changed || width != width_ || height != height_ ||
                       !(settings == settings_) || header_.empty();
    encodedRows_ = 0;
    split_ = false;
    const std::shared_ptr<const std::vector<uint8_t>> last = picture_;
    if (whole) {
        width_ = width, height_ = height, settings_ = settings;
        header_.clear();
        picture_.reset();
        // One component: 8 x 8 MCUs; colour: 2 x 2 luminance blocks per chroma block.
        mcuHeight_ = settings.gray == 1 ? 8 : 16;
        rows_.assign(height > 0 ? size_t((height + mcuHeight_ - 1) / mcuHeight_) : 0, {});
    }
    std::vector<Strip> strips;
    Plan(changed, whole, strips);
    if (strips.empty()) return picture_ != nullptr;
    if (!EncodeStrips(picture, strips, beforeRows)) {
        header_.clear();  // the next picture starts whole
        picture_.reset();
        return false;
    }
    if (header_.empty()) {
        header_ = std::move(strips.front().header);
        SetHeight(header_, height);
    }
    Assemble();
    // Rows drawn again with the same pixels, a setting changed and changed back: the same
    // bytes keep the same buffer, which is how the fan-out tells an unchanged picture.
    if (last && *last == *picture_) picture_ = last;
    return true;
}

void JpegRows::Plan(const std::vector<uint8_t>* changed, bool whole,
                    std::vector<Strip>& strips) const {
    const int n = int(rows_.size());
    std::vector<uint8_t> dirty(n, whole ? 1 : 0);
    if (!whole) {
        // Smoothing reads the row above and below, and chroma rows come in pairs.
        const int reach = settings_.smoothing ? 2 : 0;
        const int rows = std::min<int>(height_, int(changed->size()));
        for (int y = 0; y < rows; ++y) {
            if (!(*changed)[y]) continue;
            for (int r = std::max(0, y - reach); r <= std::min(height_ - 1, y + reach); ++r)
                dirty[r / mcuHeight_] = 1;
        }
    }
    for (int r = 0; r < n;) {
        if (!dirty[r]) {
            ++r;
            continue;
        }
        Strip strip;
        strip.first = r;
        while (r < n && dirty[r]) ++r;
        strip.end = r;
        strips.push_back(std::move(strip));
    }
}

bool JpegRows::EncodeStrips(const PlanarPicture& picture, std::vector<Strip>& strips,
                            const RowsHook& beforeRows) {
    int total = 0;
    for (const Strip& s : strips) total += s.end - s.first;
    encodedRows_ = total;
    // Two threads: the strips up to half of the rows on the helper, the rest here.
    size_t cut = strips.size();
    if (threads_ > 1 && total >= kSplitRows && WorthSplitting(total)) {
        int before = 0;
        for (cut = 0; cut < strips.size(); ++cut) {
            Strip& s = strips[cut];
            if (before + (s.end - s.first) <= total / 2) {
                before += s.end - s.first;
                continue;
            }
            if (before < total / 2) {  // the half falls inside this strip: split it
                Strip rest;
                rest.first = s.first + (total / 2 - before);
                rest.end = s.end;
                s.end = rest.first;
                strips.insert(strips.begin() + std::ptrdiff_t(++cut), std::move(rest));
            }
            break;
        }
        if (!helper_) helper_ = std::make_unique<HelperThread>();
    }
    const int n = int(rows_.size());
    for (Strip& s : strips) {
        s.from = settings_.smoothing ? std::max(0, s.first - 1) : s.first;
        s.to = settings_.smoothing ? std::min(n, s.end + 1) : s.end;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool split = split_ = cut < strips.size() && cut > 0;
    // With smoothing, neighbouring strips read each other's edge rows: then the threads would
    // both make them, so they are all made here first.
    RowsHook hook = beforeRows;
    if (beforeRows && split && settings_.smoothing) {
        for (const Strip& s : strips)
            beforeRows(s.from * mcuHeight_, std::min(height_, s.to * mcuHeight_));
        hook = nullptr;
    }
    auto encode = [this, &picture, &strips, &hook](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) strips[i].ok = EncodeStrip(picture, strips[i], hook);
    };
    if (split) {
        helper_->Post([&encode, cut] { encode(0, cut); });
        encode(cut, strips.size());
        helper_->Wait();
    } else {
        encode(0, strips.size());
    }
    // Counted as one thread's time (a split takes at least half of it), and only from changes
    // large enough to split: a row or two costs more a row in setting up.
    if (total >= kSplitRows) {
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        rowNanoseconds_ = took.count() * (split ? 2 : 1) / total;
    }
    return std::all_of(strips.begin(), strips.end(), [](const Strip& s) { return s.ok; });
}

bool JpegRows::WorthSplitting(int rows) const {
    return splitAbove_.count() <= 0 || rowNanoseconds_ * rows > double(splitAbove_.count());
}

// Runs on either thread: it writes only its own strip and its own rows of rows_.
bool JpegRows::EncodeStrip(const PlanarPicture& picture, Strip& strip, const RowsHook& beforeRows) {
    const int top = strip.from * mcuHeight_;
    const int bottom = std::min(height_, strip.to * mcuHeight_);
    CJpeg jpeg;
    if (beforeRows)
        jpeg.beforeRows = [&beforeRows, top](int32_t t, int32_t b) {
            beforeRows(top + t, top + b);
        };
    jpeg.quality = settings_.quality;
    jpeg.gray = settings_.gray;
    jpeg.smoothing = settings_.smoothing;
    jpeg.restartRows = 1;
    jpeg.EncodePlanes(picture.Band(top, bottom));
    if (!jpeg.data) return false;
    const size_t coded = CodedDataStart(jpeg.data, jpeg.length);
    std::vector<std::pair<size_t, size_t>> cuts;
    if (!coded || !CutRows(jpeg.data, coded, jpeg.length, cuts) ||
        int(cuts.size()) != strip.to - strip.from)
        return false;
    for (int r = strip.first; r < strip.end; ++r) {
        const auto [begin, end] = cuts[size_t(r - strip.from)];
        rows_[size_t(r)].assign(jpeg.data + begin, jpeg.data + end);
    }
    strip.header.assign(jpeg.data, jpeg.data + coded);
    return true;
}

// Into new bytes: the last picture's may still be on their way to clients.
void JpegRows::Assemble() {
    size_t size = header_.size() + 2;
    for (const auto& row : rows_) size += row.size() + 2;
    auto picture = std::make_shared<std::vector<uint8_t>>();
    picture->reserve(size);
    picture->insert(picture->end(), header_.begin(), header_.end());
    for (size_t r = 0; r < rows_.size(); ++r) {
        picture->insert(picture->end(), rows_[r].begin(), rows_[r].end());
        // Restart markers count 0 to 7 over and over; the last row is followed by end-of-image.
        const uint8_t marker[2] = {kMarker, r + 1 < rows_.size() ? uint8_t(kRst0 + r % 8) : kEoi};
        picture->insert(picture->end(), marker, marker + 2);
    }
    picture_ = std::move(picture);
}
