/*
 * Keeps the stream-restore entries on disk as a JSON array with one object per entry, reads them
 * back, and deletes the file. An empty path turns each of the three calls into nothing. save
 * creates missing parent folders and writes the whole text through the atomic writer; load yields
 * a list only when every item has every field with the right type.
 */
#include "Core/SoundEQ/SoundEQRoutingFile.h"

#include <nlohmann/json.hpp>

#include "Platform/AtomicFile.h"
#include "Platform/SystemLog.h"

namespace SoundEQRoutingFile {

void save(const std::filesystem::path& path, const std::vector<Platform::StreamRestoreEntry>& entries)
{
    if (path.empty()) {
        return;
    }
    auto list = nlohmann::json::array();
    for (const auto& entry : entries) {
        // These field names must match the ones load asks for with at(), or every later load
        // fails.
        list.push_back({{"name", entry.name},
                        {"channels", entry.channelPositions},
                        {"volumes", entry.volumes},
                        {"device", entry.device},
                        {"mute", entry.mute}});
    }
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // A failed write, including one into a folder that could not be made, is only logged; the
    // caller goes on.
    if (auto written = Platform::AtomicFile::write(path, list.dump()); !written) {
        Platform::SystemLog::write("SystemAudioEqualizerService: stream-restore entries were not saved: " +
                                   written.error().message());
    }
}

std::optional<std::vector<Platform::StreamRestoreEntry>> load(const std::filesystem::path& path)
{
    if (path.empty()) {
        return std::nullopt;
    }
    // A few hundred entries of a few hundred bytes: a larger file is not one
    // we wrote, and is read as no saved routing.
    auto text = Platform::AtomicFile::read(path, Platform::AtomicFile::Links::notFollowed, std::uintmax_t(4) << 20);
    if (!text) {
        return std::nullopt;
    }
    try {
        std::vector<Platform::StreamRestoreEntry> entries;
        // parse, at() on a missing field and get on a wrong type all throw json exceptions, so one
        // bad item gives nullopt for the whole file, never a partial list.
        for (const auto& item : nlohmann::json::parse(*text)) {
            entries.push_back({item.at("name").get<std::string>(), item.at("channels").get<std::vector<uint8_t>>(),
                               item.at("volumes").get<std::vector<uint32_t>>(), item.at("device").get<std::string>(),
                               item.at("mute").get<bool>()});
        }
        return entries;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void remove(const std::filesystem::path& path)
{
    if (path.empty()) {
        return;
    }
    std::error_code ignored;
    // A missing file is no error, and any failure is dropped.
    std::filesystem::remove(path, ignored);
}

}  // namespace SoundEQRoutingFile
