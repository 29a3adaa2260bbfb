#pragma once
// What changed on the screen since the last look: the rows the screen source reports drawn on
// where it can say (damage), or, where it cannot, the rows whose hash differs between two whole
// copies. One thread at a time (the capture thread), as the source.
#include <memory>

#include "engine/RowSet.h"
#include "engine/ScreenSource.h"

class RowHashes;

class ChangeSource {
  public:
    // Watches `source`, which outlives it.
    explicit ChangeSource(ScreenSource& source);
    ~ChangeSource();
    ChangeSource(const ChangeSource&) = delete;
    ChangeSource& operator=(const ChangeSource&) = delete;

    // Whether the source says what changed (then a copy of the changed rows suffices).
    bool fromDamage() const { return hashes_ == nullptr; }
    // Before the copy: adds the rows drawn on since the last look to `rows`. False when they are
    // not known (no damage, or the source could not be asked): copy the whole screen, then
    // call AfterWholeCopy. Drawing after this look is in the next one.
    bool BeforeCopy(RowSet& rows);
    // After a whole copy: adds the rows that differ from the last whole copy (all of them the
    // first time, and always where the source reports damage but could not say this time).
    void AfterWholeCopy(RowSet& rows);

  private:
    ScreenSource& source_;
    std::unique_ptr<RowHashes> hashes_;  // null where the source reports damage
};
