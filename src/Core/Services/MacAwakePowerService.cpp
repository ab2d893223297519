/*
 * Reads the system's sleep-disabled setting through the power helper, then mirrors it into the
 * preferences and the keep-awake border signal. isDisableSleepEnabled first asks for the full
 * settings listing and parses its SleepDisabled line. Only when that listing has no usable line
 * does it send the helper's private read operation. refreshStoredStateFromSystem wraps that read,
 * and on success stores the answer and emits the border signal. The outer callbacks are tracked
 * against the service, so they are dropped once it is destroyed.
 */
#include "Core/Services/MacAwakePowerService.h"

#include <string>
#include <vector>

namespace {

// The single argument of the fallback read; its reply counts as true only when it trims to "1".
constexpr const char* privateReadOperation = "__quorvelai_read_sleep_disabled";

// Drops the leading and trailing characters found in `characters`; an all-blank text gives an
// empty view. The result points into `text`.
std::string_view trimmed(std::string_view text, std::string_view characters)
{
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

// Splits a line on runs of spaces and tabs: "SleepDisabled   1" gives {"SleepDisabled", "1"}. The
// views point into `line`.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> result;
    std::size_t position = 0;
    while (position < line.size()) {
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

MacAwakePowerService::MacAwakePowerService(PowerHelperClient& client, Platform::Preferences& preferences)
    : client_(client), preferences_(preferences)
{
}

MacAwakePowerService& MacAwakePowerService::shared()
{
    static MacAwakePowerService service(PowerHelperClient::shared(), Platform::Preferences::shared());
    return service;
}

std::optional<bool> MacAwakePowerService::parsePowerBooleanSetting(std::string_view name, std::string_view text)
{
    std::size_t position = 0;
    // Moving past the end to size + 1 lets a last line without a newline be read once. For
    // example, "a\nb" yields "a", then "b", then stops.
    while (position <= text.size()) {
        const auto end = text.find('\n', position);
        const auto rawLine = text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position);
        position = end == std::string_view::npos ? text.size() + 1 : end + 1;

        const auto line = trimmed(rawLine, " \t");
        // Only the start of the line is matched against `name`. A matching line whose second field
        // is neither "0" nor "1" is skipped, and the search goes on.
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
    client_.runPMSet(
        {"-g", "everything"},
        sigc::track_obj(
            [this, completion](PowerHelperClient::Result listing) mutable {
                // A failed listing is passed on as it is, and the private read is not tried.
                if (!listing) {
                    completion(std::unexpected(listing.error()));
                    return;
                }
                if (const auto value = parsePowerBooleanSetting("SleepDisabled", *listing)) {
                    completion(*value);
                    return;
                }
                // Reached only when the listing held no matching line with a 0 or 1 value.
                client_.runPMSet({privateReadOperation}, [completion](PowerHelperClient::Result reply) mutable {
                    if (!reply) {
                        completion(std::unexpected(reply.error()));
                        return;
                    }
                    // Any other reply, an empty one included, reads as false.
                    completion(trimmed(*reply, " \t\r\n") == "1");
                });
            },
            *this));
}

void MacAwakePowerService::refreshStoredStateFromSystem(StateCompletion completion)
{
    isDisableSleepEnabled(sigc::track_obj(
        [this, completion](StateResult state) mutable {
            // On failure the preference and the border keep their last state, but the error still
            // reaches the completion.
            if (state) {
                preferences_.setBool(keepAwakeEnabledKey, *state);
                updateAwakeBorder(*state);
            }
            // The completion defaults to an empty slot, which is skipped.
            if (completion) {
                completion(std::move(state));
            }
        },
        *this));
}

void MacAwakePowerService::updateAwakeBorder(bool isVisible)
{
    signalAwakeBorderVisibilityChanged_.emit(isVisible);
}
