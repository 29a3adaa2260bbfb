/*
 * Tests a set of screen rows through small pictures of it. Rows turns a string into a set, with
 * 'x' for a set row and '.' for an unset one. A table of cases checks how ForEachRun groups set
 * rows into runs, using a gap and a first..last window. A sequence of edits checks that ranges
 * reaching outside the rows are cut to them and that an empty range changes nothing.
 */
#include "engine/RowSet.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// A set from a picture of its rows: 'x' in the set, '.' not.
RowSet Rows(const std::string& picture) {
    RowSet rows(int(picture.size()));
    for (int y = 0; y < int(picture.size()); ++y)
        if (picture[size_t(y)] == 'x') rows.Add(y, y + 1);
    return rows;
}

using Runs = std::vector<std::pair<int, int>>;

TEST(RowSet, ForEachRunJoinsRunsCloserThanTheGap) {
    const struct {
        const char* description;
        std::string rows;
        // In "xx..x.x" the runs are 2 and 1 unset rows apart, so a gap of 1 joins only the last
        // two and a gap of 2 joins all three. A last of -1 keeps the whole set in range.
        int gap, first, last;
        Runs runs;
    } cases[] = {
        {"empty", "......", 0, 0, -1, {}},
        {"all", "xxxx", 0, 0, -1, {{0, 4}}},
        {"apart, no gap", "xx..x.x", 0, 0, -1, {{0, 2}, {4, 5}, {6, 7}}},
        {"a gap of one joins runs one row apart", "xx..x.x", 1, 0, -1, {{0, 2}, {4, 7}}},
        {"a gap of two joins them all", "xx..x.x", 2, 0, -1, {{0, 7}}},
        {"trailing unset rows are never in a run", "x...", 5, 0, -1, {{0, 1}}},
        {"within first .. last", "xxxxxx", 0, 2, 4, {{2, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        Runs runs;
        Rows(c.rows).ForEachRun(
            c.gap, [&](int begin, int end) { runs.emplace_back(begin, end); }, c.first, c.last);
        // Runs come back in order as half-open [begin, end) pairs, so {0, 2} covers rows 0 and 1.
        EXPECT_EQ(runs, c.runs);
    }
}

TEST(RowSet, EditsAreCutToItsRows) {
    RowSet rows(6);
    EXPECT_TRUE(rows.empty());
    // The range is cut to rows 0..5: Add(-3, 2) sets rows 0 and 1, and Add(5, 40) sets only row 5.
    rows.Add(-3, 2);  // a cursor partly above the screen
    rows.Add(5, 40);  // and one partly below
    EXPECT_EQ(rows.flags(), (std::vector<uint8_t>{1, 1, 0, 0, 0, 1}));
    rows.Remove(1, 100);
    EXPECT_EQ(rows.flags(), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));
    rows.Merge(Rows("..x..x"));
    EXPECT_EQ(rows.flags(), (std::vector<uint8_t>{1, 0, 1, 0, 0, 1}));
    rows.Add(7, 3);  // nothing: an empty range
    rows.Clear();
    EXPECT_TRUE(rows.empty());
    rows.AddAll();
    EXPECT_TRUE(rows.contains(0) && rows.contains(5));
}

}  // namespace
