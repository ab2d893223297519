#include "Platform/Preferences.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include <glib.h>

#include "Platform/AppPaths.h"
#include "Platform/AtomicFile.h"
#include "Platform/JsonReader.h"

namespace Platform {

namespace {

constexpr const char* group = "General";

std::string formatDouble(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Each save and read of a value ending in carriage returns loses one of them
// (GLib takes the last for half of a CRLF line end), so such a value would
// change at every save. They all go at once, as enough saves would take them.
void dropTrailingCarriageReturns(GKeyFile* file)
{
    gsize count = 0;
    gchar** keys = g_key_file_get_keys(file, group, &count, nullptr);
    for (gsize i = 0; i < count; ++i) {
        gchar* value = g_key_file_get_value(file, group, keys[i], nullptr);
        if (value) {
            std::string_view text(value);
            if (text.ends_with('\r')) {
                const auto end = text.find_last_not_of('\r');
                const std::string kept(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
                g_key_file_set_value(file, group, keys[i], kept.c_str());
            }
        }
        g_free(value);
    }
    g_strfreev(keys);
}

// Writes one value into a key file in the form every getter reads back.
void encode(GKeyFile* file, const std::string& key, const Preferences::Value& value)
{
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                g_key_file_set_value(file, group, key.c_str(), v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                g_key_file_set_value(file, group, key.c_str(), std::to_string(v).c_str());
            } else if constexpr (std::is_same_v<T, double>) {
                g_key_file_set_value(file, group, key.c_str(), formatDouble(v).c_str());
            } else if constexpr (std::is_same_v<T, std::string>) {
                g_key_file_set_string(file, group, key.c_str(), v.c_str());
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                std::vector<const char*> items;
                for (const auto& item : v) {
                    items.push_back(item.c_str());
                }
                g_key_file_set_string_list(file, group, key.c_str(), items.data(), items.size());
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                std::vector<std::string> texts;
                for (double item : v) {
                    texts.push_back(formatDouble(item));
                }
                std::vector<const char*> items;
                for (const auto& text : texts) {
                    items.push_back(text.c_str());
                }
                g_key_file_set_string_list(file, group, key.c_str(), items.data(), items.size());
            } else {
                g_key_file_set_string(file, group, key.c_str(), v.dump().c_str());
            }
        },
        value);
}

std::optional<double> wholeNumber(const std::string& text)
{
    const char* start = text.c_str();
    char* end = nullptr;
    const double value = g_ascii_strtod(start, &end);
    if (end == start || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

// A boolean word or a number, blanks around it ignored; nothing for any
// other text.
std::optional<bool> booleanFrom(const std::string& text)
{
    std::unique_ptr<gchar, decltype(&g_free)> word(g_ascii_strdown(text.c_str(), -1), g_free);
    g_strstrip(word.get());
    for (const char* yes : {"true", "yes", "on"}) {
        if (std::strcmp(word.get(), yes) == 0) {
            return true;
        }
    }
    for (const char* no : {"false", "no", "off"}) {
        if (std::strcmp(word.get(), no) == 0) {
            return false;
        }
    }
    const auto number = wholeNumber(word.get());
    if (!number || !std::isfinite(*number)) {
        return std::nullopt;
    }
    return *number != 0.0;
}

// A number at the start of the text, as g_ascii_strtod reads it; the
// boolean words count as 1 and 0; anything else is not a number.
std::optional<double> leadingNumber(const std::string& text)
{
    const char* start = text.c_str();
    char* end = nullptr;
    const double value = g_ascii_strtod(start, &end);
    if (end != start) {
        return value;
    }
    if (const auto boolean = booleanFrom(text)) {
        return *boolean ? 1.0 : 0.0;
    }
    return std::nullopt;
}

// The number a value reads as, when it is a finite one.
std::optional<double> finiteNumberFrom(const std::string& text)
{
    const double number = leadingNumber(text).value_or(0.0);
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// The number a value reads as, cut toward zero, when a 64-bit integer holds it.
std::optional<std::int64_t> integerFrom(const std::string& text)
{
    const double number = leadingNumber(text).value_or(0.0);
    // NaN fails both comparisons.
    if (!(number >= -0x1p63 && number < 0x1p63)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
}

}  // namespace

Preferences::Preferences(std::filesystem::path file)
    : file_(std::move(file)), stored_(g_key_file_new()), defaults_(g_key_file_new())
{
    AtomicFile::removeStaleTemporaries(file_);
    load();
}

Preferences::~Preferences()
{
    g_key_file_free(stored_);
    g_key_file_free(defaults_);
}

Preferences& Preferences::shared()
{
    static Preferences preferences(AppPaths::shared().preferencesFile());
    return preferences;
}

void Preferences::load()
{
    auto bytes = AtomicFile::read(file_, AtomicFile::Links::notFollowed, maxFileBytes);
    if (!bytes) {
        // No file yet: everything answers its default. One that is there but
        // cannot be read, or is too large to be ours, is kept for the user
        // before the next write.
        if (bytes.error() != std::errc::no_such_file_or_directory) {
            AtomicFile::setAsideDamaged(file_);
        }
        return;
    }
    GError* error = nullptr;
    if (!g_key_file_load_from_data(stored_, bytes->data(), bytes->size(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
        g_clear_error(&error);
        // Keep the damaged file for the user before the next write replaces it.
        AtomicFile::setAsideDamaged(file_);
        g_key_file_free(stored_);
        stored_ = g_key_file_new();
        return;
    }
    // What is read is what the next save writes: a hand-edited file may name
    // a key twice or end a value in a stray carriage return or NUL, which
    // GLib reads one way and writes another. Read back as it would be saved.
    gsize length = 0;
    char* data = g_key_file_to_data(stored_, &length, nullptr);
    GKeyFile* settled = g_key_file_new();
    if (g_key_file_load_from_data(settled, data, length, G_KEY_FILE_KEEP_COMMENTS, nullptr)) {
        std::swap(stored_, settled);
    }
    g_key_file_free(settled);
    g_free(data);
    dropTrailingCarriageReturns(stored_);
}

void Preferences::save()
{
    gsize length = 0;
    char* data = g_key_file_to_data(stored_, &length, nullptr);
    const std::string bytes(data, length);
    g_free(data);
    // A failed write is dropped: the value stays in memory for this run.
    if (AppPaths::ensureDirectory(file_.parent_path())) {
        (void)AtomicFile::write(file_, bytes, AtomicFile::Access::privateToUser);
    }
}

void Preferences::registerDefaults(const std::vector<std::pair<std::string, Value>>& defaults)
{
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults) {
        encode(defaults_, key, value);
    }
}

bool Preferences::hasStoredValue(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    return g_key_file_has_key(stored_, group, std::string(key).c_str(), nullptr);
}

GKeyFile* Preferences::fileHolding(std::string_view key) const
{
    const std::string name(key);
    if (g_key_file_has_key(stored_, group, name.c_str(), nullptr)) {
        return stored_;
    }
    if (g_key_file_has_key(defaults_, group, name.c_str(), nullptr)) {
        return defaults_;
    }
    return nullptr;
}

std::optional<std::string> Preferences::rawValue(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    return valueIn(fileHolding(key), key);
}

std::optional<std::string> Preferences::valueIn(GKeyFile* file, std::string_view key) const
{
    if (file == nullptr) {
        return std::nullopt;
    }
    char* value = g_key_file_get_string(file, group, std::string(key).c_str(), nullptr);
    if (value == nullptr) {
        // Not a plain string (an escape it cannot read): use the raw text.
        value = g_key_file_get_value(file, group, std::string(key).c_str(), nullptr);
    }
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string text(value);
    g_free(value);
    return text;
}

// What `convert` makes of the stored value, else of the registered default;
// nothing when neither is there or converts.
template <class Convert>
auto Preferences::firstConverted(std::string_view key, Convert convert) const
{
    std::lock_guard lock(mutex_);
    for (GKeyFile* file : {stored_, defaults_}) {
        if (const auto text = valueIn(file, key)) {
            if (auto value = convert(*text)) {
                return value;
            }
        }
    }
    return decltype(convert(std::string()))();
}

bool Preferences::getBool(std::string_view key, bool builtInDefault, bool whenUnreadable) const
{
    const auto raw = rawValue(key);
    if (!raw) {
        return builtInDefault;
    }
    return booleanFrom(*raw).value_or(whenUnreadable);
}

std::int64_t Preferences::getInt(std::string_view key, std::int64_t builtInDefault) const
{
    return firstConverted(key, integerFrom).value_or(builtInDefault);
}

double Preferences::getDouble(std::string_view key, double builtInDefault) const
{
    return firstConverted(key, finiteNumberFrom).value_or(builtInDefault);
}

std::optional<std::string> Preferences::getString(std::string_view key) const
{
    return rawValue(key);
}

std::string Preferences::getString(std::string_view key, std::string_view builtInDefault) const
{
    return rawValue(key).value_or(std::string(builtInDefault));
}

std::optional<std::vector<std::string>> Preferences::getStringList(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    GKeyFile* file = fileHolding(key);
    if (file == nullptr) {
        return std::nullopt;
    }
    gsize count = 0;
    char** items = g_key_file_get_string_list(file, group, std::string(key).c_str(), &count, nullptr);
    if (items == nullptr) {
        // An empty list is stored as an empty value.
        return std::vector<std::string>{};
    }
    std::vector<std::string> list(items, items + count);
    g_strfreev(items);
    return list;
}

std::optional<std::vector<double>> Preferences::getDoubleList(std::string_view key) const
{
    const auto texts = getStringList(key);
    if (!texts) {
        return std::nullopt;
    }
    std::vector<double> values;
    for (const auto& text : *texts) {
        const auto value = wholeNumber(text);
        if (!value) {
            return std::nullopt;
        }
        values.push_back(*value);
    }
    return values;
}

std::optional<nlohmann::json> Preferences::getJson(std::string_view key) const
{
    const auto raw = rawValue(key);
    if (!raw) {
        return std::nullopt;
    }
    return readJson(*raw);
}

void Preferences::set(std::string_view key, const Value& value)
{
    const std::string name(key);
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        char* before = g_key_file_get_value(stored_, group, name.c_str(), nullptr);
        encode(stored_, name, value);
        char* after = g_key_file_get_value(stored_, group, name.c_str(), nullptr);
        changed = before == nullptr || after == nullptr || std::strcmp(before, after) != 0;
        g_free(before);
        g_free(after);
        if (changed) {
            save();
        }
    }
    if (changed) {
        signalChanged_.emit(name);
    }
}

void Preferences::remove(std::string_view key)
{
    const std::string name(key);
    {
        std::lock_guard lock(mutex_);
        if (!g_key_file_remove_key(stored_, group, name.c_str(), nullptr)) {
            return;
        }
        save();
    }
    signalChanged_.emit(name);
}

}  // namespace Platform
