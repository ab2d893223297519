#pragma once

#include <sys/types.h>

namespace Platform {

// Below the sound server's own threads (PulseAudio asks for 5), above
// everything that is not audio.
inline constexpr int audioThreadPriority = 4;

// Runs `thread` (a thread id of this process) with real-time round-robin
// scheduling at `priority`, reset for children it forks: directly when our
// limits allow, otherwise through RealtimeKit on the system bus, as sound
// servers' clients do. False when neither did; the thread then runs as before.
bool raiseThreadToRealtime(pid_t thread, int priority);
// The same for a thread of another process of ours (`process`, same user).
bool raiseThreadToRealtime(pid_t process, pid_t thread, int priority);

}  // namespace Platform
