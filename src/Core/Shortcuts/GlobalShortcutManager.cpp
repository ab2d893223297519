/*
 * Routes the events of one global event tap to three features switched on and off in preferences:
 * the fn-key panel, Ctrl+C twice instant search and typing sounds. In a Wayland session it also
 * binds the panel and search shortcuts at the desktop portal. Enabling a feature checks access,
 * stores the setting and starts the tap, and it undoes the setting if the tap fails. Disabling
 * clears the setting and stops the tap once no feature is left. A Ctrl+C pair creates a
 * PasteboardWait that polls the clipboard at fixed checkpoints, and desktop binding runs one
 * asynchronous request at a time, repeating until the request matches the settings.
 */
#include "Core/Shortcuts/GlobalShortcutManager.h"

#include <algorithm>

#include "Core/Settings/SettingsSchema.h"
#include "Core/Support/Text.h"
#include "Platform/DisplaySession.h"

// One pending Ctrl+C-twice lookup. It holds the change count at the first press (unset means the
// first look already counts as changed), the second press's server time handed to the panel, the
// moment waiting began that the checkpoints are measured from, the index of the next checkpoint
// and the timer handle. It is shared between pasteboardWaits_ and its own scheduled callbacks.
struct PasteboardWait {
    std::optional<long> fromChangeCount;
    // The first press's time on the X server's clock.
    std::optional<std::uint32_t> firstPressTime;
    std::uint32_t eventTime = 0;
    Platform::Clock::TimePoint start;
    std::size_t nextCheckpoint = 0;
    Platform::ClockTimer timer;
};

namespace {

// Counts every key code in the closed range rightCommand..rightControl as a modifier, so it
// depends on those VirtualKey values being consecutive.
bool isModifierKeyCode(int keyCode)
{
    return keyCode >= Platform::VirtualKey::rightCommand && keyCode <= Platform::VirtualKey::rightControl;
}

using DesktopShortcut = Platform::DesktopPortal::GlobalShortcuts::Shortcut;

// Compares element by element and in order. Lists of different lengths are unequal, and so is the
// same set of shortcuts in another order.
bool sameShortcuts(const std::vector<DesktopShortcut>& a, const std::vector<DesktopShortcut>& b)
{
    return std::ranges::equal(a, b, [](const DesktopShortcut& x, const DesktopShortcut& y) {
        return x.id == y.id && x.description == y.description && x.preferredTrigger == y.preferredTrigger;
    });
}

// A press heard by both the tap and the desktop arrives twice within this.
constexpr auto echoInterval = std::chrono::milliseconds(400);

}  // namespace

GlobalShortcutManager::GlobalShortcutManager(Environment environment) : environment_(std::move(environment)) {}

GlobalShortcutManager::~GlobalShortcutManager() = default;

// Made with new on the first call and never deleted, so it stays alive during static destruction.
// The desktop-shortcut factory is set only in a Wayland session. Under X11 it stays empty, and
// updateDesktopShortcuts then returns at once.
GlobalShortcutManager& GlobalShortcutManager::shared()
{
    static auto* manager = new GlobalShortcutManager(Environment{
        .preferences = Platform::Preferences::shared(),
        .pasteboard = Platform::Pasteboard::general(),
        .clock = Platform::Clock::system(),
        .permission = GlobalKeyboardPermissionService::shared(),
        .typingSounds = TypingSoundService::shared(),
        .monitor = ClipboardHistoryMonitor::shared(),
        .makeTap = [](const std::string& substitute) { return Platform::GlobalEventTap::create(substitute); },
        .makeDesktopShortcuts = Platform::DisplaySession::isWayland()
                                    ? std::function([] { return Platform::DesktopPortal::GlobalShortcuts::create(); })
                                    : nullptr,
    });
    return *manager;
}

