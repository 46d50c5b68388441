/*
 * Holds the two Effects behind the factories at the end: DoingEffects runs a step's apply and
 * ignores its tell, TellingEffects drops apply and runs tell. Both are stateless, so one object
 * serves any number of steps.
 */
#include "driver/effects.h"

namespace quorvane {
namespace {

class DoingEffects final : public Effects {
 public:
  const Tense& tense() const override {
    // Filled by position: the strings must keep the order of Tense's fields.
    static constexpr Tense kDone{" Lowering", "",    " Undoing ", " Posted", " Warned",
                                 " Restored", "set", " Erased ",  ", done!"};
    return kDone;
  }
  void Apply(const std::function<void()>& apply, const std::function<void()>&) const override {
    apply();
  }
};

class TellingEffects final : public Effects {
 public:
  const Tense& tense() const override {
    static constexpr Tense kWould{" Would lower", " (dry run)",    " Would undo ",
                                  " Would post",  " Would warn",   " Would restore",
                                  "would be set", " Would erase ", ", would be lowered (dry run)"};
    return kWould;
  }
  void Apply(const std::function<void()>&, const std::function<void()>& tell) const override {
    // An empty std::function throws when called, and tell is empty by default.
    if (tell) tell();
  }
};

}  // namespace

std::unique_ptr<Effects> Effects::Doing() { return std::make_unique<DoingEffects>(); }
std::unique_ptr<Effects> Effects::Telling() { return std::make_unique<TellingEffects>(); }

}  // namespace quorvane
