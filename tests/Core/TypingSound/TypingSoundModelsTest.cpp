// The typing sounds' vocabulary: packs, stored settings, the key table and
// its fallbacks, and the WAVE files the packs are made of.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Support/WaveFile.h"
#include "Core/TypingSound/TypingSoundMapper.h"
#include "Core/TypingSound/TypingSoundPreference.h"
#include "Core/TypingSound/TypingSoundType.h"
#include "TestHome.h"

namespace {

using Key = std::optional<std::string>;

// Each row pins one key code to its press and release sound ids; a std::nullopt pair means the
// mapper must stay silent for that code. Code 9999 is expected to give the fn sounds, so the
// mapper handles it apart from the ordinary table.
TEST(TypingSoundMapperTest, KeyCodesGiveTheirSoundIds)
{
    const TypingSoundMapper mapper;
    struct Row {
        int keyCode;
        Key down;
        Key up;
    };
    // Codes 61, 62 and 94 must come back under another key's stem, because the pack has no samples
    // of their own for them.
    const std::vector<Row> rows = {
        {0, "a_down", "a_up"},
        {36, "enter_down", "enter_up"},
        {9999, "fn_down", "fn_up"},
        // Keys that borrow another key's samples.
        {61, "leftOption_down", "leftOption_up"},
        {62, "leftControl_down", "leftControl_up"},
        {94, "semicolon_down", "semicolon_up"},
        // Keys of their own on the right side.
        {60, "rightShift_down", "rightShift_up"},
        {54, "rightCommand_down", "rightCommand_up"},
        // The JIS keys.
        {93, "yen_down", "yen_up"},
        {102, "eisu_down", "eisu_up"},
        {104, "kana_down", "kana_up"},
        {57, "capsLock_down", "capsLock_up"},
        {123, "leftArrow_down", "leftArrow_up"},
        // Keys that play nothing: grave accent, forward delete, F1, keypad,
        // page up, codes that are no key.
        {50, std::nullopt, std::nullopt},
        {117, std::nullopt, std::nullopt},
        {122, std::nullopt, std::nullopt},
        {82, std::nullopt, std::nullopt},
        {116, std::nullopt, std::nullopt},
        {-1, std::nullopt, std::nullopt},
        {63, std::nullopt, std::nullopt},
        {200, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        // Adds the key code to any failure message, so a mismatch in the loop names its row.
        SCOPED_TRACE(row.keyCode);
        EXPECT_EQ(mapper.soundForKeyDown(row.keyCode), row.down);
        EXPECT_EQ(mapper.soundForKeyUp(row.keyCode), row.up);
    }
    // Mouse clicks are not key codes, so they come as fixed pairs from their own accessors.
    EXPECT_EQ(mapper.leftClick(), (TypingSoundPair{"leftMouse_down", "leftMouse_up"}));
    EXPECT_EQ(mapper.rightClick(), (TypingSoundPair{"rightMouse_down", "rightMouse_up"}));
}

// A pack lists every sound id once, even when several keys play it, and it never lists an id that
// is only borrowed.
TEST(TypingSoundMapperTest, APackHas136SoundIdsWithSharedStemsOnce)
{
    const TypingSoundMapper mapper;
    const auto ids = mapper.allSoundIds();
    EXPECT_EQ(ids.size(), 136u);
    for (const char* id : {"leftMouse_up", "rightMouse_down", "leftOption_down", "leftControl_up", "semicolon_down",
                           "fn_up", "kana_down", "yen_up"}) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
    }
    // Right Option plays leftOption samples, so its own id must not appear. Asking for it in a
    // pack would look for a file that does not exist.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "rightOption_down"), 0) << "right Option borrows";
}

// A fallback is what plays when a pack lacks a sample. Lookups match the id exactly and go one
// step only: a fallback's own fallbacks are never chained.
TEST(TypingSoundMapperTest, FallbacksAreExactAndOneDeep)
{
    const TypingSoundMapper mapper;
    using Ids = std::vector<std::string>;
    struct Row {
        const char* soundId;
        Ids fallbacks;
    };
    // Both capsLock ids fall back to the leftArrow press. So a release can borrow a press sample,
    // and up ids do not always map to up ids.
    const std::vector<Row> rows = {
        {"capsLock_up", {"leftArrow_down"}},  // the press sample, not the release
        {"capsLock_down", {"leftArrow_down"}},
        {"yen_down", {"semicolon_down"}},
        {"eisu_up", {"semicolon_up"}},
        {"kana_up", {"leftArrow_up"}},
        {"fn_down", {"x_down"}},
        {"a_down", {}},
        {"semicolon_down", {}},
        {"leftArrow_down", {}},  // not applied again
        {"CapsLock_up", {}},     // case-sensitive
        {"", {}},
    };
    // The test compares whole vectors, so order and count matter. Most ids give exactly one
    // fallback or none.
    for (const auto& row : rows) {
        EXPECT_EQ(mapper.fallbackSoundIds(row.soundId), row.fallbacks) << row.soundId;
    }
}

// allCases is the grid order that the packs are shown in. The first, last and fifth entries are
// fixed here.
TEST(TypingSoundTypeTest, PacksInGridOrderWithTheirLabels)
{
    using TypingSoundTypes::allCases;
    EXPECT_EQ(allCases.front(), TypingSoundType::kata);
    EXPECT_EQ(allCases.back(), TypingSoundType::blue);
    EXPECT_EQ(allCases[4], TypingSoundType::crystal);
    // Display labels differ from the raw values, for example crystal is shown as "Green". Stored
    // text must therefore be the raw value and never the label.
    EXPECT_EQ(TypingSoundTypes::displayLabel(TypingSoundType::crystal), "Green");
    EXPECT_EQ(TypingSoundTypes::displayLabel(TypingSoundType::cream), "Cocoa");
    EXPECT_EQ(TypingSoundTypes::displayLabel(TypingSoundType::wavelo), "Sea");
    EXPECT_EQ(TypingSoundTypes::displayLabel(TypingSoundType::japanese), "Shake");
    for (const auto type : allCases) {
        EXPECT_EQ(TypingSoundTypes::fromRawValue(TypingSoundTypes::rawValue(type)), type);
    }
    // fromRawValue accepts nothing but an exact raw value. A label, a wrong case, an empty string
    // and trailing whitespace all give std::nullopt.
    for (const char* text : {"Cocoa", "crystal", "", "Crystal "}) {
        EXPECT_EQ(TypingSoundTypes::fromRawValue(text), std::nullopt) << text;
    }
}

class TypingSoundPreferenceTest : public TestSupport::TestHomeFixture {
protected:
    // Each test gets a fresh preferences file under the fixture's config home, so nothing stored
    // carries over between tests.
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
};

TEST_F(TypingSoundPreferenceTest, StoredVolumesAreReadAsNumbersWithinRange)
{
    // With nothing stored, the volume reads as its default of 0.7.
    EXPECT_DOUBLE_EQ(Settings::typingSoundVolume.get(preferences), 0.7) << "missing";
    struct Row {
        std::string stored;
        double read;
    };
    // Text that does not parse wholly as a number, including "nan", falls back to 0.7. Numbers are
    // clamped to 0.1–1.0 after surrounding spaces are trimmed: "0.05" and "-3" read as 0.1, and
    // "1.5" reads as 1.0.
    const std::vector<Row> rows = {
        {"loud", 0.7}, {"", 0.7},    {"0.35abc", 0.7}, {"nan", 0.7},   {"true", 0.7},
        {"0.05", 0.1}, {"1.5", 1.0}, {"0.35", 0.35},   {" 0.5 ", 0.5}, {"-3", 0.1},
    };
    for (const auto& row : rows) {
        preferences.setString(Settings::typingSoundVolume.key, row.stored);
        EXPECT_DOUBLE_EQ(Settings::typingSoundVolume.get(preferences), row.read) << '"' << row.stored << '"';
    }
    // A value written as a double, not as text, must read back the same.
    preferences.setDouble(Settings::typingSoundVolume.key, 0.35);
    EXPECT_DOUBLE_EQ(Settings::typingSoundVolume.get(preferences), 0.35) << "as the service writes it";
}

TEST_F(TypingSoundPreferenceTest, StoredPackAndSwitch)
{
    // A missing or unknown pack reads as crystal, and the switch starts off.
    EXPECT_EQ(TypingSoundPreference::soundType(preferences), TypingSoundType::crystal) << "missing";
    EXPECT_FALSE(Settings::typingSoundEnabled.get(preferences));
    // "Cocoa" is a label and "crystal" has the wrong case, so both fall back to the default, as an
    // empty string does.
    for (const char* stored : {"Cocoa", "crystal", ""}) {
        preferences.setString(Settings::typingSoundType.key, stored);
        EXPECT_EQ(TypingSoundPreference::soundType(preferences), TypingSoundType::crystal) << stored;
    }
    // Stored packs use their capitalised raw value, as "Wavelo" shows.
    preferences.setString(Settings::typingSoundType.key, "Wavelo");
    EXPECT_EQ(TypingSoundPreference::soundType(preferences), TypingSoundType::wavelo);
    preferences.setBool(Settings::typingSoundEnabled.key, true);
    EXPECT_TRUE(Settings::typingSoundEnabled.get(preferences));
}

// MARK: - WAVE files

WaveAudio ramp(uint32_t rate, uint16_t channels, size_t frames)
{
    // Samples are interleaved, so a buffer holds frames × channels values. Each one is i % 200 /
    // 200 − 0.5, which runs from −0.5 up to 0.495 and then wraps, for example i = 100 gives 0.0.
    WaveAudio audio{rate, channels, {}};
    for (size_t i = 0; i < frames * channels; ++i) {
        audio.samples.push_back(static_cast<float>(i % 200) / 200.0f - 0.5f);
    }
    return audio;
}

// Encoding and decoding must keep the rate, the channel count and the sample count.
TEST(WaveFileTest, SixteenBitAndFloatFilesReadBack)
{
    const auto source = ramp(44100, 2, 300);
    for (const auto encoding : {WaveFile::Encoding::pcm16, WaveFile::Encoding::float32}) {
        const auto read = WaveFile::decode(WaveFile::encode(source, encoding));
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->sampleRate, 44100u);
        EXPECT_EQ(read->channels, 2);
        ASSERT_EQ(read->samples.size(), source.samples.size());
        // float32 must round-trip exactly, while 16-bit samples may differ by about one
        // quantisation step.
        const float tolerance = encoding == WaveFile::Encoding::pcm16 ? 1.0f / 32000 : 0;
        for (size_t i = 0; i < source.samples.size(); ++i) {
            ASSERT_NEAR(read->samples[i], source.samples[i], tolerance) << i;
        }
    }
}

