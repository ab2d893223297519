/*
 * Builds the JavaScript handed to chat pages as plain strings: two install-once user scripts that
 * share one test for editable targets, a page-state query, and a horizontal-scroll probe built per
 * call with its numbers written in as decimal literals. The focus script records the caret or
 * selection as the user works and puts save and restore functions on window. The input-method
 * guard blocks the Enter keys that confirm a composition. Each installed script sets a flag on
 * window first, so running it again in the same frame installs nothing.
 */
#include "Features/ChatBrowser/ChatPageScripts.h"

#include <charconv>
#include <cmath>

namespace {

// Shared by both scripts: which event targets count as editable.
constexpr const char* editableElementFunction = R"JS(
  const editableSelector =
    'textarea, input, [contenteditable=""], [contenteditable="true"], [role="textbox"]';
  const nonTextInputTypes = new Set([
    'button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit'
  ]);
  function editableElementFor(target) {
    if (!target || target.nodeType !== Node.ELEMENT_NODE) {
      return null;
    }
    const element = target.closest(editableSelector);
    if (!element) {
      return null;
    }
    if (element.localName === 'input' &&
        nonTextInputTypes.has(String(element.type || '').toLowerCase())) {
      return null;
    }
    return element;
  }
)JS";

// The shared editable test is spliced in, so both scripts agree on what is editable. Three kinds
// of state are saved: a text control's offsets and direction, a contenteditable range lying wholly
// inside the element, or a non-collapsed document selection; a collapsed selection outside any
// editable clears the state. Restore replays one step at once, on the next frame, and after 50 and
// 150 ms, and saving stays off until the last step, so focus events caused by the restore never
// overwrite what is being restored. An element that has left the document is not refocused.
const std::string focusStatePreservationSource = R"JS((function () {
  if (window.__quorvelaiFocusStatePreservationInstalled) {
    return;
  }
  window.__quorvelaiFocusStatePreservationInstalled = true;
  let isRestoringFocusState = false;
)JS" + std::string(editableElementFunction) + R"JS(
  function isTextControl(element) {
    if (element.localName !== 'input' && element.localName !== 'textarea') {
      return false;
    }
    try {
      return typeof element.selectionStart === 'number';
    } catch (error) {
      return false;
    }
  }

  function clearFocusState() {
    window.__quorvelaiFocusElement = null;
    window.__quorvelaiFocusState = null;
    window.__quorvelaiFocusRange = null;
  }

  function saveFocusState(target) {
    if (isRestoringFocusState) {
      return;
    }
    if (target === undefined) {
      target = document.activeElement;
    }
    const element = editableElementFor(target);
    const selection = window.getSelection ? window.getSelection() : null;
    if (element) {
      window.__quorvelaiFocusElement = element;
      if (isTextControl(element)) {
        window.__quorvelaiFocusState = {
          kind: 'textControl',
          start: element.selectionStart,
          end: element.selectionEnd,
          direction: element.selectionDirection || 'none'
        };
        window.__quorvelaiFocusRange = null;
      } else {
        window.__quorvelaiFocusState = { kind: 'contentEditable' };
        let range = null;
        if (selection && selection.rangeCount > 0) {
          const first = selection.getRangeAt(0);
          if (element.contains(first.startContainer) && element.contains(first.endContainer)) {
            range = first.cloneRange();
          }
        }
        window.__quorvelaiFocusRange = range;
      }
      return;
    }
    if (!selection || selection.rangeCount === 0 || selection.isCollapsed) {
      clearFocusState();
      return;
    }
    window.__quorvelaiFocusElement = null;
    window.__quorvelaiFocusState = { kind: 'documentSelection' };
    window.__quorvelaiFocusRange = selection.getRangeAt(0).cloneRange();
  }

  function replaceSelection(range) {
    const selection = window.getSelection ? window.getSelection() : null;
    if (!selection) {
      return;
    }
    selection.removeAllRanges();
    selection.addRange(range);
  }

  window.__quorvelaiSaveFocusState = function () {
    saveFocusState(document.activeElement);
  };

  window.__quorvelaiRestoreFocusState = function () {
    const element = window.__quorvelaiFocusElement;
    const state = window.__quorvelaiFocusState;
    const savedRange = window.__quorvelaiFocusRange;
    const range = savedRange ? savedRange.cloneRange() : null;
    if (!state) {
      return;
    }
    const restoreStep = function () {
      if (state.kind === 'documentSelection') {
        if (range) {
          replaceSelection(range);
        }
        return;
      }
      if (!element || !element.isConnected || element.ownerDocument !== document) {
        return;
      }
      try {
        element.focus({ preventScroll: true });
      } catch (error) {
        element.focus();
      }
      if (state.kind === 'textControl') {
        if (typeof element.setSelectionRange === 'function') {
          try {
            element.setSelectionRange(state.start, state.end, state.direction);
          } catch (error) {
          }
        }
      } else if (state.kind === 'contentEditable' && range) {
        replaceSelection(range);
      }
    };
    isRestoringFocusState = true;
    restoreStep();
    window.requestAnimationFrame(restoreStep);
    window.setTimeout(restoreStep, 50);
    window.setTimeout(function () {
      restoreStep();
      isRestoringFocusState = false;
    }, 150);
  };

  for (const type of ['focusin', 'input', 'keyup', 'mouseup']) {
    document.addEventListener(type, function (event) {
      saveFocusState(event.target);
    }, true);
  }
})();
)JS";