std::string GlobalShortcutManager::functionKeyName(const Platform::Preferences& preferences)
{
    std::string key = Settings::functionKeySubstitute.get(preferences);
    // Keysym names join words with underscores ("Scroll_Lock").
    std::ranges::replace(key, '_', ' ');
    return "fnキー（" + key + "）";
}

// MARK: - Features

void GlobalShortcutManager::startConfiguredShortcutsIfAvailable()
{
    // Desktop bindings are refreshed before the access check, so portal shortcuts can still be
    // bound when the tap cannot listen.
    updateDesktopShortcuts();
    if (!hasConfiguredShortcuts() || !environment_.permission.hasInputMonitoringAccess()) {
        return;
    }
    environment_.typingSounds.applyStoredPreferences();
    if (Settings::functionKeyPanelEnabled.get(environment_.preferences)) {
        // Clipboard history monitoring runs only while the fn-key panel is on, here and in the
        // enable/disable pair.
        environment_.monitor.start();
    }
    (void)startEventTapIfNeeded();
}

bool GlobalShortcutManager::enableFunctionKeyPanelShortcut()
{
    // Access is checked before anything is stored, so a refusal leaves preferences untouched.
    if (!requestInputMonitoringAccessIfNeeded()) {
        return false;
    }
    Settings::functionKeyPanelEnabled.set(true, environment_.preferences);
    if (!startEventTapIfNeeded()) {
        // Not running: the next launch must not switch it on either.
        Settings::functionKeyPanelEnabled.set(false, environment_.preferences);
        return false;
    }
    // The monitor starts only once the tap is running. The desktop update then adds the panel
    // binding.
    environment_.monitor.start();
    updateDesktopShortcuts();
    return true;
}

void GlobalShortcutManager::disableFunctionKeyPanelShortcut()
{
    Settings::functionKeyPanelEnabled.set(false, environment_.preferences);
    environment_.monitor.stop();
    updateDesktopShortcuts();
    // The tap stops only if the other features are off as well, and then the panel is hidden too.
    stopEventTapIfNoShortcutsRemain();
}

bool GlobalShortcutManager::enableCommandCTwiceInstantSearchShortcut()
{
    if (!requestInputMonitoringAccessIfNeeded()) {
        return false;
    }
    Settings::commandCTwiceInstantSearchEnabled.set(true, environment_.preferences);
    if (!startEventTapIfNeeded()) {
        Settings::commandCTwiceInstantSearchEnabled.set(false, environment_.preferences);
        return false;
    }
    updateDesktopShortcuts();
    return true;
}

void GlobalShortcutManager::disableCommandCTwiceInstantSearchShortcut()
{
    Settings::commandCTwiceInstantSearchEnabled.set(false, environment_.preferences);
    updateDesktopShortcuts();
    // Dropping the half-made pair means a first press from before disabling cannot pair with a
    // press after re-enabling.
    lastCommandCTwiceKeyDownTime_.reset();
    firstCommandCPasteboardChangeCount_.reset();
    stopEventTapIfNoShortcutsRemain();
}

bool GlobalShortcutManager::enableTypingSound()
{
    if (!requestInputMonitoringAccessIfNeeded()) {
        return false;
    }
    // Typing sounds have no desktop binding, so there is no desktop update here. The rollback
    // follows the same pattern as the other features.
    environment_.typingSounds.setEnabled(true);
    if (!startEventTapIfNeeded()) {
        environment_.typingSounds.setEnabled(false);
        return false;
    }
    return true;
}

void GlobalShortcutManager::disableTypingSound()
{
    environment_.typingSounds.setEnabled(false);
    // Forgetting held keys means that after re-enabling, a still-held fn or modifier is not taken
    // as already down, which would turn its next event into an up sound.
    isTypingFunctionKeyPressed_ = false;
    typingPressedModifierKeyCodes_.clear();
    stopEventTapIfNoShortcutsRemain();
}

