#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// The sound ids of one key or mouse button: its press and its release.
struct TypingSoundPair {
    std::string down;
    std::string up;
    bool operator==(const TypingSoundPair&) const = default;
};

// Key codes and mouse buttons to sound ids, every sound id a pack provides,
// and the substitutes tried when a pack lacks one. Built once, read-only after.
class TypingSoundMapper {
public:
    // The fn key, which the tap reports as a modifier flag only.
    static constexpr int functionKeyCode = 9999;

    TypingSoundMapper();

    // None when the key plays nothing.
    std::optional<std::string> soundForKeyDown(int keyCode) const;
    std::optional<std::string> soundForKeyUp(int keyCode) const;
    const TypingSoundPair& leftClick() const { return leftClick_; }
    const TypingSoundPair& rightClick() const { return rightClick_; }

    // Every distinct sound id once, in no particular order.
    std::vector<std::string> allSoundIds() const;
    // The ids to try instead when a pack has no sample for `soundId`.
    std::vector<std::string> fallbackSoundIds(const std::string& soundId) const;

private:
    enum class MouseButton { left, right };

    void applyDefaultKeyOverrides();
    void setKey(int keyCode, std::string down, std::string up);
    void setMouseButton(MouseButton button, std::string down, std::string up);

    std::map<int, TypingSoundPair> keyMap_;
    TypingSoundPair leftClick_{"leftMouse_down", "leftMouse_up"};
    TypingSoundPair rightClick_{"rightMouse_down", "rightMouse_up"};
};
