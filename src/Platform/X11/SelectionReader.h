#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "Platform/Pasteboard.h"

namespace Platform::SelectionReader {

// Reads the CLIPBOARD selection of the display named `displayName` on a
// connection of its own, on the calling thread (never the main one): the
// owner's target list, then each chosen target's bytes, within `limits`
// (see PasteboardReadLimits). `textOnly` reads the text targets only, in the
// order of preference, and stops at the first that gives bytes.
//
// Nothing when the display cannot be reached, nobody owns the selection, it
// offers no target worth reading, or `stop` was requested. The snapshot's
// change count is left for the caller to set.
std::optional<PasteboardSnapshot> read(const std::string& displayName, bool textOnly,
                                       const PasteboardReadLimits& limits, std::stop_token stop);

}  // namespace Platform::SelectionReader
