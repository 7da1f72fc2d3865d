#pragma once
// The number of files (sockets included) the process may hold open. A host
// keeps a descriptor for every connection it serves, waits on or is still
// closing, and the usual soft limit of 1,024 is soon reached under a burst
// of connections; the hard limit is what the system lets the process go
// up to. Everything here waits on sockets with poll, never select, so a
// descriptor above 1,024 is safe.
#include <cstdint>

// Raises the soft limit of open files to the hard limit (or as close to it
// as the system takes). Returns the soft limit in force afterwards; 0 when
// the system does not say. Called once at the start of each program.
uint64_t RaiseOpenFileLimit();
