// The settings file quorvelai.conf, read at launch: every value of every key
// reads through every getter without harm, and writing one setting keeps the
// others as they were read.

#include <glib.h>

#include <memory>

#include "FuzzSupport.h"
#include "Platform/Preferences.h"
#include "TestFiles.h"

namespace {

constexpr const char* group = "General";
// A key no file of the corpus names: written to make the store save.
constexpr const char* writtenKey = "fuzzWrittenKey";

// The keys of the [General] group as GLib reads the text (none when it does
// not read), plus a key the settings use.
std::vector<std::string> keysIn(std::string_view text)
{
    std::vector<std::string> keys{"analyticsOptOut"};
    const std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
        return keys;
    }
    gsize count = 0;
    gchar** names = g_key_file_get_keys(file.get(), group, &count, nullptr);
    for (gsize i = 0; i < count; ++i) {
        keys.emplace_back(names[i]);
    }
    g_strfreev(names);
    return keys;
}

void readEveryWay(const Platform::Preferences& preferences, const std::string& key)
{
    (void)preferences.hasStoredValue(key);
    (void)preferences.getBool(key, true);
    (void)preferences.getInt(key, 7);
    (void)preferences.getDouble(key, 0.5);
    (void)preferences.getString(key);
    (void)preferences.getStringList(key);
    (void)preferences.getDoubleList(key);
    (void)preferences.getJson(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = FuzzSupport::textOf(data, size);
    const auto file = FuzzSupport::emptyHome().appPaths().preferencesFile();
    TestSupport::writeFile(file, text);

    const std::vector<std::string> keys = keysIn(text);
    std::vector<std::optional<std::string>> values;
    {
        Platform::Preferences preferences(file);
        for (const auto& key : keys) {
            readEveryWay(preferences, key);
            values.push_back(preferences.getString(key));
        }
        preferences.setString(writtenKey, "written");
    }
    Platform::Preferences reread(file);
    FuzzSupport::check(reread.getString(writtenKey) == "written", "a written setting did not read back");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != writtenKey) {
            FuzzSupport::check(reread.getString(keys[i]) == values[i], "writing one setting changed another");
        }
    }
    return 0;
}
