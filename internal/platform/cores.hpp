#pragma once
// The processor cores this process may run on.

namespace platform {

// The cores in the process's affinity (a user may have bound it to some with taskset, systemd's
// CPUAffinity or start /affinity); all the system's when that cannot be read. At least 1.
unsigned UsableCores();

}  // namespace platform
