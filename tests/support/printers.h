// How test parameters read in test names and failure messages (GoogleTest would otherwise
// print their raw bytes, pointers included, which makes the names change from run to run).
#pragma once

#include <ostream>

#include "console/records.h"
#include "platform/machine.h"

namespace korve::platform {
inline void PrintTo(MachineKind kind, std::ostream* os) { *os << (kind == MachineKind::Orvex ? "orvex" : "pc"); }
}  // namespace korve::platform

namespace korve {
inline void PrintTo(MachineFamily family, std::ostream* os) {
    *os << (family == MachineFamily::Orvex ? "Orvex" : "PcCompatible");
}
}  // namespace korve