// The header of another writer: an odd-sized chunk before the format, the
// extensible format, and a data chunk that claims more than the file holds.
TEST(WaveFileTest, ExtensibleHeaderPaddedChunksAndShortDataAreRead)
{
    // In the canonical layout the RIFF header is bytes 0–11, the format chunk is bytes 12–35, and
    // the data chunk starts at byte 36. The slices below rely on this layout.
    std::string file = WaveFile::encode(ramp(48000, 1, 10), WaveFile::Encoding::pcm16);
    std::string fmt = file.substr(12, 24);
    // The appended 8 and 16 bytes make the format body 16 + 24 = 40 bytes, which matches the size
    // written here.
    fmt[4] = 40;                       // chunk size 40
    fmt[8] = static_cast<char>(0xFE);  // WAVE_FORMAT_EXTENSIBLE
    fmt[9] = static_cast<char>(0xFF);
    fmt += std::string("\x16\x00\x10\x00\x04\x00\x00\x00", 8);  // cbSize, valid bits, channel mask
    fmt += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);  // PCM GUID
    std::string data = file.substr(36);
    // The size is little-endian, so bytes 0x00, 0x01 mean 256. Ten mono 16-bit frames hold only 20
    // bytes, so the decoder must stop at the end of the file.
    data[4] = static_cast<char>(0x00);  // claims 256 bytes, holds 20
    data[5] = static_cast<char>(0x01);
    // The chunk claims 3 bytes and is followed by one zero pad byte. The decoder must skip to an
    // even offset, or it would misread the next chunk id.
    const std::string odd = std::string("LIST\x03\x00\x00\x00", 8) + "abc" + '\0';
    // Placing the odd chunk before the format chunk checks that chunks are found by scanning and
    // not read at fixed offsets.
    const std::string rebuilt = file.substr(0, 12) + odd + fmt + data;

    const auto read = WaveFile::decode(rebuilt);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->channels, 1);
    // Ten frames come back even though the data chunk claimed 256 bytes.
    EXPECT_EQ(read->frames(), 10u);
}

