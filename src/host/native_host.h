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

std::unique_ptr<Host> MakeNativeHost();

}  // namespace quorvane

#endif  // QUORVANE_HOST_NATIVE_HOST_H_
