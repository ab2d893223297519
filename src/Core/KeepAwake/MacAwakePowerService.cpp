/*
 * Reads and switches the system's sleep-disabled setting through the helper's pmset runs, and
 * mirrors each successful read or verified switch into a preference and a border signal. A read
 * parses the "-g everything" listing and falls back to a private helper operation. A switch runs
 * "-a disablesleep", then polls through readUntilState on clock timers until the value matches.
 * finishSwitch then stores the verified state, or on a mismatch reads once more and reports the
 * failure.
 */
#include "Core/KeepAwake/MacAwakePowerService.h"

#include "Core/Settings/SettingsSchema.h"

#include <string>
#include <vector>

namespace {

// Sent to the helper only when the listing has no usable SleepDisabled line.
constexpr const char* privateReadOperation = "__quorvelai_read_sleep_disabled";

std::string_view trimmed(std::string_view text, std::string_view characters)
{
    // Empty text, or text of only the given characters, gives an empty view.
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(characters);
    // For example "  x1 \t" trimmed of " \t" gives "x1".
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> result;
    std::size_t position = 0;
    while (position < line.size()) {
        // Runs of spaces and tabs separate fields, so "SleepDisabled   1" gives the two fields
        // "SleepDisabled" and "1".
        const auto start = line.find_first_not_of(" \t", position);
        if (start == std::string_view::npos) {
            break;
        }
        const auto end = line.find_first_of(" \t", start);
        result.push_back(line.substr(start, end == std::string_view::npos ? line.size() - start : end - start));
        position = end == std::string_view::npos ? line.size() : end;
    }
    return result;
}

}  // namespace

MacAwakePowerServiceError MacAwakePowerServiceError::helper(PowerHelperClientError error)
{
    MacAwakePowerServiceError failure;
    failure.kind = Kind::helperFailed;
    failure.helperError = std::move(error);
    return failure;
}

MacAwakePowerServiceError MacAwakePowerServiceError::verificationFailed(bool requested,
                                                                        std::optional<bool> stateReadAfterwards)
{
    MacAwakePowerServiceError failure;
    failure.kind = Kind::verificationFailed;
    failure.requestedState = requested;
    failure.stateReadAfterFailure = stateReadAfterwards;
    return failure;
}

std::string MacAwakePowerServiceError::description() const
{
    if (kind == Kind::helperFailed) {
        return helperError.description();
    }
    // The message depends only on the requested state; the state read afterwards is not part of
    // it.
    return requestedState ? "常時起動を有効にできませんでした。スリープ設定の実際の状態がONになっていません。"
                          : "常時起動を解除できませんでした。スリープ設定の実際の状態がOFFになっていません。";
}

MacAwakePowerService::MacAwakePowerService(PowerHelperClient& client, Platform::Preferences& preferences,
                                           Platform::Clock& clock)
    : client_(client), preferences_(preferences), clock_(clock)
{
}

MacAwakePowerService& MacAwakePowerService::shared()
{
    static MacAwakePowerService service(PowerHelperClient::shared(), Platform::Preferences::shared(),
                                        Platform::Clock::system());
    return service;
}

std::optional<bool> MacAwakePowerService::parsePowerBooleanSetting(std::string_view name, std::string_view text)
{
    std::size_t position = 0;
    // `<=`, with position set past the end after the last line, reads a final line without a
    // newline exactly once; text ending in "\n" gives one empty last line, which is skipped.
    while (position <= text.size()) {
        const auto end = text.find('\n', position);
        const auto rawLine =
            text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position);
        position = end == std::string_view::npos ? text.size() + 1 : end + 1;

        const auto line = trimmed(rawLine, " \t");
        // The trimmed line must start with `name`, and its second field must be exactly "1" or
        // "0", or the scan goes on to later lines: "SleepDisabled 1" gives true, "SleepDisabled
        // yes" is passed over.
        if (line.empty() || !line.starts_with(name)) {
            continue;
        }
        const auto parts = fields(line);
        if (parts.size() < 2) {
            continue;
        }
        if (parts[1] == "1") {
            return true;
        }
        if (parts[1] == "0") {
            return false;
        }
    }
    return std::nullopt;
}

