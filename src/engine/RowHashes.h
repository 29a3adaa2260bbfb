#pragma once
// What changed on the screen when the X server cannot say (no DAMAGE): a hash of every row of
// the last copy, compared with the next copy's.
#include <cstddef>
#include <cstdint>
#include <vector>

class RowHashes {
  public:
    // Sets changed[y] to 1 for every row y of the 32-bit picture (width pixels, rows stride
    // bytes apart, top-down) whose hash differs from the last call's, or every row when the
    // height changed or on the first call; keeps the new hashes. changed has height entries.
    // One thread at a time.
    void Compare(const uint8_t* pixels, int stride, int width, int height,
                 std::vector<uint8_t>& changed);

    // A 64-bit hash of n bytes: one multiply per 8 bytes, so a 1920-pixel row costs about a
    // microsecond.
    static uint64_t Hash(const uint8_t* bytes, size_t n);

  private:
    std::vector<uint64_t> hashes_;
};
