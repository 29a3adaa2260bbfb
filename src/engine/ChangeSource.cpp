/*
 * Tells which screen rows changed, from the source's damage reports when it gives them, or
 * otherwise by comparing row hashes after each whole copy; the hashes exist only in the second
 * case.
 */
#include "engine/ChangeSource.h"

#include "engine/RowHashes.h"

ChangeSource::ChangeSource(ScreenSource& source) : source_(source) {
    if (!source_.reportsDamage()) hashes_ = std::make_unique<RowHashes>();
}

ChangeSource::~ChangeSource() = default;

bool ChangeSource::BeforeCopy(RowSet& rows) {
    return fromDamage() && source_.CollectDamage(rows);
}

void ChangeSource::AfterWholeCopy(RowSet& rows) {
    // Without damage reports the hashes decide which rows changed; without hashes every row counts
    // as changed.
    if (hashes_)
        hashes_->Compare(source_.pixels(), source_.stride(), source_.width(), source_.height(),
                         rows.flags());
    else
        rows.AddAll();
}
