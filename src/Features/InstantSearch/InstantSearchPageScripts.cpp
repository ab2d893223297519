/*
 * Holds the page scripts as static strings, each built once and returned by reference, plus a call
 * string built on each use. The classification script reports what kind of page is shown, and the
 * plate script installs a switch once per page. setHideAiPlateCall drives that switch afterwards,
 * so it only acts once aiPlateScript has run in that page.
 */
#include "Features/InstantSearch/InstantSearchPageScripts.h"

namespace InstantSearchPageScripts {

const std::string& classificationScript()
{
    // An immediately invoked arrow function, so evaluating it yields the object. The phrase tests
    // lowercase both sides, so they ignore case, and they see only the first 6000 characters of
    // the body text. The host test wants 'google.' at the start of the host or after a dot. hasAi
    // holds if any one of the address, plate or text tests does.
    static const std::string script = R"JS((() => {
  const host = (location && location.hostname) || '';
  const params = new URLSearchParams((location && location.search) || '');
  const body = document.body ? String(document.body.innerText || '').slice(0, 6000) : '';
  const lowered = body.toLowerCase();
  const containsAny = (phrases) => phrases.some((phrase) => lowered.includes(phrase.toLowerCase()));
  const plateLabels = ['Ask anything', '何でも聞いてください'];
  const isGoogle = /(^|\.)google\./i.test(host);
  const isAiModeAddress = params.get('udm') === '50';
  const hasAiPlate = document.querySelector('[data-xid="aim-mars-input-plate"]') !== null ||
    Array.from(document.querySelectorAll('textarea')).some((area) =>
      plateLabels.includes(area.getAttribute('aria-label')) || plateLabels.includes(area.getAttribute('placeholder')));
  const hasAiText = containsAny(['AI Overview', 'AI による概要', 'AI モード', 'AI Mode']);
  const isBotCheck = containsAny(['unusual traffic', 'not a robot', "I'm not a robot", 'Before you continue',
                                  'このページについて']);
  return { isGoogle: isGoogle, hasAi: isAiModeAddress || hasAiPlate || hasAiText, isBotCheck: isBotCheck };
})())JS";
    return script;
}

const std::string& aiPlateScript()
{
    // The installed flag makes a second run on one page return at once, so at most one observer is
    // attached. hide stashes an element's inline values and priorities only on its first hide, so
    // repeated hides keep the page's own values. restore drops properties that were empty and sets
    // the rest back. While the switch is off, page changes hide only the skip links again. The
    // observer is attached only if the body exists when the script runs.
    static const std::string script = R"JS((() => {
  if (window.__ccAiPlateToggleInstalled === true) {
    return;
  }
  window.__ccAiPlateToggleInstalled = true;
  window.__ccHideAiPlateEnabled = true;

  const properties = ['display', 'height', 'min-height', 'padding', 'margin'];
  const plateLabels = ['Ask anything', '何でも聞いてください'];
  const skipLinkTexts = ['メイン コンテンツにスキップ', 'Skip to main content'];

  const hide = (element) => {
    if (!element.__ccStashedStyle) {
      const values = {};
      const priorities = {};
      for (const name of properties) {
        values[name] = element.style.getPropertyValue(name);
        priorities[name] = element.style.getPropertyPriority(name);
      }
      element.__ccStashedStyle = values;
      element.__ccStashedPriority = priorities;
    }
    element.style.setProperty('display', 'none', 'important');
    for (const name of properties.slice(1)) {
      element.style.setProperty(name, '0', 'important');
    }
  };

  const restore = (element) => {
    const values = element.__ccStashedStyle;
    if (!values) {
      return;
    }
    const priorities = element.__ccStashedPriority || {};
    for (const name of properties) {
      if (!values[name]) {
        element.style.removeProperty(name);
      } else {
        element.style.setProperty(name, values[name], priorities[name] || '');
      }
    }
    delete element.__ccStashedStyle;
    delete element.__ccStashedPriority;
  };

  const targets = () => {
    const found = new Set();
    const plate = document.querySelector('[data-xid="aim-mars-input-plate"]');
    if (plate) {
      found.add(plate);
    }
    for (const area of document.querySelectorAll('textarea')) {
      if (plateLabels.includes(area.getAttribute('aria-label')) || plateLabels.includes(area.getAttribute('placeholder'))) {
        const container = area.closest('.esoFne');
        if (container) {
          found.add(container);
        }
      }
    }
    for (const element of document.querySelectorAll('.iKaRFc')) {
      found.add(element);
    }
    return Array.from(found);
  };

  const skipLinks = () => Array.from(document.querySelectorAll('a'))
    .filter((link) => skipLinkTexts.includes(String(link.textContent || '').trim()));

  // Skip links stay hidden whatever the switch says.
  const hideSkipLinks = () => {
    const links = skipLinks();
    links.forEach(hide);
    return links.length;
  };

  const apply = () => {
    const skipLinkTargetCount = hideSkipLinks();
    const list = targets();
    if (window.__ccHideAiPlateEnabled) {
      list.forEach(hide);
    } else {
      list.forEach(restore);
    }
    return { targetCount: list.length, skipLinkTargetCount: skipLinkTargetCount };
  };

  window.__ccSetHideAiPlate = (enabled) => {
    window.__ccHideAiPlateEnabled = !!enabled;
    const counts = apply();
    return { enabled: window.__ccHideAiPlateEnabled, targetCount: counts.targetCount,
             skipLinkTargetCount: counts.skipLinkTargetCount };
  };

  apply();
  if (document.body) {
    new MutationObserver(() => {
      if (window.__ccHideAiPlateEnabled) {
        apply();
      } else {
        hideSkipLinks();
      }
    }).observe(document.body, { childList: true, subtree: true });
  }
})())JS";
    return script;
}

std::string setHideAiPlateCall(bool hides)
{
    // The optional call makes the expression evaluate to undefined, without throwing, on a page
    // where the switch is not installed.
    return std::string("window.__ccSetHideAiPlate?.(") + (hides ? "true" : "false") + ");";
}

}  // namespace InstantSearchPageScripts
