#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "Core/Clipboard/FunctionKeyPanelContent.h"

// How the instant search panel shows its page, decided by what the page is.
enum class InstantSearchDisplayMode {
    // Not a page of the search provider, or not classified yet.
    standard,
    // A provider page without an AI answer, or its robot check.
    googleFallback,
    // The provider's AI answer page.
    googleAI,
};

namespace InstantSearchDisplayModes {

// 700 × 600, or 700 × 700 for googleFallback.
Platform::Size panelSize(InstantSearchDisplayMode mode);

// Only the AI answer page is shown cropped (and has the plate toggle).
bool shouldCropGoogleAIPage(InstantSearchDisplayMode mode);

// The mode for what the classification script found on the page.
InstantSearchDisplayMode classify(bool isGoogle, bool hasAi, bool isBotCheck);

// The mode for the classification script's result: an object with the Bool
// members "isGoogle", "hasAi" and "isBotCheck". A failed evaluation (nothing)
// or any other result counts as an empty object, a missing or non-Bool member
// as false.
InstantSearchDisplayMode classify(const std::optional<nlohmann::json>& result);

}  // namespace InstantSearchDisplayModes