TEST(WaveFileTest, FilesItCannotPlayAreRefusedWithAReason)
{
    const std::string good = WaveFile::encode(ramp(48000, 1, 4), WaveFile::Encoding::pcm16);
    // Changes one byte of a good file. Offset 20 is the format tag, offset 22 the channel count
    // and offset 34 the bits per sample.
    auto with = [&](size_t at, char value) {
        std::string changed = good;
        changed[at] = value;
        return changed;
    };
    // The checks run in order: RIFF/WAVE header, then the format chunk, then the data chunk. So a
    // file cut at 36 bytes still has a format chunk and fails only for lack of data.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", "not a RIFF WAVE file"},
        {std::string("RIFF\0\0\0\0WAVX", 12), "not a RIFF WAVE file"},
        {good.substr(0, 36), "no data chunk"},
        {good.substr(0, 12), "no format chunk"},
        {with(34, 8), "unsupported sample format (tag 1, 8 bits)"},
        {with(20, 2), "unsupported sample format (tag 2, 16 bits)"},
        {with(22, 0), "unsupported channel count 0"},
    };
    for (const auto& [bytes, reason] : rows) {
        const auto read = WaveFile::decode(bytes);
        ASSERT_FALSE(read) << reason;
        EXPECT_EQ(read.error(), reason);
    }
}

