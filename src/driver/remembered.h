// What a night knows of earlier nights: the journal as the night read it
// at its start, and what the redo learnt since. Made by the opening of the
// BBS (OpenTheBbs in run.cc), added to by the redo, and read by the walk.
#ifndef QUORVANE_DRIVER_REMEMBERED_H_
#define QUORVANE_DRIVER_REMEMBERED_H_

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "bbsdata/dates.h"
#include "bbsdata/records.h"
#include "journal/runs.h"

namespace quorvane {

class Remembered {
 public:
  explicit Remembered(RunLogState journal) : journal_(std::move(journal)) {}

  // What the journal held at the start of the night.
  const RunLogState& journal() const { return journal_; }

  // A warning the redo found given, remembered as if the journal had said
  // so.
  void Warned(const std::string& name, const std::string& rego) {
    journal_.warned.emplace(name, rego);
  }
  bool WasWarned(const std::string& name, uint16_t rego_date) const {
    return journal_.WasWarned(name, rego_date);
  }

  // A user whose intent the redo left open (more than one record holds
  // him, or his record was locked): the walk leaves every record that
  // holds his name and RegoDate alone tonight (an empty RegoDate: whatever
  // his RegoDate), so that no second notice is posted to him.
  void HoldBack(const std::string& name, const std::string& rego) {
    held_back_.emplace(name.substr(0, UserRecord::kNameCapacity), rego);
  }
  bool HeldBack(const std::string& name, uint16_t rego_date) const {
    if (held_back_.empty()) return false;
    return held_back_.count({name, RegoDateText(rego_date)}) != 0 ||
           held_back_.count({name, ""}) != 0;
  }

 private:
  RunLogState journal_;
  std::set<std::pair<std::string, std::string>> held_back_;  // name, RegoDate
};

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_REMEMBERED_H_
