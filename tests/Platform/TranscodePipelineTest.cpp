/*
 * Tests the media transcoding functions. GatedPictureSource feeds encodePictures identical orange
 * pictures at 0.1-second steps, releasing each only when the test allows it, so a run can be held
 * waiting and stopped. The fixture makes a folder named after the process. SoundTranscodeTest
 * makes clips with ffmpeg and checks soundFacts, sound-only transcoding, the choice of muxer,
 * agreement with transcodeMovieWrites, and the failures with kind unavailable.
 */
#include "Platform/Media/TranscodePipeline.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "MovieFixtures.h"

namespace fs = std::filesystem;
using Platform::Media::PictureSource;
using Platform::Media::SourcePicture;
using Platform::Media::TranscodeFailure;

namespace {

// Orange pictures, each handed out only once the test lets one more through:
// every call blocks until then, or until a stop is requested.
class GatedPictureSource : public PictureSource {
public:
    // One opaque orange buffer of width × height pixels, shared by every picture handed out.
    GatedPictureSource(int width, int height) : width_(width), height_(height)
    {
        for (int i = 0; i < width * height; ++i) {
            pixels_.insert(pixels_.end(), {255, 128, 0, 255});
        }
    }

    // Counts the call and wakes waitUntilAsked. It then waits, cancellable by the stop token,
    // until a picture is allowed or the source has ended. It gives nothing when the wait ends
    // without that, or when it has ended with every allowed picture already given. Picture n is
    // stamped n × 0.1 s.
    std::optional<SourcePicture> nextPicture(std::stop_token stopToken) override
    {
        std::unique_lock lock(lock_);
        ++asked_;
        changed_.notify_all();
        if (!changed_.wait(lock, stopToken, [&] { return given_ < allowed_ || ended_; }) || given_ == allowed_) {
            return std::nullopt;
        }
        const double time = given_++ * 0.1;
        // Points into pixels_, so the picture stays valid only while the source lives; the stride
        // is a tight width × 4.
        return SourcePicture{pixels_.data(), {width_, height_}, std::ptrdiff_t(width_) * 4, time};
    }

    // Releases count more pictures. thenEnd overwrites the ended flag, so allow(0, true) ends the
    // source after what is already allowed.
    void allow(int count, bool thenEnd)
    {
        const std::lock_guard lock(lock_);
        allowed_ += count;
        ended_ = thenEnd;
        changed_.notify_all();
    }

    // Waits up to 20 seconds for the given number of calls and returns false on timeout.
    bool waitUntilAsked(int count)
    {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return asked_ >= count; });
    }

private:
    const int width_;
    const int height_;
    std::vector<std::uint8_t> pixels_;
    std::mutex lock_;
    std::condition_variable_any changed_;
    // allowed_ counts pictures released, given_ those handed out, and asked_ every call to
    // nextPicture, including those still waiting.
    int allowed_ = 0;
    int given_ = 0;
    int asked_ = 0;
    bool ended_ = false;
};

class PictureEncodingTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        folder_ = fs::temp_directory_path() / ("quorvelai-pictures-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }

    void TearDown() override { fs::remove_all(folder_); }

    static Platform::Media::TranscodeSettings settings()
    {
        Platform::Media::TranscodeSettings settings;
        // One pixel larger each way than the 101×75 source, so the output size must come from the
        // settings.
        settings.video.size = {102, 76};
        settings.video.bitrate = 600000;
        return settings;
    }

    fs::path folder_;
};

TEST_F(PictureEncodingTest, PicturesBecomeAMovieOfTheSettingsSizeAtTheirOwnTimes)
{
    GatedPictureSource source(101, 75);
    // Five pictures, and then the source ends.
    source.allow(5, true);
    const fs::path output = folder_ / "pictures.mp4";

    ASSERT_TRUE(Platform::Media::encodePictures(source, output, settings(), {}));

    const auto probe = TestSupport::probeMovie(output);
    const auto video = TestSupport::firstStream(probe, "video");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 102);
    EXPECT_EQ(video["height"], 76);
    EXPECT_EQ(video["nb_frames"], "5");
    // Each of the five pictures must be a key frame.
    EXPECT_EQ(TestSupport::videoKeyFrames(output).size(), 5u);
    // The last picture starts at 0.4 s.
    EXPECT_NEAR(std::stod(video["duration"].get<std::string>()), 0.5, 0.11);
}

