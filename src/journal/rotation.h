// Rotating the journal into its archive once it has grown.
#ifndef QUORVANE_JOURNAL_ROTATION_H_
#define QUORVANE_JOURNAL_ROTATION_H_

#include <cstdint>

#include "host/host.h"
#include "journal/journal.h"

namespace quorvane {

// Whether the journal has grown past threshold bytes; a journal that cannot
// be read throws an Error.
bool RotationDue(Host* host, const Journal& journal, uint64_t threshold);

// Rotates the journal: the lines of every run a night no longer needs
// (ReadRunLog's rule) leave it for the archive, appended there (each run's
// lines, then its ran line) and made durable; then the lines of the runs a
// night still needs are carried into a new journal, written whole under
// QUORVANE.NEW, made durable and given its name in one step. The archive is
// never rewritten: a rotation reads of it only the runs the journal's lines
// settle something of without holding them. A failure throws an Error and
// leaves the journal as it was (or its leaving runs in both files, which
// every reader takes once). Only under the run lock.
void RotateRunLog(Host* host, const Journal& journal, int32_t today_day);

}  // namespace quorvane

#endif  // QUORVANE_JOURNAL_ROTATION_H_
