/*
 * Implements the Setting accessors for the four value types, the helpers that adjust values on
 * reading and writing, and the schema table built from the declared keys. get reads through
 * asStored and then the read adjustment, while set applies the write adjustment before storing.
 * onChange re-reads through get whenever the store reports that the key changed. registerDefaults
 * hands the store only the rows marked registered. The explicit instantiations let the template
 * bodies live here rather than in the header.
 */
#include "Core/Settings/SettingsSchema.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "Core/Support/Text.h"

namespace Settings {

namespace {

// The whole text as a finite number, blanks around it allowed.
std::optional<double> strictNumber(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    // An empty or all-blank text holds no number.
    if (first == std::string::npos) {
        return std::nullopt;
    }
    double value = 0;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    // from_chars must consume the whole trimmed range, so "1.5x" is rejected. Infinities, NaN and
    // a leading '+' are rejected as well, and the caller's default then applies.
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

namespace detail {

double snappedWidthRatio(double ratio)
{
    // Snapping example: 0.40005 becomes 0.4, while 0.42 matches no option and becomes the default
    // 0.45.
    return snappedRatio(std::optional(ratio), windowWidthRatioOptions, windowWidthRatio.defaultValue);
}

double snappedHeightRatio(double ratio)
{
    return snappedRatio(std::optional(ratio), windowHeightRatioOptions, windowHeightRatio.defaultValue);
}

std::string promptTemplateInForce(std::string stored)
{
    // A text of only whitespace and newlines reads as the built-in template; any other text is
    // kept untrimmed.
    if (Text::trimmedWhitespaceAndNewlines(stored).empty()) {
        return instantSearchDefaultPromptTemplate;
    }
    return stored;
}

std::string functionKeyOrDefault(std::string keysym)
{
    return keysym.empty() ? std::string(functionKeySubstitute.defaultValue) : keysym;
}

std::vector<double> clampedGains(std::vector<double> gains)
{
    // Each gain is clamped in place, and the length of the list is kept as stored.
    std::ranges::transform(gains, gains.begin(), clampedGain);
    return gains;
}

}  // namespace detail

// MARK: Accessors

template <class T>
T Setting<T>::fallback() const
{
    // A list default is a span, so its elements are copied into a new vector.
    if constexpr (std::is_same_v<T, std::vector<double>>) {
        return T(defaultValue.begin(), defaultValue.end());
    } else {
        return T(defaultValue);
    }
}

template <class T>
T Setting<T>::get(const Platform::Preferences& preferences) const
{
    T value = asStored(preferences);
    return onRead ? onRead(std::move(value)) : value;
}

template <class T>
T Setting<T>::asStored(const Platform::Preferences& preferences) const
{
    if constexpr (std::is_same_v<T, bool>) {
        return preferences.getBool(key, defaultValue, unreadableReadsAs);
    } else if constexpr (std::is_same_v<T, double>) {
        // Strict reading goes through the stored text. A key with no text and a text that is not a
        // finite number both give the declared default.
        if (numberReading == NumberReading::strict) {
            const auto text = preferences.getString(key);
            return text ? strictNumber(*text).value_or(defaultValue) : defaultValue;
        }
        return preferences.getDouble(key, defaultValue);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return preferences.getString(key, defaultValue);
    } else {
        // Lists: when the store holds no list, the declared default is returned as a vector.
        return preferences.getDoubleList(key).value_or(fallback());
    }
}

template <class T>
std::optional<T> Setting<T>::stored(const Platform::Preferences& preferences) const
{
    std::optional<T> value;
    if constexpr (std::is_same_v<T, std::string>) {
        value = preferences.getString(key);
    } else if constexpr (std::is_same_v<T, std::vector<double>>) {
        value = preferences.getDoubleList(key);
    } else if (preferences.hasStoredValue(key)) {
        value = get(preferences);
        return value;
    }
    // Text and list values get the read adjustment here, once.
    if (value && onRead) {
        value = onRead(std::move(*value));
    }
    return value;
}

template <class T>
void Setting<T>::set(const T& value, Platform::Preferences& preferences) const
{
    // A plain value is stored as given; an adjusted one is stored after onWrite, for example a
    // width ratio snapped to its options.
    preferences.set(key, Platform::Preferences::Value(onWrite ? onWrite(value) : value));
}

template <class T>
sigc::connection Setting<T>::onChange(Platform::Preferences& preferences, sigc::slot<void(const T&)> slot) const
{
    return preferences.signalChanged().connect(
        [setting = *this, &preferences, slot = std::move(slot)](const std::string& changed) {
            // Changes to other keys are ignored, and so is an empty slot.
            if (changed == setting.key && !slot.empty()) {
                slot(setting.get(preferences));
            }
        });
}

// These four types are the only ones whose template bodies are compiled; a Setting of any other
// type would find no definitions to link against.
template struct Setting<bool>;
template struct Setting<double>;
template struct Setting<std::string>;
template struct Setting<std::vector<double>>;

// MARK: The table

namespace {

template <class T>
SchemaRow row(const Setting<T>& setting)
{
    // The row records only whether each adjustment exists; its default is the unadjusted fallback.
    return SchemaRow{
        .key = setting.key,
        .type = setting.type,
        .defaultValue = Platform::Preferences::Value(setting.fallback()),
        .registered = setting.registered,
        .adjustsOnRead = setting.onRead != nullptr,
        .adjustsOnWrite = setting.onWrite != nullptr,
    };
}

}  // namespace

const std::vector<SchemaRow>& schema()
{
    // Built on the first call and kept for the life of the process.
    static const std::vector<SchemaRow> rows = {
        row(functionKeyPanelEnabled),
        row(commandCTwiceInstantSearchEnabled),
        row(functionKeySubstitute),
        row(windowWidthRatio),
        row(windowHeightRatio),
        row(didOpenMemo),
        row(instantSearchPromptTemplate),
        row(clipboardRegisteredItems),
        row(colorEyedropperFormat),
        row(keepAwakeEnabled),
        row(desktopIconsHidden),
        row(replacedDesktopLayout),
        row(analyticsOptOut),
        row(soundEQEnabled),
        row(soundEQPreset),
        row(soundEQGains),
        row(soundEQPitchEnabled),
        row(soundEQPitchCents),
        row(typingSoundEnabled),
        row(typingSoundVolume),
        row(typingSoundType),
        row(waylandSessionNoticeShown),
    };
    return rows;
}

void registerDefaults(Platform::Preferences& preferences)
{
    std::vector<std::pair<std::string, Platform::Preferences::Value>> defaults;
    for (const SchemaRow& entry : schema()) {
        // Unregistered keys are left out, so the store answers nothing for them until a value is
        // written.
        if (entry.registered) {
            defaults.emplace_back(std::string(entry.key), entry.defaultValue);
        }
    }
    preferences.registerDefaults(defaults);
}

// MARK: Ranges

double clampedGain(double gain)
{
    // std::clamp would return NaN unchanged, so NaN is mapped to the minimum first.
    if (std::isnan(gain)) {
        return soundEQMinimumGain;
    }
    return std::clamp(gain, soundEQMinimumGain, soundEQMaximumGain);
}

double clampedPitchCents(double cents)
{
    // NaN would pass through the clamp, so it is mapped to no shift.
    if (std::isnan(cents)) {
        return 0;
    }
    return std::clamp(cents, -soundEQMaximumPitchCents, soundEQMaximumPitchCents);
}

double clampedTypingVolume(double volume)
{
    if (std::isnan(volume)) {
        return typingSoundVolume.defaultValue;
    }
    // The max comes before the min: 0.05 becomes 0.1 and 2 becomes 1.0. NaN would pass through
    // both unchanged, hence the check above.
    return std::min(std::max(volume, typingSoundMinimumVolume), typingSoundMaximumVolume);
}

}  // namespace Settings