bool GlobalShortcutManager::requestInputMonitoringAccessIfNeeded()
{
    // The service's request only checks again, so false here means no access right now.
    if (environment_.permission.hasInputMonitoringAccess()) {
        return true;
    }
    return environment_.permission.requestInputMonitoringAccess();
}

bool GlobalShortcutManager::hasConfiguredShortcuts() const
{
    return Settings::functionKeyPanelEnabled.get(environment_.preferences) ||
           Settings::commandCTwiceInstantSearchEnabled.get(environment_.preferences) || isTypingSoundEnabled();
}

bool GlobalShortcutManager::isTypingSoundEnabled() const
{
    return Settings::typingSoundEnabled.get(environment_.preferences);
}

// MARK: - The tap

bool GlobalShortcutManager::startEventTapIfNeeded()
{
    // An existing tap is reused. The substitute key is read only when a new tap is made, so a
    // changed substitute takes effect after the tap is restarted.
    if (tap_) {
        return true;
    }
    auto tap = environment_.makeTap(Settings::functionKeySubstitute.get(environment_.preferences));
    if (!tap) {
        return false;
    }
    // Connected before start() so that events arriving as soon as the tap runs reach handleEvent.
    // If start fails, the local tap and its connection are destroyed and tap_ stays empty.
    tap->signalEvent().connect(sigc::mem_fun(*this, &GlobalShortcutManager::handleEvent));
    if (!tap->start()) {
        return false;
    }
    tap_ = std::move(tap);
    return true;
}

void GlobalShortcutManager::stopEventTap()
{
    if (tap_) {
        tap_->stop();
        tap_.reset();
    }
    // Key state is cleared even when no tap ran, so the next tap starts with nothing held.
    isFunctionKeyPressed_ = false;
    isTypingFunctionKeyPressed_ = false;
    typingPressedModifierKeyCodes_.clear();
    lastCommandCTwiceKeyDownTime_.reset();
    firstCommandCPasteboardChangeCount_.reset();
}

void GlobalShortcutManager::stopEventTapIfNoShortcutsRemain()
{
    if (hasConfiguredShortcuts()) {
        return;
    }
    // With no feature left, nothing could toggle the panel again, so it is hidden.
    if (panel_ != nullptr) {
        panel_->hide();
    }
    stopEventTap();
}

void GlobalShortcutManager::handleEvent(const Platform::TapEvent& event)
{
    using Type = Platform::TapEventType;
    // Key and flag events go to typing sounds first and then to the shortcut logic. Mouse buttons
    // only make sounds, and other mouse buttons are ignored.
    switch (event.type) {
    case Type::leftMouseDown:
        if (isTypingSoundEnabled()) {
            environment_.typingSounds.playLeftMouseDown();
        }
        break;
    case Type::leftMouseUp:
        if (isTypingSoundEnabled()) {
            environment_.typingSounds.playLeftMouseUp();
        }
        break;
    case Type::rightMouseDown:
        if (isTypingSoundEnabled()) {
            environment_.typingSounds.playRightMouseDown();
        }
        break;
    case Type::rightMouseUp:
        if (isTypingSoundEnabled()) {
            environment_.typingSounds.playRightMouseUp();
        }
        break;
    case Type::keyDown:
        handleTypingSoundKeyDown(event);
        handleKeyDown(event);
        break;
    case Type::keyUp: handleTypingSoundKeyUp(event); break;
    case Type::flagsChanged:
        handleTypingSoundFlagsChanged(event);
        handleFunctionKeyFlagsChanged(event);
        break;
    case Type::otherMouseDown:
    case Type::otherMouseUp: break;
    }
}

// MARK: - fn and Ctrl+C twice

