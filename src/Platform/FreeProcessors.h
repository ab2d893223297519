#pragma once

// How many processors a batch of independent work can keep busy right now
// without crowding a desktop that is already busy: the machine's idle
// processors (online ones less the load average of the last minute), never
// more than this process may run on (its affinity) and at least one.
namespace Platform {

unsigned freeProcessorCount();

// The rule itself: `usable` processors allowed to this process, `online` in
// the machine, `load` the one-minute load average.
unsigned freeProcessorCount(unsigned usable, unsigned online, double load);

}  // namespace Platform
