#pragma once
// The number of descriptors the process may hold open.

namespace platform {

// Raises the soft limit on open descriptors to the hard limit, so that connections are bounded by
// what the administrator allows, not by the low soft default (often 1024). Leaves it as it is,
// quietly, where the system refuses (a sandbox that forbids the call); nothing on Windows, whose
// sockets have no such limit.
void RaiseDescriptorLimit();

}  // namespace platform
