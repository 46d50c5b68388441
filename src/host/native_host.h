// The host of the machine the program is built for, and what the process
// must settle before it opens anything: posix_host.cc on POSIX systems,
// win32_host.cc on Windows. The programs' entries use nothing else of the
// host they run on.
#ifndef QUORVANE_HOST_NATIVE_HOST_H_
#define QUORVANE_HOST_NATIVE_HOST_H_

#include <memory>

#include "host/host.h"

namespace quorvane {

// Called first: on POSIX, descriptors 0 to 2 opened on /dev/null where a
// scheduler left one closed (no data file may become the console), a
// write past the file size limit a write error instead of a signal, and a
// reader of the report that goes away no stop of the run; on Windows, no
// error box of the system's own for a drive that is not ready.
void PrepareTheProcess();

// An interrupt (SIGINT, Ctrl-C) or a request to end (SIGTERM) ends the run
// at once, as a kill would (the journal makes that safe: the next night
// finishes what was begun), but says so first: the report's line ended, and
// once on standard error "quorvane: stopped by SIGINT: ...". The status is
// 128 and the signal's number (130, 143). For quorvane's night, not for
// the programs that only read.
void StopSayingSoOnSignals();

std::unique_ptr<Host> MakeNativeHost();

}  // namespace quorvane

#endif  // QUORVANE_HOST_NATIVE_HOST_H_