void GlobalShortcutManager::handleFunctionKeyFlagsChanged(const Platform::TapEvent& event)
{
    if (!Settings::functionKeyPanelEnabled.get(environment_.preferences)) {
        return;
    }
    // Whether fn is down comes from the secondaryFn flag, not the key code. Example: a flags event
    // with fn set while isFunctionKeyPressed_ is false toggles once. Later flag changes with fn
    // still set, such as Shift pressed, are ignored until an event without fn clears the state.
    const bool down = (event.flags & Platform::EventFlags::secondaryFn) != 0;
    if (isFunctionKeyPressed_ && !down) {
        isFunctionKeyPressed_ = false;
        return;
    }
    if (!down || isFunctionKeyPressed_) {
        return;
    }
    isFunctionKeyPressed_ = true;
    toggleFunctionKeyPanel(event.timestamp, false);
}

void GlobalShortcutManager::toggleFunctionKeyPanel(std::uint32_t eventTime, bool fromDesktop)
{
    // The echo check runs only when a panel exists, so without a panel no toggle time is recorded.
    if (panel_ != nullptr && !isEchoOfOtherSource(fromDesktop)) {
        panel_->toggleNearMouse(eventTime);
    }
}

bool GlobalShortcutManager::isEchoOfOtherSource(bool fromDesktop)
{
    // Example: a tap toggle at 0 ms is recorded. A desktop activation at 120 ms comes from the
    // other source within 400 ms, so it is swallowed and the record is cleared. A third press at
    // 300 ms from either source then toggles again. A repeat from the same source is never an
    // echo.
    const auto now = environment_.clock.now();
    const bool echo =
        lastPanelToggle_ && lastPanelToggleFromDesktop_ != fromDesktop && now - *lastPanelToggle_ < echoInterval;
    if (!echo) {
        lastPanelToggle_ = now;
        lastPanelToggleFromDesktop_ = fromDesktop;
    } else {
        lastPanelToggle_.reset();
    }
    return echo;
}

// MARK: - The desktop's shortcuts