TEST_F(PictureEncodingTest, AStopWhileTheSourceBlocksEndsCancelledWithTheThreadJoinedAndTheFileClosed)
{
    // Counted before, to show the encoder's thread is gone after the stop.
    const std::size_t threadsBefore = TestSupport::threadCount();
    GatedPictureSource source(101, 75);
    // Two pictures and no end, so the third call blocks.
    source.allow(2, false);
    const fs::path output = folder_ / "stopped.mp4";
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] {
        return Platform::Media::encodePictures(source, output, settings(), stop.get_token());
    });
    // Three asks means two pictures were taken and the encoder is waiting on the third.
    ASSERT_TRUE(source.waitUntilAsked(3)) << "the third picture is being waited for";

    stop.request_stop();
    // Polled: the run ends on its own once the stop reaches the source.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polled every 10 ms for up to 10 seconds, so a stop that never arrives fails instead of
    // hanging.
    while (run.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {}
    if (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // Ending the source unblocks the run so that run.get() and the destructors can finish.
        source.allow(0, true);  // lets the run end, so the test does not hang on it
        FAIL() << "the stop did not end the run";
    }
    const auto result = run.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, TranscodeFailure::Kind::cancelled);
    // The thread has been joined and the output file is no longer held open.
    EXPECT_EQ(TestSupport::threadCount(), threadsBefore);
    EXPECT_FALSE(TestSupport::holdsOpen(output));
}

TEST_F(PictureEncodingTest, AStopRequestedBeforeTheStartWritesNothing)
{
    GatedPictureSource source(101, 75);
    std::stop_source stop;
    // Already stopped: the call must report cancelled and create no file.
    stop.request_stop();
    const auto result = Platform::Media::encodePictures(source, folder_ / "never.mp4", settings(), stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, TranscodeFailure::Kind::cancelled);
    EXPECT_FALSE(fs::exists(folder_ / "never.mp4"));
}

// The sound of files with and without pictures, encoded alone.
class SoundTranscodeTest : public PictureEncodingTest {
protected:
    // Builds a clip with makeMovie in the test folder; EXPECT rather than ASSERT, because the
    // helper returns a path.
    fs::path clip(const std::string& name, const std::vector<std::string>& arguments)
    {
        const fs::path file = folder_ / name;
        EXPECT_TRUE(TestSupport::makeMovie(arguments, file)) << name;
        return file;
    }

    // One second of six-channel 96 kHz sound as FLAC, with no pictures.
    fs::path surroundSound()
    {
        return clip("surround.mka",
                    {"-f", "lavfi", "-i", "sine=sample_rate=96000:duration=1", "-ac", "6", "-c:a", "flac"});
    }

    // One second of MPEG-2 pictures with no sound.
    fs::path silentMovie()
    {
        return clip("silent.mkv",
                    {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1", "-c:v", "mpeg2video"});
    }

    static Platform::Media::TranscodeSettings m4a()
    {
        Platform::Media::TranscodeSettings settings;
        settings.fileType = Platform::Media::MovieFileType::appleM4A;
        // Two channels at 48000 Hz, which the M4A test checks in the output.
        settings.audio = Platform::Media::AudioEncodeSettings{2, 48000, 96000};
        settings.indexInFront = true;
        return settings;
    }
};

TEST_F(SoundTranscodeTest, TheSoundOfAFileWithoutPicturesIsReadAndEncodedAlone)
{
    const fs::path source = surroundSound();
    const auto facts = Platform::Media::soundFacts(source);
    ASSERT_TRUE(facts);
    // soundFacts reports the source as it is: 6 channels at 96000 Hz.
    EXPECT_EQ(facts->channels, 6);
    EXPECT_EQ(facts->sampleRate, 96000);

    const fs::path output = folder_ / "sound.m4a";
    ASSERT_TRUE(Platform::Media::transcodeSound(source, output, m4a(), {}));

    const auto probe = TestSupport::probeMovie(output);
    // The M4A brand, with only the one sound stream, downmixed to stereo AAC.
    EXPECT_EQ(probe["format"]["tags"]["major_brand"], "M4A ");
    ASSERT_EQ(probe["streams"].size(), 1u);
    const auto audio = TestSupport::firstStream(probe, "audio");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["channels"], 2);
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 1.0, 0.05);
}

