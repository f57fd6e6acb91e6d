#pragma once

#include "quarrow_export.h"

#include <QStringList>
#include <QVariant>

namespace quarrow {

// How a value this process changed is laid over what another process wrote to the file
// meanwhile. A list entry is known by its record's `key` (with `connectionKey` for a
// favourite), any other entry by its text: the entries this process changed (added, replaced,
// removed) go over theirs, every other entry is theirs. So the latest change of each record
// wins, and a record one process removed stays removed unless the other changed it since.
namespace PreferenceMerge {

// `base`: the value this change started from; `ours`: the value it gives; `theirs`: the file's.
QUARROW_EXPORT QVariant values(const QVariant &base, const QVariant &ours, const QVariant &theirs);
QUARROW_EXPORT QStringList lists(const QStringList &base, const QStringList &ours, const QStringList &theirs);

} // namespace PreferenceMerge

} // namespace quarrow