// Binds at the desktop what is switched on: the fn-key panel with its
// substitute key as the preferred trigger, and the instant search of the
// latest copy in place of Ctrl+C twice, which cannot reach the desktop's own
// applications. Nothing is asked of the desktop again while the list stays.
void GlobalShortcutManager::updateDesktopShortcuts()
{
    // Under X11 there is no factory, so nothing is bound and the state stays notUsed.
    if (!environment_.makeDesktopShortcuts) {
        return;
    }
    // The list is rebuilt from the settings on every call, with the panel before the search. That
    // order matters for sameShortcuts.
    std::vector<DesktopShortcut> wanted;
    if (Settings::functionKeyPanelEnabled.get(environment_.preferences)) {
        wanted.push_back({functionKeyPanelShortcutId, "クリップボードパネルを開く・閉じる",
                          Settings::functionKeySubstitute.get(environment_.preferences)});
    }
    if (Settings::commandCTwiceInstantSearchEnabled.get(environment_.preferences)) {
        // An empty preferred trigger asks the desktop for no particular key.
        wanted.push_back({instantSearchShortcutId, "最新のコピーでインスタント検索", ""});
    }
    if (desktopShortcutsState_ == DesktopShortcutsState::unavailable) {
        // Asked once in this run: the answer does not change with the list.
        return;
    }
    if (wanted.empty()) {
        // The session ends with the object: the desktop drops the shortcuts.
        desktopShortcuts_.reset();
        requestedDesktopShortcuts_.clear();
        boundDesktopShortcuts_.clear();
        isBindingDesktopShortcuts_ = false;
        setDesktopShortcutsState(DesktopShortcutsState::notUsed);
        return;
    }
    // One request at a time (the first opens the session): a change made
    // meanwhile is bound once it is answered.
    if (isBindingDesktopShortcuts_ || (desktopShortcuts_ && sameShortcuts(wanted, requestedDesktopShortcuts_))) {
        return;
    }
    if (!desktopShortcuts_) {
        // The session is made lazily for the first non-empty list. If the factory returns nothing,
        // the state is left as it is and the next call tries again.
        desktopShortcuts_ = environment_.makeDesktopShortcuts();
        if (!desktopShortcuts_) {
            return;
        }
        desktopShortcuts_->signalActivated().connect(
            sigc::mem_fun(*this, &GlobalShortcutManager::handleDesktopShortcut));
    }
    // Stored before the answer comes, so the comparison above sees what is already in flight.
    requestedDesktopShortcuts_ = wanted;
    isBindingDesktopShortcuts_ = true;
    // While an already-bound list is being rebound, the state stays bound, and desktopTrigger
    // keeps answering with the old keys until the new answer arrives.
    if (desktopShortcutsState_ != DesktopShortcutsState::bound) {
        setDesktopShortcutsState(DesktopShortcutsState::pending);
    }
    // The raw pointer lets the callback notice that the session was reset or replaced since this
    // request, and then drop the stale answer. track_obj drops the callback if the manager is
    // destroyed first.
    auto* shortcuts = desktopShortcuts_.get();
    shortcuts->bind(std::move(wanted),
                    sigc::track_obj(
                        [this, shortcuts](auto bound) {
                            if (desktopShortcuts_.get() != shortcuts) {
                                return;
                            }
                            isBindingDesktopShortcuts_ = false;
                            if (!bound) {
                                // No backend of the desktop keeps shortcuts, it
                                // binds none, or the user declined: the tap
                                // alone serves.
                                using Kind = Platform::DesktopPortal::Error::Kind;
                                const Kind kind = bound.error().kind;
                                desktopShortcuts_.reset();
                                requestedDesktopShortcuts_.clear();
                                boundDesktopShortcuts_.clear();
                                // unavailable makes every later call return early for the rest of
                                // this run. declined leaves desktopShortcuts_ empty, so the next
                                // call makes a new session and asks again.
                                setDesktopShortcutsState(kind == Kind::unavailable || kind == Kind::unsupported
                                                             ? DesktopShortcutsState::unavailable
                                                             : DesktopShortcutsState::declined);
                                return;
                            }
                            // Only a key that comes back bound is the
                            // desktop's: none at all is no binding.
                            boundDesktopShortcuts_ = std::move(*bound);
                            // Assigned directly and always emitted, because the bound keys can
                            // change while the state stays bound.
                            desktopShortcutsState_ = boundDesktopShortcuts_.empty() ? DesktopShortcutsState::declined
                                                                                    : DesktopShortcutsState::bound;
                            desktopShortcutsChanged_.emit();
                            // Picks up a settings change made while the request was pending. If
                            // the list still matches, sameShortcuts ends the call at once.
                            updateDesktopShortcuts();
                        },
                        *this));
}

std::optional<std::string> GlobalShortcutManager::desktopTrigger(const std::string& id) const
{
    if (desktopShortcutsState_ != DesktopShortcutsState::bound) {
        return std::nullopt;
    }
    // Linear search. In any state other than bound, the answer is nothing even if keys were known
    // before.
    for (const auto& bound : boundDesktopShortcuts_) {
        if (bound.id == id) {
            return bound.triggerDescription;
        }
    }
    return std::nullopt;
}

void GlobalShortcutManager::setDesktopShortcutsState(DesktopShortcutsState state)
{
    if (state != desktopShortcutsState_) {
        desktopShortcutsState_ = state;
        desktopShortcutsChanged_.emit();
    }
}

void GlobalShortcutManager::handleDesktopShortcut(const std::string& id)
{
    if (id == functionKeyPanelShortcutId && Settings::functionKeyPanelEnabled.get(environment_.preferences)) {
        // Desktop activations carry time 0 and the desktop flag, so the echo check can match them
        // against a tap press of the same key.
        toggleFunctionKeyPanel(0, true);
        return;
    }
    if (id != instantSearchShortcutId || !Settings::commandCTwiceInstantSearchEnabled.get(environment_.preferences)) {
        return;
    }
    // Unlike Ctrl+C twice, there is no wait for a change: whatever text the clipboard holds now is
    // searched. Absent or whitespace-only text shows nothing.
    environment_.pasteboard.readText(sigc::track_obj(
        [this](std::optional<std::string> text) {
            const std::string copied = Text::trimmedWhitespaceAndNewlines(text.value_or(""));
            if (!copied.empty() && panel_ != nullptr) {
                panel_->showInstantSearchNearMouse(copied, 0);
            }
        },
        *this));
}

