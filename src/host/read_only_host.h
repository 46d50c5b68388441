// A Host that cannot change anything: what a dry run works on.
//
// Every open is made read-only on the host it wraps, after that host has
// said whether the open asked for would succeed (a file that must be
// written, a name that would be created or replaced): so a dry run meets
// every refusal the real run would meet, at the same step, and still
// writes nothing. A file that would be created is handed out empty. Locks
// are tested, never taken. A write or an erase through it is a programming
// error: the process stops at once.
#ifndef QUORVANE_HOST_READ_ONLY_HOST_H_
#define QUORVANE_HOST_READ_ONLY_HOST_H_

#include "host/host.h"

namespace quorvane {

class ReadOnlyHost : public HostWrapper {
 public:
  explicit ReadOnlyHost(Host* target) : HostWrapper(target) {}

  int Open(std::string_view dos_path, OpenMode mode, std::unique_ptr<File>* file) override;
  int Erase(std::string_view dos_path) override;
  int Rename(std::string_view from, std::string_view to) override;
  int SyncDirectoryOf(std::string_view) override { return 0; }
};

}  // namespace quorvane

#endif  // QUORVANE_HOST_READ_ONLY_HOST_H_
