#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace Platform::SystemLog {

// One diagnostic line ("TypeName: what failed: error") to the journal when
// the process runs under it, otherwise to standard error.
void write(std::string_view line);

// Tests read the lines instead; an empty function restores the journal.
void setSinkForTesting(std::function<void(std::string)> sink);

}  // namespace Platform::SystemLog
