#pragma once
// One picture's JPEG encoder: copies of the live settings in, one JPEG image of B,G,R rows or
// of YCbCr 4:2:0 planes out (`data`/`length`).
#include <cstdint>
#include <functional>

#include "platform/image/PlanarPicture.h"

struct jpeg_compress_struct;

class CJpeg {
  public:
    CJpeg() = default;
    // Frees `data`.
    virtual ~CJpeg();
    CJpeg(const CJpeg&) = delete;
    CJpeg& operator=(const CJpeg&) = delete;

    // Compresses width x height pixels of 3 bytes each, blue, green, red, rows of width * 3
    // bytes stored bottom-up (the first row in memory is the picture's bottom row); the rows are
    // read in place. Afterwards `data` holds one baseline JPEG image, start-of-image to
    // end-of-image, and `length` its exact size. When the library refuses the picture (an empty
    // or oversized one) or memory runs out, `data` is null and `length` 0; nothing is printed and
    // the process goes on. Called on the engine's thread; blocks on nothing.
    void Encode(const uint8_t* pixels, int32_t width, int32_t height);

    // The same from YCbCr 4:2:0 planes, handed to the library as they are (no colour
    // conversion, no chroma averaging); a grey picture takes the Y plane alone. Rows are read
    // 16 at a time (8 in grey), the last ones from the padding. Smoothing, which the library
    // applies only while it converts, is done here on the planes: the library's 3 x 3 filter of
    // full-size components, on each plane at its own size. beforeRows is called as by Encode;
    // with smoothing, also for the band below before a band is read (its first row is read).
    void EncodePlanes(const PlanarPicture::Rows& planes);

    // Makes `cinfo` write its output into a heap buffer that grows in chunks of 65535 bytes
    // (malloc/realloc, released with free by the buffer's owner): *data is the buffer, *length
    // the bytes of the image so far (exact after jpeg_finish_compress). The destination manager
    // comes from the object's permanent pool and goes with it. An allocation that fails raises
    // the library's out-of-memory error.
    static void UseMemoryDestination(jpeg_compress_struct* cinfo, uint8_t** data, uint32_t* length);

    int32_t quality = 75;     // 0..100; the library treats 0 as 1
    int32_t smoothing = 0;    // the library's smoothing factor, 0..100
    int32_t gray = 0;         // 1: one grey component; any other value: colour
    int32_t restartRows = 0;  // a restart marker after every this many rows of MCUs; 0: none
    // When set, called with rows top .. bottom - 1 (from the picture's top) before the encoder
    // reads them, a band of 16 at a time: pixels can be made just in time, while the band is
    // still in the processor's cache. It must not throw.
    std::function<void(int32_t top, int32_t bottom)> beforeRows;
    uint8_t* data = nullptr;  // the image, from malloc/realloc; owned
    uint32_t length = 0;      // bytes of the image at `data`

  private:
    void WritePlanes(jpeg_compress_struct* cinfo, const PlanarPicture::Rows& planes);
};
