/*
 * Turns the remote "minimum_required_version" into the required-update flag. configure() takes a
 * client once, sets its fetch interval and an empty default, and fetches. The completion reads the
 * trimmed value and compares it with the running version through compareVersion(). That comparison
 * splits both versions with versionComponents() into integers cut out of ICU grapheme clusters.
 * The two setters emit their signals only when a value changes.
 */
#include "Core/RemoteConfig/RemoteConfigService.h"

#include <algorithm>
#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Core/AppVersion.h"
#include "Core/Support/Text.h"

namespace {

// A character (grapheme cluster) counts as numeric when its first code point
// has a numeric type: digits of every script, fractions, Roman numerals.
bool isNumeric(const icu::UnicodeString& character)
{
    // char32At(0) reads the whole first code point, so a digit followed by a combining mark counts
    // by its digit.
    return character.length() > 0 && u_getIntPropertyValue(character.char32At(0), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The integer a run of numeric characters spells in ASCII decimal digits; 0
// for an empty run, any other numeral, or a value beyond 64 bits.
std::int64_t componentValue(const icu::UnicodeString& run)
{
    if (run.isEmpty()) {
        return 0;
    }
    std::int64_t value = 0;
    for (int32_t i = 0; i < run.length(); ++i) {
        const char16_t unit = run.charAt(i);
        // Numeric characters of other scripts reach this point and make the whole run read 0.
        if (unit < u'0' || unit > u'9') {
            return 0;
        }
        const int digit = unit - u'0';
        // Checked before multiplying, so the value never leaves the int64 range. For
        // "9223372036854775808", at the last digit value is 922337203685477580 against (max − 8) /
        // 10 = 922337203685477579, so the run reads 0; ending in 7 instead gives exactly the
        // maximum.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

RemoteConfigService::RemoteConfigService(std::string runningVersion) : runningVersion_(std::move(runningVersion)) {}

RemoteConfigService& RemoteConfigService::shared()
{
    static RemoteConfigService service(AppVersion::string);
    return service;
}

void RemoteConfigService::configure(RemoteConfigClient* remoteConfig)
{
    // Later calls are ignored even when the first one passed null, so the client cannot be swapped
    // afterwards.
    if (isConfigured_) {
        return;
    }
    remoteConfig_ = remoteConfig;
    if (remoteConfig_ != nullptr) {
        remoteConfig_->setMinimumFetchInterval(minimumFetchInterval);
        // The empty default makes the key read "" before any activation, which
        // isAppVersionBelowMinimumRequiredVersion() takes as no requirement.
        remoteConfig_->setDefaults({{minimumRequiredVersionKey, ""}});
    }
    isConfigured_ = true;
    fetchAndActivate();
}

void RemoteConfigService::fetchAndActivate()
{
    if (remoteConfig_ == nullptr) {
        return;
    }
    remoteConfig_->fetchAndActivate(sigc::mem_fun(*this, &RemoteConfigService::didFetchAndActivate));
}

// The client answers on the main loop already, so the values are applied
// right here.
void RemoteConfigService::didFetchAndActivate(RemoteConfigClient::FetchStatus,
                                              std::optional<RemoteConfigClient::FetchError> error)
{
    // A failed fetch leaves the current flag and version untouched; both success statuses apply
    // the values.
    if (error) {
        return;
    }
    applyActivatedValues();
}

std::string RemoteConfigService::stringValue(std::string_view key) const
{
    return remoteConfig_ != nullptr ? remoteConfig_->stringValue(key) : std::string();
}

void RemoteConfigService::applyActivatedValues()
{
    // The version is stored before the flag is set, so listeners of the required-update signal
    // already read the new minimum.
    setMinimumRequiredVersion(Text::trimmedWhitespaceAndNewlines(stringValue(minimumRequiredVersionKey)));
    setRequiredUpdate(isAppVersionBelowMinimumRequiredVersion(minimumRequiredVersion_));
}

bool RemoteConfigService::isAppVersionBelowMinimumRequiredVersion(std::string_view minimumRequiredVersion) const
{
    if (minimumRequiredVersion.empty() || runningVersion_.empty()) {
        return false;
    }
    // Ascending means the running version is the smaller one: "1.9" against "1.10" compares [1, 9]
    // with [1, 10] and turns the gate on.
    return compareVersion(runningVersion_, minimumRequiredVersion) == VersionOrder::ascending;
}

std::vector<std::int64_t> RemoteConfigService::versionComponents(std::string_view version)
{
    const auto text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(version.data(), static_cast<int32_t>(version.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the version yields no components, which compares like all zeros.
    if (U_FAILURE(status)) {
        return {};
    }
    characters->setText(text);

    std::vector<std::int64_t> components;
    icu::UnicodeString run;
    bool pieceHasCharacters = false;
    bool runEnded = false;
    auto endPiece = [&] {
        if (pieceHasCharacters) {
            components.push_back(componentValue(run));
        }
        run.remove();
        pieceHasCharacters = false;
        runEnded = false;
    };
    for (int32_t start = characters->first(), end = characters->next(); end != icu::BreakIterator::DONE;
         start = end, end = characters->next()) {
        icu::UnicodeString character(text, start, end - start);
        // Only a cluster that is a lone dot ends a piece; pieceHasCharacters drops empty pieces,
        // so "1..2" gives [1, 2].
        if (character == u".") {
            endPiece();
            continue;
        }
        pieceHasCharacters = true;
        // The run stops for good at the first non-numeric character: "2rc1" reads 2, and "beta"
        // reads 0.
        if (!runEnded && isNumeric(character)) {
            run += character;
        } else {
            runEnded = true;
        }
    }
    endPiece();
    return components;
}

RemoteConfigService::VersionOrder RemoteConfigService::compareVersion(std::string_view left, std::string_view right)
{
    const auto leftComponents = versionComponents(left);
    const auto rightComponents = versionComponents(right);
    const std::size_t count = std::max(leftComponents.size(), rightComponents.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Missing components read 0 and leading zeros vanish in the value, so "01.2" is the same
        // as "1.2.0".
        const std::int64_t l = i < leftComponents.size() ? leftComponents[i] : 0;
        const std::int64_t r = i < rightComponents.size() ? rightComponents[i] : 0;
        if (l < r) {
            return VersionOrder::ascending;
        }
        if (l > r) {
            return VersionOrder::descending;
        }
    }
    return VersionOrder::same;
}

void RemoteConfigService::setRequiredUpdate(bool value)
{
    // Re-applying the same value emits nothing.
    if (isRequiredUpdate_ == value) {
        return;
    }
    isRequiredUpdate_ = value;
    signalIsRequiredUpdateChanged_.emit();
}

void RemoteConfigService::setMinimumRequiredVersion(std::string value)
{
    if (minimumRequiredVersion_ == value) {
        return;
    }
    minimumRequiredVersion_ = std::move(value);
    signalMinimumRequiredVersionChanged_.emit();
}
