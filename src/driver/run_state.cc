#include "driver/run_state.h"

#include <algorithm>

namespace quorvane {

void ExpiredNames::ReserveOne() {
  if (bytes_.size() + kEntrySize > bytes_.capacity()) {
    bytes_.reserve(std::max<size_t>(bytes_.capacity() * 2, 64 * kEntrySize));
  }
}

void ExpiredNames::Add(std::string_view name) {
  name = name.substr(0, kEntrySize - 1);
  bytes_.push_back(char(name.size()));
  bytes_.insert(bytes_.end(), name.begin(), name.end());
  bytes_.insert(bytes_.end(), kEntrySize - 1 - name.size(), '\0');
}

}  // namespace quorvane
