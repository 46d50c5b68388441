// Run ids as the journal's readers keep them: looked up by the views a
// line's head gives, without a string made for each look.
#ifndef QUORVANE_JOURNAL_IDS_H_
#define QUORVANE_JOURNAL_IDS_H_

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quorvane {

// Runs by id.
struct IdHash {
  using is_transparent = void;
  size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};
template <typename Value>
using IdMap = std::unordered_map<std::string, Value, IdHash, std::equal_to<>>;

// A set of run ids whose texts are kept in blocks of their own, so that
// adding one costs no allocation of its own.
class IdSet {
 public:
  // Room for expected ids made at once (a reader of many runs), or as
  // they come.
  explicit IdSet(size_t expected = 0) {
    if (expected > 0) ids_.reserve(expected);
  }
  // The ids view the blocks: a copy would view the original's. A move
  // keeps every block where it is.
  IdSet(const IdSet&) = delete;
  IdSet& operator=(const IdSet&) = delete;
  IdSet(IdSet&&) = default;
  IdSet& operator=(IdSet&&) = default;
  bool Has(std::string_view id) const { return ids_.find(id) != ids_.end(); }
  void Add(std::string_view id) {
    if (blocks_.empty() || blocks_.back().size() + id.size() > blocks_.back().capacity()) {
      blocks_.emplace_back().reserve(std::max<size_t>(kBlock, id.size()));
    }
    std::string& block = blocks_.back();
    const size_t at = block.size();
    block += id;  // within its capacity: the views of earlier ids stay valid
    if (!ids_.insert(std::string_view(block).substr(at, id.size())).second) block.resize(at);
  }

 private:
  static constexpr size_t kBlock = 16 * 1024;
  std::deque<std::string> blocks_;
  std::unordered_set<std::string_view> ids_;
};

}  // namespace quorvane

#endif  // QUORVANE_JOURNAL_IDS_H_