TEST(WaveFileTest, StereoFramesAtTheOutputRate)
{
    // Mono goes to both sides; the rate conversion keeps the shape.
    WaveAudio mono{24000, 1, {0.0f, 0.5f, 1.0f}};
    // Going from 24000 to 48000 doubles the rate, so 3 frames become 5. The new frames sit halfway
    // between neighbours by linear interpolation, and each mono value is written to both sides.
    EXPECT_EQ(WaveFile::stereoFrames(mono, 48000),
              (std::vector<float>{0.0f, 0.0f, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1.0f, 1.0f}));
    WaveAudio fourChannels{48000, 4, {0.1f, 0.2f, 0.3f, 0.4f}};
    // With more than two channels, only the first two of each frame are kept.
    EXPECT_EQ(WaveFile::stereoFrames(fourChannels, 48000), (std::vector<float>{0.1f, 0.2f}));
    const auto down = WaveFile::stereoFrames(ramp(44100, 1, 441), 48000);
    // 441 frames at 44100 Hz last 10 ms, which is about 480 frames at 48000 Hz. The size is halved
    // because the output is interleaved stereo.
    EXPECT_NEAR(static_cast<double>(down.size() / 2), 480, 1) << "10 ms stay 10 ms";
    // Empty input gives empty output and no error.
    EXPECT_TRUE(WaveFile::stereoFrames(WaveAudio{48000, 1, {}}, 48000).empty());
}

}  // namespace