void GlobalShortcutManager::handleKeyDown(const Platform::TapEvent& event)
{
    if (!Settings::commandCTwiceInstantSearchEnabled.get(environment_.preferences)) {
        return;
    }
    // Any other key, or C without the command flag, breaks a pending pair.
    if (event.keyCode != Platform::VirtualKey::c || (event.flags & Platform::EventFlags::command) == 0) {
        lastCommandCTwiceKeyDownTime_.reset();
        firstCommandCPasteboardChangeCount_.reset();
        return;
    }
    // Autorepeat is skipped without a reset, so holding C keeps the first press pending.
    if (event.isAutorepeat) {
        return;
    }
    // Timed by the X server's own clock, so a busy main loop neither
    // stretches nor shrinks the pair. Unsigned subtraction survives the wrap.
    if (lastCommandCTwiceKeyDownTime_ && static_cast<std::uint32_t>(event.timestamp - *lastCommandCTwiceKeyDownTime_) <=
                                             doubleCommandCIntervalMilliseconds) {
        // Example: a first press at server time 4294967000 and a second at 200, after the wrap,
        // differ by 496 in uint32. That is within 600, so they pair. The pair is cleared before
        // waiting, so a third press starts a new pair.
        const auto changeCount = firstCommandCPasteboardChangeCount_;
        const auto firstPressTime = lastCommandCTwiceKeyDownTime_;
        lastCommandCTwiceKeyDownTime_.reset();
        firstCommandCPasteboardChangeCount_.reset();
        showInstantSearchWhenPasteboardUpdates(changeCount, firstPressTime, event.timestamp);
        return;
    }
    lastCommandCTwiceKeyDownTime_ = event.timestamp;
    // The change count at the first press is the baseline for noticing the copy.
    firstCommandCPasteboardChangeCount_ = environment_.pasteboard.changeCount();
}

void GlobalShortcutManager::showInstantSearchWhenPasteboardUpdates(std::optional<long> fromChangeCount,
                                                                   std::optional<std::uint32_t> firstPressTime,
                                                                   std::uint32_t eventTime)
{
    // Each pair gets its own wait, so overlapping pairs poll independently. The list holds the
    // wait until it ends.
    auto wait = std::make_shared<PasteboardWait>();
    wait->fromChangeCount = fromChangeCount;
    wait->firstPressTime = firstPressTime;
    wait->eventTime = eventTime;
    wait->start = environment_.clock.now();
    pasteboardWaits_.push_back(wait);
    checkPasteboard(wait);
}

// The tap hears a key some time after the X server saw it, and the owner
// change of the copy that key made may have been counted already: a pair
// whose copy came first would never see the change count move. On the
// server's clock the order is exact, so an owner that took the clipboard at
// or after the first press counts as the copy.
bool GlobalShortcutManager::tookClipboardSince(std::optional<std::uint32_t> firstPressTime) const
{
    const auto ownerTime = environment_.pasteboard.lastOwnerChangeTime();
    // The signed difference survives the wrap. Example: a first press at 4294967290 and an owner
    // change at 10 give +16, which counts. An owner 5 ms earlier gives -5, which does not. If
    // either time is missing, the result is false.
    return firstPressTime && ownerTime && static_cast<std::int32_t>(*ownerTime - *firstPressTime) >= 0;
}

