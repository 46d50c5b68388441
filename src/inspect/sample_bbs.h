// A complete small BBS written from nothing, for trying quorvane out.
#ifndef QUORVANE_INSPECT_SAMPLE_BBS_H_
#define QUORVANE_INSPECT_SAMPLE_BBS_H_

#include <cstdint>
#include <string>

#include "host/host.h"

namespace quorvane {

struct SampleSummary {
  uint32_t users = 0;
  uint32_t due = 0;  // users at level 20 whose RegoDate has come
};

// Writes under the host directory dir: EZY\CONFIG.EZY and EZY\CONSTANT.EZY
// (directories on drive C:, meant to be mapped onto dir), the user files in
// EZY\, the message base folders EZY\MSG\AREA1 to AREA16, and USERMSG.TXT and USERWARN.TXT in
// dir itself. Users are a mix: due at level 20, due later, and at other
// levels, with RegoDates around today. dir must not hold a BBS already.
// Throws an Error when a file cannot be written.
SampleSummary WriteSampleBbs(Host* host, const std::string& dir, uint32_t users,
                             const LocalTime& today);

}  // namespace quorvane

#endif  // QUORVANE_INSPECT_SAMPLE_BBS_H_
