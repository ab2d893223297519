// The typing-sound service over an output that the test pulls frames from and
// a file reader that counts what it reads; the samples are real WAVE files
// the test writes, each a steady level that names it in the mix.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Support/WaveFile.h"
#include "Core/TypingSound/TypingSoundService.h"
#include "FakeClock.h"
#include "Platform/SystemLog.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;

// A TypingSoundOutput whose whole state lives in a shared State, so the fixture keeps its handle
// after the service takes ownership of the FakeOutput; nothing renders on its own, and the test
// renders by calling the stored callback through pull.
class FakeOutput : public TypingSoundOutput {
public:
    // Shared by the fixture and the FakeOutput: starts counts every start call, refused ones
    // included; stops counts only stops of an open stream; refusal, while set, makes start fail
    // with its text.
    struct State {
        int starts = 0;
        int stops = 0;
        bool isOpen = false;
        std::optional<std::string> refusal;
        Render render;
        // Set by suspend only while the output is open, and cleared by resume.
        bool isSuspended = false;
    };
    explicit FakeOutput(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Fixed at 48000, the same rate writeSample gives every sample.
    uint32_t sampleRate() const override { return 48000; }
    std::expected<void, std::string> start(Render render) override
    {
        // Counted before the refusal check, so a refused attempt still counts: three refused
        // sounds give starts == 3.
        ++state_->starts;
        if (state_->refusal) {
            return std::unexpected(*state_->refusal);
        }
        state_->isOpen = true;
        // Kept only on success, so a refused start leaves the last good callback in place with
        // isOpen false, and pull then yields silence.
        state_->render = std::move(render);
        return {};
    }
    void stop() override
    {
        // Only a stop of an open stream counts, so a second stop, or a stop after the test has
        // marked the stream dead, leaves stops unchanged.
        state_->stops += state_->isOpen ? 1 : 0;
        state_->isOpen = false;
    }
    bool isStarted() const override { return state_->isOpen; }
    // Runs the change at once: rendering happens only inside pull on the test's own thread, so no
    // render can overlap it.
    void withRenderingPaused(const std::function<void()>& change) override { change(); }
    void suspend() override { state_->isSuspended = state_->isOpen; }
    void resume() override { state_->isSuspended = false; }

private:
    std::shared_ptr<State> state_;
};

class TypingSoundServiceTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        // Every log line goes into `log`, so tests compare exact messages; TearDown gives the log
        // an empty sink again.
        Platform::SystemLog::setSinkForTesting([this](std::string line) { log.push_back(std::move(line)); });
        fs::create_directories(folder);
    }
    void TearDown() override { Platform::SystemLog::setSinkForTesting({}); }

    // A sample of `frames` frames at a steady `level` (48 kHz mono, 16 bits),
    // or, with `step`, rising by `step` each frame from `level`.
    void writeSample(const std::string& name, float level, size_t frames = 480, float step = 0)
    {
        // Mono at 48 kHz; pcm16 stores each level to within one 16-bit step, which is why levels
        // are compared with a 1e-3 margin.
        WaveAudio audio{48000, 1, {}};
        for (size_t i = 0; i < frames; ++i) {
            audio.samples.push_back(level + step * static_cast<float>(i));
        }
        // The file is `<name>.wav` in the folder, e.g. "Kata_a_down" becomes Kata_a_down.wav, the
        // names the service looks up.
        std::ofstream(folder / (name + ".wav"), std::ios::binary) << WaveFile::encode(audio, WaveFile::Encoding::pcm16);
    }

    std::unique_ptr<TypingSoundService> makeService()
    {
        // The service owns the FakeOutput; the reader counts each read by file name before
        // reading, and a file it cannot open reads as an empty string.
        TypingSoundService::Environment environment{
            folder, std::make_unique<FakeOutput>(output),
            [this](const fs::path& path) -> std::expected<std::string, std::string> {
                ++reads[path.filename().string()];
                std::ifstream file(path, std::ios::binary);
                return std::string(std::istreambuf_iterator<char>(file), {});
            },
            &clock};
        return std::make_unique<TypingSoundService>(preferences, std::move(environment));
    }

    // The next `frames` frames of the output, left channel.
    std::vector<float> pull(size_t frames)
    {
        // Prefilled with 99 so a frame the render leaves unwritten would show as 99 rather than as
        // silence; a closed output gives zeros.
        std::vector<float> stereo(frames * 2, 99.0f);
        if (output->isOpen && output->render) {
            output->render(stereo.data(), frames);
        } else {
            std::fill(stereo.begin(), stereo.end(), 0.0f);
        }
        std::vector<float> left;
        for (size_t i = 0; i < frames; ++i) {
            // Frames are interleaved left, right, so frame i's left value is at index 2 * i.
            left.push_back(stereo[2 * i]);
        }
        return left;
    }
    // One frame: each call moves every playing voice on by one frame.
    float nextLevel() { return pull(1).front(); }

    int readsStartingWith(const std::string& prefix) const
    {
        int count = 0;
        for (const auto& [name, times] : reads) {
            // E.g. reads of Kata_a_down.wav and Kata_s_down.wav give 2 for the prefix "Kata_".
            count += name.starts_with(prefix) ? times : 0;
        }
        return count;
    }
    std::vector<std::string> linesContaining(const std::string& text) const
    {
        std::vector<std::string> lines;
        for (const auto& line : log) {
            if (line.find(text) != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    fs::path folder = home.root() / "TypingSounds";
    std::shared_ptr<FakeOutput::State> output = std::make_shared<FakeOutput::State>();
    std::map<std::string, int> reads;
    std::vector<std::string> log;
    TestSupport::FakeClock clock;
};

// Key codes passed to playKeyDown and playKeyUp; the rows below show capsLock's release looked up
// as capsLock_up.
constexpr int keyA = 0;
constexpr int keyS = 1;
constexpr int capsLock = 57;

TEST_F(TypingSoundServiceTest, APackIsReadOncePerProcessAndItsVoicesFollowTheSelection)
{
    writeSample("Kata_a_down", 0.2f);
    writeSample("Kata_s_down", 0.25f);
    writeSample("Cream_a_down", 0.4f);
    preferences.setString(Settings::typingSoundType.key, "Kata");
    auto service = makeService();
    service->setVolume(1.0);
    EXPECT_TRUE(reads.empty()) << "nothing is read while off";

    service->setEnabled(true);
    // Enabling reads the selected pack's two files; Cream's file is not read yet.
    EXPECT_EQ(readsStartingWith("Kata_"), 2);
    service->playKeyDown(keyA);
    EXPECT_NEAR(nextLevel(), 0.2f, 1e-3);

    service->setSoundType(TypingSoundType::cream);
    EXPECT_EQ(preferences.getString(Settings::typingSoundType.key), "Cream");
    EXPECT_EQ(readsStartingWith("Cream_"), 1);
    EXPECT_EQ(nextLevel(), 0.0f) << "the pack change cuts the sound under way";
    service->playKeyDown(keyA);
    EXPECT_NEAR(nextLevel(), 0.4f, 1e-3);
    service->playKeyDown(keyS);
    // The 0.4 is Cream's a voice still sounding (480 frames, two pulled); the s press adds
    // nothing.
    EXPECT_NEAR(nextLevel(), 0.4f, 1e-3) << "Cream has no s, Crystal neither: Kata's is never borrowed";

    service->setSoundType(TypingSoundType::kata);
    service->playKeyDown(keyA);
    EXPECT_NEAR(nextLevel(), 0.2f, 1e-3);
    // Going back to Kata reads nothing new, so its count stays at 2.
    EXPECT_EQ(readsStartingWith("Kata_"), 2) << "A → B → A reads A once";
    EXPECT_EQ(readsStartingWith("Cream_"), 1);
    EXPECT_EQ(output->starts, 1) << "the stream stays open across pack changes";
}

TEST_F(TypingSoundServiceTest, TheCapsLockReleaseFollowsTheLookupOrder)
{
    struct Row {
        std::vector<std::string> files;
        std::optional<std::string> played;
    };
    // Each row lists the files present and the one a Caps Lock release must play; from the rows
    // the order is Kata_capsLock_up, Kata_leftArrow_down, Crystal_capsLock_up,
    // Crystal_leftArrow_down, capsLock_up, leftArrow_down, and other names such as
    // Kata_capsLock_down or leftArrow_up are never used.
    const std::vector<Row> rows = {
        {{"Kata_capsLock_up", "Kata_leftArrow_down", "Crystal_capsLock_up"}, "Kata_capsLock_up"},
        {{"Kata_leftArrow_down", "Kata_leftArrow_up", "Crystal_capsLock_up"}, "Kata_leftArrow_down"},
        {{"Crystal_capsLock_up", "Crystal_leftArrow_down", "capsLock_up"}, "Crystal_capsLock_up"},
        {{"Crystal_leftArrow_down", "capsLock_up"}, "Crystal_leftArrow_down"},
        {{"capsLock_up", "leftArrow_down"}, "capsLock_up"},
        {{"leftArrow_down", "Kata_leftArrow_up"}, "leftArrow_down"},
        {{"Kata_capsLock_down", "Crystal_leftArrow_up", "leftArrow_up"}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.played.value_or("nothing"));
        // A fresh folder per row, so one row's files cannot answer another's lookup.
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::map<std::string, float> levels;
        for (size_t i = 0; i < row.files.size(); ++i) {
            // Levels 0.1, 0.2, 0.3 by position, so the level heard names the file: in the second
            // row Kata_leftArrow_down is 0.1.
            levels[row.files[i]] = 0.1f * static_cast<float>(i + 1);
            writeSample(row.files[i], levels[row.files[i]]);
        }
        preferences.setString(Settings::typingSoundType.key, "Kata");
        preferences.setBool(Settings::typingSoundEnabled.key, true);
        // Cleared so only this row's missing-file line is counted.
        log.clear();
        auto service = makeService();
        service->setVolume(1.0);
        // Takes up the Kata pack and the enabled flag stored just above, which is what loads the
        // pack.
        service->applyStoredPreferences();
        service->playKeyUp(capsLock);
        if (row.played) {
            EXPECT_EQ(service->soundFile("capsLock_up", TypingSoundType::kata), folder / (*row.played + ".wav"));
            EXPECT_NEAR(nextLevel(), levels[*row.played], 1e-3);
            EXPECT_TRUE(linesContaining("capsLock_up").empty());
        } else {
            EXPECT_EQ(service->soundFile("capsLock_up", TypingSoundType::kata), std::nullopt);
            EXPECT_EQ(nextLevel(), 0.0f);
            EXPECT_EQ(linesContaining("capsLock_up"),
                      std::vector<std::string>{"TypingSoundService: missing sound file Kata/capsLock_up.wav"});
            service->playKeyUp(capsLock);
            // The second silent release finds the id already known to be missing and logs nothing.
            EXPECT_EQ(linesContaining("capsLock_up").size(), 1u) << "a silent id is silent without more lines";
        }
    }
}

TEST_F(TypingSoundServiceTest, ASoundRestartsItsOwnVoiceAndOverlapsOthers)
{
    // a rises 0.001 a frame from 0.1; s is steady.
    writeSample("Crystal_a_down", 0.1f, 4800, 0.00005f);
    writeSample("Crystal_s_down", 0.3f, 4800);
    preferences.setDouble(Settings::typingSoundVolume.key, 1.0);
    auto service = makeService();
    service->applyStoredPreferences();
    service->setEnabled(true);

    service->playKeyDown(keyA);
    const auto first = pull(100);
    EXPECT_NEAR(first.front(), 0.1f, 1e-3);
    // Frame 99 of the rising sample: 0.1 + 99 × 0.00005 = 0.10495.
    EXPECT_NEAR(first.back(), 0.1f + 99 * 0.00005f, 1e-3);
    service->playKeyDown(keyA);
    EXPECT_NEAR(nextLevel(), 0.1f, 1e-3) << "the same key starts its sample again, the first one is cut";
    EXPECT_EQ(service->playingVoiceCount(), 1u);

    service->playKeyDown(keyS);
    // a's restarted voice is now at frame 1 (0.10005), plus s's steady 0.3, giving 0.40005.
    EXPECT_NEAR(nextLevel(), 0.1f + 0.00005f + 0.3f, 1e-3) << "two keys sound together";
    EXPECT_EQ(service->playingVoiceCount(), 2u);
    // 4800 frames outlast both voices, each of which has under 4800 frames left.
    pull(4800);
    EXPECT_EQ(service->playingVoiceCount(), 0u) << "voices end with their samples";
    EXPECT_EQ(pull(64), std::vector<float>(64, 0.0f)) << "silence between sounds";
    EXPECT_EQ(output->starts, 1);
}

// Once no voice sounds, the output is suspended (nothing is rendered or
// written at rest); the next sound resumes it before it plays. A voice still
// sounding at the check keeps it going.
TEST_F(TypingSoundServiceTest, AtRestTheOutputIsSuspendedUntilTheNextSound)
{
    // 48000 frames is one second at 48 kHz, far longer than the 100 frames pulled first.
    writeSample("Kata_a_down", 0.2f, 48000);
    preferences.setString(Settings::typingSoundType.key, "Kata");
    auto service = makeService();
    service->setEnabled(true);
    service->playKeyDown(keyA);
    ASSERT_TRUE(output->isOpen);
    EXPECT_FALSE(output->isSuspended);
    pull(100);
    clock.advance(TypingSoundService::idleCheckInterval);
    EXPECT_FALSE(output->isSuspended) << "the sample still sounds";
    // This exhausts the sample, so the next idle check finds no voice sounding.
    pull(48000);
    clock.advance(TypingSoundService::idleCheckInterval);
    EXPECT_TRUE(output->isSuspended);
    clock.advance(std::chrono::seconds(10));
    EXPECT_TRUE(output->isSuspended);

    service->playKeyDown(keyA);
    EXPECT_FALSE(output->isSuspended);
    // Pulled after resume: the sample is heard at the service's current volume.
    EXPECT_NEAR(nextLevel(), 0.2 * service->volume(), 1e-3);
    service->setEnabled(false);
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(output->isSuspended) << "a closed output is not looked at";
}

TEST_F(TypingSoundServiceTest, SwitchedOffNothingPlaysAndTheStreamCloses)
{
    writeSample("Crystal_a_down", 0.5f);
    preferences.setBool(Settings::typingSoundEnabled.key, true);
    auto service = makeService();
    service->applyStoredPreferences();
    service->playKeyDown(keyA);
    ASSERT_TRUE(output->isOpen);

    service->setEnabled(false);
    // Turning it off is also written to the stored preferences.
    EXPECT_FALSE(preferences.getBool(Settings::typingSoundEnabled.key));
    EXPECT_EQ(output->stops, 1) << "the stream is not kept open while off";
    for (int i = 0; i < 3; ++i) {
        service->playKeyDown(keyA);
        service->playLeftMouseDown();
    }
    // Neither key nor left-mouse presses reopen the stream while off, though the pack stays
    // loaded.
    EXPECT_EQ(output->starts, 1) << "off, even with the pack loaded, nothing plays";
    EXPECT_EQ(nextLevel(), 0.0f);
}

TEST_F(TypingSoundServiceTest, VolumeIsHeldWithinRangeAndScalesTheMix)
{
    writeSample("Crystal_a_down", 0.5f);
    auto service = makeService();
    service->setEnabled(true);
    struct Row {
        double asked;
        double applied;
    };
    // Asked volumes are clamped to 0.1..1.0: 0 becomes 0.1, 2 becomes 1.0, and 0.35 stays, so the
    // 0.5 sample is heard at 0.175.
    for (const auto& row : std::vector<Row>{{0, 0.1}, {2, 1.0}, {0.35, 0.35}}) {
        service->setVolume(row.asked);
        EXPECT_DOUBLE_EQ(service->volume(), row.applied);
        EXPECT_DOUBLE_EQ(preferences.getDouble(Settings::typingSoundVolume.key), row.applied);
        service->playKeyDown(keyA);
        EXPECT_NEAR(nextLevel(), 0.5 * row.applied, 1e-3) << row.asked;
    }
}

TEST_F(TypingSoundServiceTest, AChosenPackWaitsForTheSwitch)
{
    writeSample("Wavelo_a_down", 0.3f);
    auto service = makeService();
    service->setSoundType(TypingSoundType::wavelo);
    EXPECT_EQ(preferences.getString(Settings::typingSoundType.key), "Wavelo");
    // While off a pack change is only stored; enabling then reads the Wavelo file once.
    EXPECT_TRUE(reads.empty()) << "off, a pack change only records the pack";
    service->setEnabled(true);
    EXPECT_EQ(reads["Wavelo_a_down.wav"], 1);
}

TEST_F(TypingSoundServiceTest, AnOutputThatCannotOpenIsTriedAtEverySoundAndNamesNoKey)
{
    writeSample("Crystal_a_down", 0.5f);
    writeSample("Crystal_leftMouse_down", 0.5f);
    output->refusal = "Connection refused";
    auto service = makeService();
    service->setEnabled(true);
    log.clear();
    service->playKeyDown(keyA);
    service->playKeyDown(keyA);
    service->playLeftMouseDown();
    // Key 50 has no sample, so no start is tried and starts stays at 3.
    service->playKeyDown(50);  // no sound: no attempt
    const std::string line = "TypingSoundService: failed to start audio engine: Connection refused";
    EXPECT_EQ(log, (std::vector<std::string>{line, line, line})) << "what is typed never reaches the log";
    EXPECT_EQ(output->starts, 3);

    output->refusal.reset();
    service->playKeyDown(keyA);
    // 0.5 × 0.7 = 0.35.
    EXPECT_NEAR(nextLevel(), 0.35f, 1e-3) << "the stored volume (0.7) applies once the output opens";

    // The stream dies (its device went): the next sound opens a new one.
    output->isOpen = false;
    // isStarted now reports false, so the service starts again: the fourth start opened the stream
    // above, this is the fifth.
    service->playKeyDown(keyA);
    EXPECT_EQ(output->starts, 5);
    EXPECT_NEAR(nextLevel(), 0.35f, 1e-3);
}

TEST_F(TypingSoundServiceTest, UnreadableSamplesAreLoggedOnceAndStaySilent)
{
    // Text rather than WAVE data: the load fails and is logged once with the pack and id.
    std::ofstream(folder / "Crystal_a_down.wav") << "not audio";
    // Zero frames: a valid but empty sample, which gives no voice and no log line.
    writeSample("Crystal_s_down", 0.5f, 0);
    auto service = makeService();
    service->setEnabled(true);
    EXPECT_EQ(linesContaining(" Crystal::a_down"),
              std::vector<std::string>{"TypingSoundService: failed to load Crystal::a_down: not a RIFF WAVE file"});
    EXPECT_TRUE(linesContaining("::s_down").empty() && linesContaining("/s_down").empty())
        << "an empty sample is silent without a line";
    service->playKeyDown(keyA);
    service->playKeyDown(keyS);
    EXPECT_EQ(output->starts, 0) << "no voice, nothing to open the stream for";
    service->setEnabled(false);
    service->setEnabled(true);
    // Toggling off and on does not reread the file that failed.
    EXPECT_EQ(reads["Crystal_a_down.wav"], 1) << "not tried again before the next launch";
}

}  // namespace