void MacAwakePowerService::isDisableSleepEnabled(StateCompletion completion)
{
    client_.runPMSet({"-g", "everything"},
                     sigc::track_obj(
                         [this, completion](PowerHelperClient::Result listing) mutable {
                             if (!listing) {
                                 completion(std::unexpected(listing.error()));
                                 return;
                             }
                             // A usable listing line ends the read; only without one is a second
                             // helper run made.
                             if (const auto value = parsePowerBooleanSetting("SleepDisabled", *listing)) {
                                 completion(*value);
                                 return;
                             }
                             client_.runPMSet({privateReadOperation},
                                              [completion](PowerHelperClient::Result reply) mutable {
                                                  if (!reply) {
                                                      completion(std::unexpected(reply.error()));
                                                      return;
                                                  }
                                                  // The reply is trimmed of white space and line
                                                  // breaks, and anything but "1" reads as false, so an
                                                  // empty reply answers false rather than an error.
                                                  completion(trimmed(*reply, " \t\r\n") == "1");
                                              });
                         },
                         *this));
}

void MacAwakePowerService::setKeepAwakeEnabled(bool enabled, SwitchCompletion completion)
{
    client_.runPMSet({"-a", "disablesleep", enabled ? "1" : "0"},
                     sigc::track_obj(
                         [this, enabled, completion](PowerHelperClient::Result reply) mutable {
                             if (!reply) {
                                 // A failed switch answers before any read; nothing is stored and
                                 // the border is left as it was.
                                 completion(std::unexpected(MacAwakePowerServiceError::helper(reply.error())));
                                 return;
                             }
                             // The helper's success alone does not finish the switch: the setting
                             // is read back until it shows `enabled`.
                             waitForDisableSleepState(
                                 enabled, sigc::track_obj(
                                              [this, enabled, completion](StateResult reached) mutable {
                                                  finishSwitch(enabled, std::move(reached), std::move(completion));
                                              },
                                              *this));
                         },
                         *this));
}

void MacAwakePowerService::finishSwitch(bool enabled, StateResult verification, SwitchCompletion completion)
{
    if (!verification) {
        // A read error during verification is passed on as a helper error, again without storing.
        completion(std::unexpected(MacAwakePowerServiceError::helper(verification.error())));
        return;
    }
    if (*verification) {
        storeState(enabled);
        completion({});
        return;
    }
    // The change may still land after the last read: one more read makes the
    // key and the border tell the truth, whatever it is.
    refreshStoredStateFromSystem([enabled, completion](StateResult state) mutable {
        std::optional<bool> stateRead;
        if (state) {
            stateRead = *state;
        }
        completion(std::unexpected(MacAwakePowerServiceError::verificationFailed(enabled, stateRead)));
    });
}

void MacAwakePowerService::waitForDisableSleepState(bool expected, StateCompletion completion)
{
    readUntilState(expected, 0, std::move(completion));
}

void MacAwakePowerService::readUntilState(bool expected, int readsMade, StateCompletion completion)
{
    isDisableSleepEnabled(sigc::track_obj(
        [this, expected, readsMade, completion](StateResult state) mutable {
            if (!state || *state == expected) {
                // A read error and a reached state both end the wait; a reached state answers
                // true, an error is passed on unchanged.
                completion(state ? StateResult(true) : std::move(state));
                return;
            }
            // readsMade counts earlier reads, so with 6 allowed the sixth mismatching read
            // (readsMade 5) answers false: at most 6 reads with 5 pauses of 200 ms between them,
            // about one second in all.
            if (readsMade + 1 >= verificationRetryCount) {
                completion(false);
                return;
            }
            // Timers no longer pending are dropped before the new one is kept, so pauses_ does not
            // grow with every retry.
            std::erase_if(pauses_, [](const Platform::ClockTimer& pause) { return !pause.isPending(); });
            pauses_.push_back(clock_.schedule(verificationRetryInterval, [this, expected, readsMade, completion] {
                readUntilState(expected, readsMade + 1, completion);
            }));
        },
        *this));
}

void MacAwakePowerService::refreshStoredStateFromSystem(StateCompletion completion)
{
    isDisableSleepEnabled(sigc::track_obj(
        [this, completion](StateResult state) mutable {
            if (state) {
                // Only a successful read changes the preference and the border; a failure leaves
                // both.
                storeState(*state);
            }
            // Callers may pass no completion (the default), so an empty slot is not called.
            if (completion) {
                completion(std::move(state));
            }
        },
        *this));
}

void MacAwakePowerService::storeState(bool isEnabled)
{
    Settings::keepAwakeEnabled.set(isEnabled, preferences_);
    // The preference is written before the border signal, so handlers of the signal already see
    // the stored value.
    updateAwakeBorder(isEnabled);
}

void MacAwakePowerService::updateAwakeBorder(bool isVisible)
{
    signalAwakeBorderVisibilityChanged_.emit(isVisible);
}