// Composition is tracked from compositionstart and compositionend on editable targets. An Enter
// keydown counts as confirming a composition when the event is marked isComposing, has keyCode
// 229, or comes between those two events; it is then blocked in the capture phase before page
// handlers see it, and every further Enter keydown stays blocked until an Enter keyup, which also
// catches auto-repeat. Blur clears both flags so a lost keyup cannot leave Enter blocked.
const std::string imeGuardSource = R"JS((function () {
  if (window.__quorvelaiImeGuardInstalled) {
    return;
  }
  window.__quorvelaiImeGuardInstalled = true;
  let isComposing = false;
  let suppressEnterUntilKeyUp = false;
)JS" + std::string(editableElementFunction) +
                                   R"JS(
  function isEnter(event) {
    return event.key === 'Enter' || event.code === 'Enter' || event.keyCode === 13;
  }

  document.addEventListener('compositionstart', function (event) {
    if (editableElementFor(event.target)) {
      isComposing = true;
    }
  }, true);
  document.addEventListener('compositionend', function (event) {
    if (editableElementFor(event.target)) {
      isComposing = false;
    }
  }, true);
  document.addEventListener('keydown', function (event) {
    if (!isEnter(event) || !editableElementFor(event.target)) {
      return;
    }
    const isInputMethodEnter = event.isComposing === true || event.keyCode === 229 || isComposing;
    if (!isInputMethodEnter && !suppressEnterUntilKeyUp) {
      return;
    }
    suppressEnterUntilKeyUp = true;
    event.preventDefault();
    event.stopPropagation();
    event.stopImmediatePropagation();
  }, true);
  document.addEventListener('keyup', function (event) {
    if (isEnter(event)) {
      suppressEnterUntilKeyUp = false;
    }
  }, true);
  document.addEventListener('blur', function () {
    isComposing = false;
    suppressEnterUntilKeyUp = false;
  }, true);
})();
)JS";

// Evaluated for its value: the object the function returns is the script's result; textLength is
// the trimmed length of the body's text, 0 when there is no body yet.
const std::string claudePageStateSource = R"JS((function () {
  const body = document.body;
  return {
    href: window.location.href,
    readyState: document.readyState,
    textLength: body ? String(body.innerText || '').trim().length : 0
  };
})();
)JS";

// The shortest decimal text that reads back as `value` (JavaScript syntax).
std::string shortestDecimal(double value)
{
    // to_chars would write "inf" or "nan", which JavaScript would read as unknown names, so any
    // non-finite value becomes 0.
    if (!std::isfinite(value)) {
        return "0";
    }
    if (value == 0) {
        return "0";  // also for -0
    }
    char buffer[64];
    // to_chars with no format writes the shortest form that reads back exactly, e.g. 0.1 gives
    // "0.1" and 1e21 gives "1e+21", both valid JavaScript numbers; 64 characters is more than any
    // double needs.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

namespace FocusStatePreservationUserScript {

// The same static string each time; it is the same in every frame and for every tab.
const std::string& make()
{
    return focusStatePreservationSource;
}

}  // namespace FocusStatePreservationUserScript

namespace IMEGuardUserScript {

std::optional<std::string> makeIfNeeded(ChatBrowserTab tab)
{
    // Tabs that don't need the guard get no script at all.
    if (!ChatBrowserTabs::needsIMEGuard(tab)) {
        return std::nullopt;
    }
    return imeGuardSource;
}

}  // namespace IMEGuardUserScript

namespace ChatPageScripts {

const std::string& claudePageState()
{
    return claudePageStateSource;
}

// The probe walks up from the element under the point and stops at html, body and the scrolling
// element, so page-level scrolling never counts. An element counts only when its overflow-x is
// auto, scroll or overlay and its content is more than 2 px wider than its box.
std::string horizontalScrollProbe(double x, double y, double width, double height)
{
    std::string script = R"JS((function () {
  const viewportWidth = window.innerWidth || document.documentElement.clientWidth;
  const viewportHeight = window.innerHeight || document.documentElement.clientHeight;
  const x = )JS";
    // The point is scaled from view pixels to the page's viewport: x = 100 in a view 400 wide with
    // innerWidth 800 gives 100 * 800 / 400 = 200.
    script += shortestDecimal(x) + " * viewportWidth / " + shortestDecimal(width) + ";\n  const y = ";
    script += shortestDecimal(y) + " * viewportHeight / " + shortestDecimal(height) + ";\n";
    script += R"JS(  let element = document.elementFromPoint(x, y);
  while (element && element !== document.documentElement && element !== document.body &&
         element !== document.scrollingElement) {
    const overflowX = window.getComputedStyle(element).overflowX;
    if ((overflowX === 'auto' || overflowX === 'scroll' || overflowX === 'overlay') &&
        element.scrollWidth > element.clientWidth + 2) {
      return true;
    }
    element = element.parentElement;
  }
  return false;
})();
)JS";
    return script;
}

}  // namespace ChatPageScripts
