#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>

#include "Platform/Preferences.h"

// Every preference the application keeps, declared once: its stored key, its
// type, its default and how a value is held in range when it is read and when
// it is written. Views and services read, write and watch a key only through
// its `Setting`, so two writers of one key agree on its form, and a card that
// watches a key hears what a service wrote.
//
// A key's string is what the user's preferences file holds: it never changes.
namespace Settings {

enum class ValueType { boolean, number, text, numberList };

// How a number stored as text is read back.
enum class NumberReading {
    // As the store reads numbers: a text that is not a number reads 0.
    lenient,
    // The whole text (blanks around it allowed) must be a finite number,
    // otherwise the default applies.
    strict,
};

template <class T>
struct SettingTraits;

template <>
struct SettingTraits<bool> {
    using Default = bool;
    static constexpr ValueType type = ValueType::boolean;
};

template <>
struct SettingTraits<double> {
    using Default = double;
    static constexpr ValueType type = ValueType::number;
};

template <>
struct SettingTraits<std::string> {
    using Default = std::string_view;
    static constexpr ValueType type = ValueType::text;
};

template <>
struct SettingTraits<std::vector<double>> {
    using Default = std::span<const double>;
    static constexpr ValueType type = ValueType::numberList;
};

// One declared key. The objects below are constants; the store is passed in,
// the process's own by default.
template <class T>
struct Setting {
    using Adjust = T (*)(T);

    const char* key;
    typename SettingTraits<T>::Default defaultValue{};
    // Applied to every value read (stored, registered or the default).
    Adjust onRead = nullptr;
    // Applied to every value before it is stored.
    Adjust onWrite = nullptr;
    // The default is registered with the store at launch, where it answers
    // for a missing key (registered defaults are never written to disk).
    bool registered = false;
    // Booleans: what a stored text that is no boolean reads as.
    bool unreadableReadsAs = false;
    NumberReading numberReading = NumberReading::lenient;

    static constexpr ValueType type = SettingTraits<T>::type;