void GlobalShortcutManager::checkPasteboard(std::shared_ptr<PasteboardWait> wait)
{
    // After the 500 ms checkpoint passes without usable text, the wait ends and shows nothing.
    if (wait->nextCheckpoint >= pasteboardPollCheckpoints.size()) {
        pasteboardWaits_.remove(wait);
        return;
    }
    // Checkpoints are offsets from start, not gaps. A late check is clamped to zero delay: if the
    // next look runs at 90 ms, the 80 ms checkpoint fires at once.
    const auto due = wait->start + pasteboardPollCheckpoints[wait->nextCheckpoint];
    const auto delay = std::max(Platform::Clock::Duration::zero(), due - environment_.clock.now());
    wait->timer = environment_.clock.schedule(delay, [this, wait] {
        ++wait->nextCheckpoint;
        const bool updated = !wait->fromChangeCount ||
                             environment_.pasteboard.changeCount() != *wait->fromChangeCount ||
                             tookClipboardSince(wait->firstPressTime);
        if (!updated) {
            checkPasteboard(wait);
            return;
        }
        // The count at read time becomes the new baseline if this owner turns out to hold no text.
        const long readAtChangeCount = environment_.pasteboard.changeCount();
        environment_.pasteboard.readText(sigc::track_obj(
            [this, wait, readAtChangeCount](std::optional<std::string> text) {
                const std::string copied = Text::trimmedWhitespaceAndNewlines(text.value_or(""));
                if (copied.empty()) {
                    // An owner without text is not the copy: a web view with
                    // nothing selected takes the clipboard on Ctrl+C too, and
                    // may do so before the application the user copies from.
                    // A later owner within the wait still counts.
                    wait->fromChangeCount = readAtChangeCount;
                    // Clearing the press time stops the same empty owner from counting again
                    // through tookClipboardSince.
                    wait->firstPressTime.reset();
                    checkPasteboard(wait);
                    return;
                }
                pasteboardWaits_.remove(wait);
                if (panel_ != nullptr) {
                    // The panel gets the second press's server time, not the time the text was
                    // read.
                    panel_->showInstantSearchNearMouse(copied, wait->eventTime);
                }
            },
            *this));
    });
}

// MARK: - Typing sounds

void GlobalShortcutManager::handleTypingSoundKeyDown(const Platform::TapEvent& event)
{
    // Autorepeat produces no down sound, but every key-up plays.
    if (isTypingSoundEnabled() && !event.isAutorepeat) {
        environment_.typingSounds.playKeyDown(event.keyCode);
    }
}

void GlobalShortcutManager::handleTypingSoundKeyUp(const Platform::TapEvent& event)
{
    if (isTypingSoundEnabled()) {
        environment_.typingSounds.playKeyUp(event.keyCode);
    }
}

void GlobalShortcutManager::handleTypingSoundFlagsChanged(const Platform::TapEvent& event)
{
    if (!isTypingSoundEnabled()) {
        return;
    }
    const bool functionKeyDown = (event.flags & Platform::EventFlags::secondaryFn) != 0;
    // The fn sound follows the flag's edges, down on set and up on clear, independent of the
    // panel's own fn state.
    if (functionKeyDown != isTypingFunctionKeyPressed_) {
        isTypingFunctionKeyPressed_ = functionKeyDown;
        if (functionKeyDown) {
            environment_.typingSounds.playKeyDown(TypingSoundService::functionKeyCode);
        } else {
            environment_.typingSounds.playKeyUp(TypingSoundService::functionKeyCode);
        }
    }
    if (!isModifierKeyCode(event.keyCode)) {
        return;
    }
    // Each modifier toggles through the set. Example: Right Ctrl's first flags event inserts it
    // and plays down, and its next one finds it present, removes it and plays up.
    if (typingPressedModifierKeyCodes_.insert(event.keyCode).second) {
        environment_.typingSounds.playKeyDown(event.keyCode);
    } else {
        typingPressedModifierKeyCodes_.erase(event.keyCode);
        environment_.typingSounds.playKeyUp(event.keyCode);
    }
}
