// The bridge from the system's log facade into Python's `logging`.
#pragma once

#include "binding/ref.hpp"

namespace solvane::py {

// Installs the bridge as the process's log sink, holding `logging_module`,
// then sets the facade's maximum level to Debug. When a sink is already
// installed (the module initialised twice in one process) the new bridge is
// dropped and the level left as it is. With the interpreter lock held.
void install_log_bridge(Ref logging_module);

}  // namespace solvane::py