// A container is whichever muxer its type names; a name FFmpeg has no muxer
// for fails before anything is written.
TEST_F(SoundTranscodeTest, TheOutputIsWrittenByTheMuxerItsFileTypeNames)
{
    auto settings = m4a();
    // Any FFmpeg muxer name is taken as the file type; here Matroska carries the AAC sound.
    settings.fileType = Platform::Media::MovieFileType{"matroska"};
    const fs::path output = folder_ / "sound.mka";
    ASSERT_TRUE(Platform::Media::transcodeSound(surroundSound(), output, settings, {}));
    const auto probe = TestSupport::probeMovie(output);
    EXPECT_EQ(probe["format"]["format_name"], "matroska,webm");
    EXPECT_EQ(TestSupport::firstStream(probe, "audio")["codec_name"], "aac");

    settings.fileType = Platform::Media::MovieFileType{"no-such-muxer"};
    const fs::path refused = folder_ / "refused.mka";
    EXPECT_FALSE(Platform::Media::transcodeSound(surroundSound(), refused, settings, {}));
    // The unknown muxer fails before the output file exists.
    EXPECT_FALSE(fs::exists(refused));
}

// What transcodeMovieWrites answers for a container is what its muxer does
// with the H.264 pictures and AAC sound the transcoder writes.
TEST_F(SoundTranscodeTest, TheContainersSaidToTakeH264AndAACAreThoseWhoseMuxerDoes)
{
    using Platform::Media::MovieCodecs;
    using Platform::Media::MovieFileType;
    const fs::path sound = surroundSound();
    // For each muxer, transcodeMovieWrites must be true exactly when both a picture run and a
    // sound run succeed in that container.
    for (const std::string_view muxer : {"mov", "mp4", "ipod", "matroska", "webm"}) {
        SCOPED_TRACE(std::string(muxer));
        const MovieFileType fileType{muxer};
        auto pictureSettings = settings();
        pictureSettings.fileType = fileType;
        GatedPictureSource pictures(101, 75);
        pictures.allow(3, true);
        const bool picturesWritten =
            Platform::Media::encodePictures(pictures, folder_ / "pictures.out", pictureSettings, {}).has_value();
        auto soundSettings = m4a();
        soundSettings.fileType = fileType;
        // The sound settings here differ from m4a() only in the file type and the index not being
        // placed in front.
        soundSettings.indexInFront = false;
        const bool soundWritten =
            Platform::Media::transcodeSound(sound, folder_ / "sound.out", soundSettings, {}).has_value();
        EXPECT_EQ(picturesWritten && soundWritten,
                  Platform::Media::transcodeMovieWrites(fileType, MovieCodecs::h264AAC));
    }
}

TEST_F(SoundTranscodeTest, AFileWithoutSoundOrSettingsForItGivesNoFile)
{
    const fs::path silent = silentMovie();
    // A file without sound has no facts, and transcoding its sound fails with kind unavailable.
    EXPECT_FALSE(Platform::Media::soundFacts(silent));
    const fs::path output = folder_ / "nothing.m4a";
    const auto withoutSound = Platform::Media::transcodeSound(silent, output, m4a(), {});
    ASSERT_FALSE(withoutSound);
    EXPECT_EQ(withoutSound.error().kind, TranscodeFailure::Kind::unavailable);

    auto noAudioSettings = m4a();
    // Without audio settings the result is also unavailable, and neither attempt leaves the output
    // behind.
    noAudioSettings.audio.reset();
    const auto withoutSettings = Platform::Media::transcodeSound(surroundSound(), output, noAudioSettings, {});
    ASSERT_FALSE(withoutSettings);
    EXPECT_EQ(withoutSettings.error().kind, TranscodeFailure::Kind::unavailable);
    EXPECT_FALSE(fs::exists(output));
}

}  // namespace
