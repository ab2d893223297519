#pragma once

#include <string>

// The scripts the instant search runs in its page.
namespace InstantSearchPageScripts {

// One expression answering { isGoogle, hasAi, isBotCheck } for the page:
// whether its host is the search provider's, whether it shows an AI answer
// (AI mode address, the AI input plate, or an AI heading in the first 6000
// characters of the body's text), and whether it is a robot check.
const std::string& classificationScript();

// Installs, once per page, the switch that hides the AI answer page's
// follow-up input plate (window.__ccSetHideAiPlate(enabled)), hides the
// plate and the skip links, and keeps them hidden while the page changes.
const std::string& aiPlateScript();

// Calls the switch with `hides`; does nothing on a page without it.
std::string setHideAiPlateCall(bool hides);

}  // namespace InstantSearchPageScripts
