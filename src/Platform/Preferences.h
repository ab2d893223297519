#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <sigc++/sigc++.h>

typedef struct _GKeyFile GKeyFile;

namespace Platform {

// The user's settings: a GLib key file with one group, [General], whose keys
// are the product's preference keys verbatim.
//
// Every getter answers the stored value, else the registered default, else
// the built-in default the caller gives. Registered defaults are never
// written to disk. Every setter writes the file at once (atomically, 0600) and
// emits signalChanged(key) when the stored value really changed.
//
// Conversions (the same for stored values and registered defaults):
// - booleans are the words true/false, yes/no, on/off in any letter case, or
//   a number (true when it is not 0), with blanks around them ignored. The
//   key file format has comments on lines of their own only, so "true # note"
//   is a text like any other. A text that is none of these is unreadable and
//   reads false (see getBool for callers that must treat it otherwise);
// - numbers are parsed with g_ascii_strtod: a text that is not a number reads
//   0, a boolean word reads 1 or 0; integers are cut toward zero. A number no
//   result can hold (NaN, an infinity, an integer beyond 64 bits) answers the
//   registered default, else the built-in one;
// - lists are key-file lists;
// - data values (a JSON document) are stored as the JSON text itself.
class Preferences {
public:
    using Value = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>, std::vector<double>,
                               nlohmann::json>;

    explicit Preferences(std::filesystem::path file);
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    // The user's preferences file of this process.
    static Preferences& shared();

    // A preferences file larger than this is not read: it is damaged, kept
    // aside as one that cannot be read, and every key answers its default.
    // Settings take a few kilobytes.
    static constexpr std::uintmax_t maxFileBytes = std::uintmax_t(4) << 20;

    void registerDefaults(const std::vector<std::pair<std::string, Value>>& defaults);

    bool hasStoredValue(std::string_view key) const;

    bool getBool(std::string_view key, bool builtInDefault = false) const
    {
        return getBool(key, builtInDefault, false);
    }
    // A value that is there but reads as no boolean answers `whenUnreadable`.
    bool getBool(std::string_view key, bool builtInDefault, bool whenUnreadable) const;
    std::int64_t getInt(std::string_view key, std::int64_t builtInDefault = 0) const;
    double getDouble(std::string_view key, double builtInDefault = 0.0) const;
    std::optional<std::string> getString(std::string_view key) const;
    std::string getString(std::string_view key, std::string_view builtInDefault) const;
    std::optional<std::vector<std::string>> getStringList(std::string_view key) const;
    // Nothing when the value is missing or any element is not a number.
    std::optional<std::vector<double>> getDoubleList(std::string_view key) const;
    // Nothing when the value is missing or not valid JSON.
    std::optional<nlohmann::json> getJson(std::string_view key) const;

    void set(std::string_view key, const Value& value);
    void setBool(std::string_view key, bool value) { set(key, Value(value)); }
    void setInt(std::string_view key, std::int64_t value) { set(key, Value(value)); }
    void setDouble(std::string_view key, double value) { set(key, Value(value)); }
    void setString(std::string_view key, std::string value) { set(key, Value(std::move(value))); }
    void setStringList(std::string_view key, std::vector<std::string> value) { set(key, Value(std::move(value))); }
    void setDoubleList(std::string_view key, std::vector<double> value) { set(key, Value(std::move(value))); }
    void setJson(std::string_view key, nlohmann::json value) { set(key, Value(std::move(value))); }
    void remove(std::string_view key);

    sigc::signal<void(const std::string&)>& signalChanged() { return signalChanged_; }

private:
    std::optional<std::string> rawValue(std::string_view key) const;
    std::optional<std::string> valueIn(GKeyFile* file, std::string_view key) const;
    template <class Convert>
    auto firstConverted(std::string_view key, Convert convert) const;
    GKeyFile* fileHolding(std::string_view key) const;
    void load();
    void save();

    std::filesystem::path file_;
    GKeyFile* stored_;
    GKeyFile* defaults_;
    mutable std::recursive_mutex mutex_;
    sigc::signal<void(const std::string&)> signalChanged_;
};

}  // namespace Platform
