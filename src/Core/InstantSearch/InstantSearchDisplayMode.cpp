/*
 * Turns the flags a page classification script reports into a display mode, and a mode into a
 * panel size and a crop choice.
 */
#include "Core/InstantSearch/InstantSearchDisplayMode.h"

namespace InstantSearchDisplayModes {

Platform::Size panelSize(InstantSearchDisplayMode mode)
{
    switch (mode) {
    // Only googleFallback gets the taller panel; the other modes leave the switch and get 700 ×
    // 600.
    case InstantSearchDisplayMode::googleFallback: return Platform::Size{700, 700};
    case InstantSearchDisplayMode::standard:
    case InstantSearchDisplayMode::googleAI: break;
    }
    return Platform::Size{700, 600};
}

bool shouldCropGoogleAIPage(InstantSearchDisplayMode mode)
{
    return mode == InstantSearchDisplayMode::googleAI;
}

InstantSearchDisplayMode classify(bool isGoogle, bool hasAi, bool isBotCheck)
{
    // The robot check comes first: isGoogle false with isBotCheck true still gives googleFallback.
    if (isBotCheck) {
        return InstantSearchDisplayMode::googleFallback;
    }
    if (!isGoogle) {
        return InstantSearchDisplayMode::standard;
    }
    return hasAi ? InstantSearchDisplayMode::googleAI : InstantSearchDisplayMode::googleFallback;
}

InstantSearchDisplayMode classify(const std::optional<nlohmann::json>& result)
{
    auto flag = [&](const char* key) {
        // No result, or one that is not an object, makes every flag false, which classifies as
        // standard.
        if (!result || !result->is_object()) {
            return false;
        }
        const auto found = result->find(key);
        return found != result->end() && found->is_boolean() && found->get<bool>();
    };
    return classify(flag("isGoogle"), flag("hasAi"), flag("isBotCheck"));
}

}  // namespace InstantSearchDisplayModes
