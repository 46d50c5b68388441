// What a run does to the BBS's files and its journal, and the words the
// report tells it in. Every step plans first (whom, which messages, which
// levels, which files) and hands the writing of its plan to the run's
// Effects: a night's do it, a dry run's tell it and do nothing (beyond the
// checks of what the writing would meet). Which of the two a run has is
// chosen once, with the settings (RunState::TakeTheSettings): nothing
// else in the driver asks whether the run is a dry one. The read-only host
// a dry run works on stays the guard that no write slips past.
#ifndef QUORVANE_DRIVER_EFFECTS_H_
#define QUORVANE_DRIVER_EFFECTS_H_

#include <functional>
#include <memory>
#include <string_view>

namespace quorvane {

// The words of the report's lines that tell what a run did, or, in a dry
// run, what it would do.
struct Tense {
  std::string_view lowering;      // " Lowering" / " Would lower", the settings line
  std::string_view settings_end;  // after the settings line: "" / " (dry run)"
  std::string_view undoing;       // " Undoing " / " Would undo "
  std::string_view post;          // " Posted" / " Would post"
  std::string_view warn;          // " Warned" / " Would warn"
  std::string_view restore;       // " Restored" / " Would restore"
  std::string_view set_aside;     // "set" / "would be set"
  std::string_view erase;         // " Erased " / " Would erase "
  std::string_view found_end;     // after the count of expired users: ", done!" / ...
};

class Effects {
 public:
  virtual ~Effects() = default;
  // A night's effects, or a dry run's.
  static std::unique_ptr<Effects> Doing();
  static std::unique_ptr<Effects> Telling();

  virtual const Tense& tense() const = 0;
  // A step's writing: done (apply), or only told, after the checks that
  // the writing would meet (tell, where there are any).
  virtual void Apply(const std::function<void()>& apply,
                     const std::function<void()>& tell = {}) const = 0;
};

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_EFFECTS_H_
