#pragma once

#include <optional>
#include <string>

#include "Core/Chat/ChatBrowserTab.h"

// The scripts every chat page gets at document start, in every frame.
//
// The focus-preservation script keeps the last focused editable element with
// its caret or selection (window.__quorvelaiSaveFocusState /
// window.__quorvelaiRestoreFocusState).
namespace FocusStatePreservationUserScript {
const std::string& make();
}

// The input-method guard keeps the Enter that confirms a composition from
// also sending the message; only tabs that need it get it.
namespace IMEGuardUserScript {
std::optional<std::string> makeIfNeeded(ChatBrowserTab tab);
}

namespace ChatPageScripts {
inline constexpr const char* saveFocusState = "window.__quorvelaiSaveFocusState?.();";
inline constexpr const char* restoreFocusState = "window.__quorvelaiRestoreFocusState?.();";

// Answers {href, readyState, textLength} of the page (blank-page check).
const std::string& claudePageState();

// Answers whether the viewport point (x, y) of a view `width` x `height`
// (top-down, view pixels) lies inside an element that scrolls horizontally.
std::string horizontalScrollProbe(double x, double y, double width, double height);
}  // namespace ChatPageScripts
