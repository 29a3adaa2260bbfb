#pragma once
// A set of rows of a picture or of the screen (those that changed, those to copy or to scale),
// one flag per row. One thread at a time.
#include <algorithm>
#include <cstdint>
#include <vector>

class RowSet {
  public:
    explicit RowSet(int rows = 0) : flags_(size_t(std::max(rows, 0)), 0) {}

    // Makes it `rows` rows long, none of them in the set.
    void Reset(int rows) { flags_.assign(size_t(std::max(rows, 0)), 0); }
    int size() const { return int(flags_.size()); }
    bool contains(int y) const { return flags_[size_t(y)] != 0; }
    bool empty() const { return std::find(flags_.begin(), flags_.end(), 1) == flags_.end(); }

    // Rows begin .. end - 1, cut to the set's rows.
    void Add(int begin, int end) { Fill(begin, end, 1); }
    void Remove(int begin, int end) { Fill(begin, end, 0); }
    void AddAll() { std::fill(flags_.begin(), flags_.end(), 1); }
    void Clear() { std::fill(flags_.begin(), flags_.end(), 0); }
    // Adds every row of `other`, which has as many rows.
    void Merge(const RowSet& other) {
        for (size_t y = 0; y < flags_.size(); ++y) flags_[y] |= other.flags_[y];
    }

    // Calls f(begin, end) for each run of rows in the set among first .. last - 1 (all rows by
    // default); runs apart by at most `gap` rows are taken as one. f may change the set within
    // its own run.
    template <typename F>
    void ForEachRun(int gap, F f, int first = 0, int last = -1) const {
        const int n = last < 0 ? size() : last;
        for (int y = first; y < n;) {
            if (!flags_[size_t(y)]) {
                ++y;
                continue;
            }
            const int begin = y;
            int end = y;
            while (y < n && (flags_[size_t(y)] || y - end < gap)) {
                if (flags_[size_t(y)]) end = y + 1;
                ++y;
            }
            f(begin, end);
            y = end;
        }
    }

    // The flags themselves (1: in the set), for the parts that fill them row by row.
    std::vector<uint8_t>& flags() { return flags_; }
    const std::vector<uint8_t>& flags() const { return flags_; }

  private:
    void Fill(int begin, int end, uint8_t value) {
        begin = std::clamp(begin, 0, size());
        end = std::clamp(end, begin, size());
        std::fill(flags_.begin() + begin, flags_.begin() + end, value);
    }

    std::vector<uint8_t> flags_;
};