    T fallback() const;
    // The value in force: the stored one, else the registered default, else
    // the declared default, adjusted for reading.
    T get(const Platform::Preferences& preferences = Platform::Preferences::shared()) const;
    // The same value before the read adjustment: what a writer that keeps
    // the store in range must see (a ratio off the list, say).
    T asStored(const Platform::Preferences& preferences = Platform::Preferences::shared()) const;
    // What the store holds (or has registered) for the key, adjusted for
    // reading; nothing when it holds nothing usable. Booleans and numbers
    // answer only a stored value.
    std::optional<T> stored(const Platform::Preferences& preferences = Platform::Preferences::shared()) const;
    // Adjusts for writing, then stores; the store tells every watcher when
    // the stored value really changed.
    void set(const T& value, Platform::Preferences& preferences = Platform::Preferences::shared()) const;
    // Calls `slot` with the value in force whenever the key's stored value
    // changes, whoever wrote it. The caller disconnects before it goes; a
    // slot bound to a sigc::trackable goes quiet with it.
    sigc::connection onChange(Platform::Preferences& preferences, sigc::slot<void(const T&)> slot) const;
};

// MARK: The rows' numbers
// Each tool reads its ranges and options from here, beside the rows that
// hold them; the equaliser's plugin keeps its own copy (SoundEQSharedBlock.h),
// held equal by a static_assert in SoundEQPreference.h.

// The equaliser: ten bands of -12…12 dB, the pitch within ±300 cents.
inline constexpr std::size_t soundEQBandCount = 10;
inline constexpr double soundEQMinimumGain = -12;
inline constexpr double soundEQMaximumGain = 12;
inline constexpr double soundEQMaximumPitchCents = 300;

// Typing sounds' volume, 0.1…1.0.
inline constexpr double typingSoundMinimumVolume = 0.1;
inline constexpr double typingSoundMaximumVolume = 1.0;

// The docked window's size options as fractions of the screen, widest and
// tallest first; a stored value within the tolerance of one is that one.
inline constexpr std::array<double, 5> windowWidthRatioOptions = {0.5, 0.45, 0.4, 0.35, 0.3};
inline constexpr std::array<double, 3> windowHeightRatioOptions = {0.95, 0.9, 0.85};
inline constexpr double windowRatioMatchingTolerance = 0.0001;

// The instant search's built-in template; `{text}` stands for the copied text.
inline constexpr const char* instantSearchDefaultPromptTemplate = "「{text}」とはなんですか？簡潔に説明してください。";

// Range helpers the rows use, also for callers that show a value before
// storing it.
// -12…12 dB; a value that is not a number gives -12.
double clampedGain(double gain);
// -300…300 cents; a value that is not a number gives 0.
double clampedPitchCents(double cents);
// Raised to at least 0.1, then lowered to at most 1.0; not a number gives 0.7.
double clampedTypingVolume(double volume);

// `value` as the option it matches within the tolerance; `defaultRatio` when
// it matches none or is missing.
template <std::size_t N>
double snappedRatio(std::optional<double> value, const std::array<double, N>& options, double defaultRatio)
{
    if (!value) {
        return defaultRatio;
    }
    for (double option : options) {
        if (std::abs(*value - option) < windowRatioMatchingTolerance) {
            return option;
        }
    }
    return defaultRatio;
}

// MARK: The declared keys

namespace detail {
double snappedWidthRatio(double ratio);
double snappedHeightRatio(double ratio);
std::string promptTemplateInForce(std::string stored);
std::string functionKeyOrDefault(std::string keysym);
std::vector<double> clampedGains(std::vector<double> gains);
inline constexpr double flatGains[soundEQBandCount] = {};
}  // namespace detail

// Global shortcuts.
inline constexpr Setting<bool> functionKeyPanelEnabled{.key = "GlobalShortcutPreference.functionKeyPanelEnabled"};
inline constexpr Setting<bool> commandCTwiceInstantSearchEnabled{
    .key = "GlobalShortcutPreference.commandCTwiceInstantSearchEnabled"};
// An X keysym name standing in for the fn key; empty reads as the default.
inline constexpr Setting<std::string> functionKeySubstitute{.key = "GlobalShortcutPreference.functionKeySubstitute",
                                                            .defaultValue = "Scroll_Lock",
                                                            .onRead = detail::functionKeyOrDefault};

// The docked window's size as fractions of the screen, each snapped to its
// options on reading and writing (a value matching none is the default).
inline constexpr Setting<double> windowWidthRatio{.key = "windowSize.widthRatio",
                                                  .defaultValue = 0.45,
                                                  .onRead = detail::snappedWidthRatio,
                                                  .onWrite = detail::snappedWidthRatio};
inline constexpr Setting<double> windowHeightRatio{.key = "windowSize.heightRatio",
                                                   .defaultValue = 0.9,
                                                   .onRead = detail::snappedHeightRatio,
                                                   .onWrite = detail::snappedHeightRatio};

inline constexpr Setting<bool> didOpenMemo{.key = "MemoOnboardingPreference.didOpenMemo"};

// The instant search's template; missing or blank reads as the built-in one.
inline constexpr Setting<std::string> instantSearchPromptTemplate{
    .key = "InstantSearchPromptPreference.promptTemplate", .defaultValue = "", .onRead = detail::promptTemplateInForce};

// The registered snippets, stored as their JSON list text.
inline constexpr Setting<std::string> clipboardRegisteredItems{.key = "ClipboardPanelRegisteredItems"};

// The colour picker's format, by its raw value.
inline constexpr Setting<std::string> colorEyedropperFormat{.key = "ColorEyedropperFormat.selected",
                                                            .defaultValue = "hex"};

inline constexpr Setting<bool> keepAwakeEnabled{.key = "MacAwakePreference.keepAwakeEnabled"};

inline constexpr Setting<bool> desktopIconsHidden{.key = "DesktopIconVisibilityPreference.desktopIconsHidden"};
// The Cinnamon layout that hiding replaced, written back when icons return;
// Nemo's own default until hiding has replaced one.
inline constexpr Setting<std::string> replacedDesktopLayout{
    .key = "DesktopIconVisibilityPreference.replacedDesktopLayout", .defaultValue = "true::false"};

// Unreadable reads as opted out.
inline constexpr Setting<bool> analyticsOptOut{.key = "analyticsOptOut", .unreadableReadsAs = true};

// The equaliser: gains clamped to -12…12 dB on reading and writing, pitch to
// -300…300 cents on writing. All five defaults are registered.
inline constexpr Setting<bool> soundEQEnabled{.key = "SoundEQPreference.enabled", .registered = true};
inline constexpr Setting<std::string> soundEQPreset{
    .key = "SoundEQPreference.preset", .defaultValue = "flat", .registered = true};
inline constexpr Setting<std::vector<double>> soundEQGains{.key = "SoundEQPreference.gains",
                                                           .defaultValue = detail::flatGains,
                                                           .onRead = detail::clampedGains,
                                                           .onWrite = detail::clampedGains,
                                                           .registered = true};
inline constexpr Setting<bool> soundEQPitchEnabled{.key = "SoundEQPreference.pitchEnabled", .registered = true};
inline constexpr Setting<double> soundEQPitchCents{
    .key = "SoundEQPreference.pitchCents", .defaultValue = 0.0, .onWrite = clampedPitchCents, .registered = true};

// Typing sounds: the volume is a strictly read number held within 0.1…1.0.
inline constexpr Setting<bool> typingSoundEnabled{.key = "TypingSoundPreference.enabled"};
inline constexpr Setting<double> typingSoundVolume{.key = "TypingSoundPreference.volume",
                                                   .defaultValue = 0.7,
                                                   .onRead = clampedTypingVolume,
                                                   .numberReading = NumberReading::strict};
inline constexpr Setting<std::string> typingSoundType{.key = "TypingSoundPreference.soundType",
                                                      .defaultValue = "Crystal"};

// Shown once, at the first launch in a Wayland session.
inline constexpr Setting<bool> waylandSessionNoticeShown{.key = "WaylandSessionNoticeShown"};

// MARK: The table

struct SchemaRow {
    std::string_view key;
    ValueType type;
    Platform::Preferences::Value defaultValue;
    bool registered;
    bool adjustsOnRead;
    bool adjustsOnWrite;
};

// Every declared key, once.
const std::vector<SchemaRow>& schema();

// Registers the defaults of the keys that are declared registered.
void registerDefaults(Platform::Preferences& preferences = Platform::Preferences::shared());

}  // namespace Settings
