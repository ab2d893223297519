#include "Core/Transforms/VideoTranscoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Transforms/ClipboardDropTransformService.h"
#include "Core/Transforms/ShelfFormatTable.h"
#include "MovieFixtures.h"
#include "TestFiles.h"

namespace fs = std::filesystem;
using Platform::PixelSize;
using Platform::Media::MovieFacts;
using Platform::Media::MovieFileType;

namespace {

// The rules, on the worked values they were written with.
TEST(VideoTranscodeSettingsTest, EvenDimensionsFrameRatesAndBitratesFollowTheRules)
{
    for (const auto& [value, even] :
         std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}, {3, 4}, {640, 640}, {641, 642}}) {
        EXPECT_EQ(VideoTranscoder::evenDimension(value), even) << value;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (const auto& [rate, normalized] : std::vector<std::pair<double, double>>{
             {0, 30}, {8, 12}, {24, 24}, {60, 30}, {29.97, 29.97}, {-5, 30}, {nan, 30}, {infinity, 30}}) {
        EXPECT_DOUBLE_EQ(VideoTranscoder::normalizedFrameRate(rate), normalized) << rate;
    }
    // A frame of exactly 640 × 360 pixels gets the higher floor, 638 × 360 the lower.
    EXPECT_EQ(VideoTranscoder::targetVideoBitrate(0, {640, 360}, {640, 360}, 12, 0.1), 280000);
    EXPECT_EQ(VideoTranscoder::targetVideoBitrate(0, {638, 360}, {638, 360}, 12, 0.1), 180000);

    struct Case {
        MovieFacts facts;
        double scale;
        double multiplier;
        PixelSize size;
        std::int64_t bitrate;
        int frameRate;
        int keyFrameInterval;
    };
    const std::vector<Case> cases = {
        {{{1920, 1080}, 30, 8000000, 1, {}}, 1, 0.62, {1920, 1080}, 4665600, 30, 60},  // the cap
        {{{1920, 1080}, 30, 8000000, 1, {}}, 0.5, 0.86, {960, 540}, 1166400, 30, 60},  // the cap
        {{{640, 360}, 30, 0, 1, {}}, 1, 0.62, {640, 360}, 321408, 30, 60},             // cap × multiplier
        {{{320, 240}, 15, 300000, 1, {}}, 1, 0.42, {320, 240}, 180000, 15, 30},        // the floor over the cap
        {{{1920, 1080}, 60, 20000000, 1, {}}, 1, 0.62, {1920, 1080}, 4665600, 30, 60},
        {{{1920, 1080}, 24, 0, 1, {}}, 1, 1, {1920, 1080}, 3732480, 24, 48},
        {{{1, 1}, 0, 0, 1, {}}, 1, 1, {2, 2}, 180000, 30, 60},
        {{{641, 361}, 30, 0, 1, {}}, 1, 1, {642, 362}, 522909, 30, 60},
        {{{1080, 1920}, 30, 0, 1, {}}, 0.5, 1, {540, 960}, 1166400, 30, 60},
    };
    for (const Case& c : cases) {
        const auto settings = VideoTranscoder::transcodeSettings(c.facts, c.scale, c.multiplier, "out.mp4");
        ASSERT_TRUE(settings);
        const std::string label = std::to_string(c.facts.displaySize.width) + "x" +
                                  std::to_string(c.facts.displaySize.height) + " at " + std::to_string(c.scale);
        EXPECT_EQ(settings->video.size, c.size) << label;
        // The formula's rate is the ceiling of the whole movie (1 s long here).
        EXPECT_EQ(settings->video.bitrate, VideoTranscoder::maximumRateUnder(c.bitrate, 1)) << label;
        EXPECT_EQ(settings->video.rateFactor, VideoTranscoder::qualityRateFactor) << label;
        EXPECT_EQ(settings->video.frameRate, c.frameRate) << label;
        EXPECT_EQ(settings->video.keyFrameInterval, c.keyFrameInterval) << label;
        EXPECT_TRUE(settings->video.highProfile);
        EXPECT_FALSE(settings->audio) << "no sound in, none out";
    }
    EXPECT_FALSE(VideoTranscoder::transcodeSettings({{0, 1080}, 30, 0, 1, {}}, 1, 1, "out.mp4"));
}

// The buffer model's rate keeps a movie's whole under its ceiling, the
// buffer's start (0.9 of one second) included.
TEST(VideoTranscodeSettingsTest, TheBufferModelsRateHoldsTheWholeMovieUnderTheCeiling)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [ceiling, duration, rate] :
         std::vector<std::tuple<std::int64_t, double, std::int64_t>>{{4665600, 9.1, 4245696},
                                                                     {4665600, 0.9, 2332800},
                                                                     {1000000, 0, 526315},
                                                                     {1000000, nan, 526315},
                                                                     {1000000, -3, 526315},
                                                                     {180000, 3600, 179955}}) {
        EXPECT_EQ(VideoTranscoder::maximumRateUnder(ceiling, duration), rate) << ceiling << " over " << duration;
    }
}

// Key frames two seconds apart for camera pictures, ten for a screen's, never
// closer than 30 frames; the screen's tuning rides with the settings.
TEST(VideoTranscodeSettingsTest, KeyFramesAndTuningFollowTheKindOfPictures)
{
    using VideoTranscoder::PictureKind;
    for (const auto& [rate, kind, interval] :
         std::vector<std::tuple<int, PictureKind, int>>{{30, PictureKind::camera, 60},
                                                        {12, PictureKind::camera, 30},
                                                        {30, PictureKind::screen, 300},
                                                        {24, PictureKind::screen, 240},
                                                        {12, PictureKind::screen, 120}}) {
        EXPECT_EQ(VideoTranscoder::keyFrameInterval(rate, kind), interval) << rate;
    }
    const MovieFacts facts{{1920, 1080}, 25, 2000000, 10, std::nullopt};
    const auto camera = VideoTranscoder::transcodeSettings(facts, 1, 0.62, "out.mp4");
    const auto screen = VideoTranscoder::transcodeSettings(facts, 1, 0.62, "out.mp4", PictureKind::screen);
    EXPECT_EQ(camera->video.keyFrameInterval, 50);
    EXPECT_FALSE(camera->video.screenContent);
    EXPECT_EQ(screen->video.keyFrameInterval, 250);
    EXPECT_TRUE(screen->video.screenContent);
    // The same ceiling for both: 0.62 of the source's rate.
    EXPECT_EQ(VideoTranscoder::videoCeiling(facts, 1, 0.62), 1240000);
    EXPECT_EQ(screen->video.bitrate, camera->video.bitrate);
    EXPECT_EQ(camera->video.bitrate, VideoTranscoder::maximumRateUnder(1240000, 10));
}

TEST(VideoTranscodeSettingsTest, FileTypeFollowsTheExtensionAndSoundIsHeldToWhatAACTakes)
{
    EXPECT_EQ(VideoTranscoder::videoFileType("MOV"), MovieFileType::quickTimeMovie);
    EXPECT_EQ(VideoTranscoder::videoFileType("mov"), MovieFileType::quickTimeMovie);
    EXPECT_EQ(VideoTranscoder::videoFileType("m4v"), MovieFileType::appleM4V);
    EXPECT_EQ(VideoTranscoder::videoFileType("mp4"), MovieFileType::mpeg4);
    EXPECT_EQ(VideoTranscoder::videoFileType("avi"), MovieFileType::mpeg4);
    EXPECT_EQ(VideoTranscoder::videoFileType(""), MovieFileType::mpeg4);
    const auto facts = [](MovieFacts::Audio audio) { return MovieFacts{{640, 360}, 30, 0, 1, audio}; };
    EXPECT_EQ(VideoTranscoder::transcodeSettings(facts({1, 1}), 1, 1, "a/clip.MOV")->fileType,
              MovieFileType::quickTimeMovie);

    struct Case {
        MovieFacts::Audio track;
        int channels;
        int sampleRate;
    };
    for (const Case& c : std::vector<Case>{{{6, 48000}, 2, 48000},
                                           {{1, 4000}, 1, 8000},
                                           {{2, 192000}, 2, 48000},
                                           {{0, 44100}, 1, 44100},
                                           {{0, 0}, 2, 44100}}) {
        const auto audio = VideoTranscoder::transcodeSettings(facts(c.track), 1, 1, "out.mp4")->audio;
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->channels, c.channels) << c.track.channels << " channels at " << c.track.sampleRate;
        EXPECT_EQ(audio->sampleRate, c.sampleRate) << c.track.channels << " channels at " << c.track.sampleRate;
        EXPECT_EQ(audio->bitrate, 96000);
    }
}

// Movies made by the ffmpeg program from its lavfi sources, once per suite.
class VideoTranscoderTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = TestSupport::makeUniqueFolder(TestSupport::temporaryDirectory(), "quorvelai-transcode-");
    }

    static void TearDownTestSuite() { fs::remove_all(folder); }

    static fs::path clip(const std::string& name, const std::vector<std::string>& recipe)
    {
        const fs::path file = folder / name;
        if (!fs::exists(file)) {
            EXPECT_TRUE(TestSupport::makeMovie(recipe, file)) << name;
        }
        return file;
    }

    static std::vector<std::string> lavfi(std::vector<std::string> sources, std::vector<std::string> codecs)
    {
        std::vector<std::string> arguments;
        for (auto& source : sources) {
            arguments.insert(arguments.end(), {"-f", "lavfi", "-i", std::move(source)});
        }
        arguments.insert(arguments.end(), codecs.begin(), codecs.end());
        return arguments;
    }

    // 2.5 s of 1080p30 moving pictures with grain, with noise for sound: about
    // 20 Mb/s at the quality it was made, far more than the formula allows, so
    // the encoder has to hold to the formula's rate.
    static fs::path highEntropyClip()
    {
        return clip("noise-1080p30.mp4",
                    lavfi({"testsrc2=size=1920x1080:rate=30:duration=2.5", "anoisesrc=duration=2.5:sample_rate=48000"},
                          {"-vf", "noise=alls=3:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18",
                           "-c:a", "aac", "-b:a", "192k", "-ac", "2"}));
    }

    static double number(const nlohmann::json& value)
    {
        return value.is_string() ? std::atof(value.get<std::string>().c_str()) : value.get<double>();
    }

    // The options libx264 records in the stream, each followed by a space.
    static std::string encoderOptions(const fs::path& movie)
    {
        const std::string stored = TestSupport::readFile(movie);
        const auto options = stored.find("options: ");
        if (options == std::string::npos) {
            return {};
        }
        return stored.substr(options, stored.find('\0', options) - options) + " ";
    }

    // The longest run of frames without a key frame, the first being one.
    static int longestRunWithoutKey(const fs::path& movie)
    {
        const auto keys = TestSupport::videoKeyFrames(movie);
        EXPECT_FALSE(keys.empty() || !keys.front()) << movie;
        int longest = 0;
        int sinceKey = 0;
        for (const bool key : keys) {
            sinceKey = key ? 0 : sinceKey + 1;
            longest = std::max(longest, sinceKey);
        }
        return longest;
    }

    // 640 × 360 of a text window: a title bar, a side bar and lines of text,
    // a cursor moving over them, the text scrolling by a line each second.
    // With a noisy square over the text when given its side.
    static fs::path screenClip(const std::string& name, int noiseSide = 0)
    {
        std::string lines;
        for (int line = 1; line <= 30; ++line) {
            lines += std::to_string(line) + "  settings video frame rate " + std::to_string(line * 37) + "\n";
        }
        const fs::path text = folder / (name + ".txt");
        TestSupport::writeFile(text, lines);
        std::string graph =
            "[0:v]drawbox=x=0:y=0:w=iw:h=24:color=0x2b2b2b:t=fill,drawbox=x=0:y=24:w=120:h=ih-24:color=0xdde3ea:"
            "t=fill,drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf:textfile=" +
            text.string() +
            ":fontsize=14:fontcolor=0x202020:x=130:y='30-18*floor(t)'[text];"
            "[text][1:v]overlay=x='300+200*sin(t)':y='180+100*cos(t)'";
        std::vector<std::string> sources = {"color=c=0xf4f4f4:size=640x360:rate=30:duration=3",
                                            "color=c=black:size=8x12:rate=30:duration=3"};
        if (noiseSide > 0) {
            const std::string side = std::to_string(noiseSide);
            sources.push_back("color=c=gray:size=" + side + "x" + side + ":rate=30:duration=3");
            graph += "[cursor];[2:v]noise=alls=100:allf=t[noise];[cursor][noise]overlay=x=400:y=60";
        }
        return clip(name, lavfi(sources, {"-filter_complex", graph + ",format=yuv420p", "-c:v", "libx264", "-preset",
                                          "ultrafast", "-crf", "16"}));
    }

    static inline fs::path folder;
};

// The formula's rate is a ceiling: over the whole movie, and over any span
// as the decoder's buffer model allows, which the noisy pictures fill.
TEST_F(VideoTranscoderTest, HighEntropy1080pStaysUnderTheFormulasCeiling)
{
    const fs::path source = highEntropyClip();
    const fs::path output = folder / "noise-out.mp4";
    const auto facts = Platform::Media::movieFacts(source);
    ASSERT_TRUE(facts);
    const auto settings = VideoTranscoder::transcodeSettings(*facts, 1.0, 0.62, output);
    const double ceiling = 4665600;  // the source's own rate is above the cap
    ASSERT_EQ(settings->video.bitrate, VideoTranscoder::maximumRateUnder(4665600, facts->duration));

    ASSERT_TRUE(VideoTranscoder::transcodeVideo(source, output, 1.0, 0.62, {}));

    const auto probe = TestSupport::probeMovie(output);
    const auto video = TestSupport::firstStream(probe, "video");
    ASSERT_TRUE(video.is_object());
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["profile"], "High");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["width"], 1920);
    EXPECT_EQ(video["height"], 1080);
    const double duration = number(video["duration"]);
    EXPECT_LE(number(video["bit_rate"]), ceiling);
    EXPECT_GE(number(video["bit_rate"]), 0.6 * ceiling) << "noisy pictures take what the ceiling allows";

    // Any span from packet i to packet j: at most a full buffer (one second
    // of the rate) plus the rate over the span's frames.
    const auto packets = TestSupport::videoPackets(output);
    ASSERT_GT(packets.size(), 70u);
    const double rate = double(settings->video.bitrate);
    const double frame = 1.0 / settings->video.frameRate;
    std::int64_t totalBits = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        std::int64_t bits = 0;
        for (std::size_t j = i; j < packets.size(); ++j) {
            bits += packets[j].bytes * 8;
            const double span = double(j - i) * frame;
            ASSERT_LE(double(bits), 1.01 * (rate * (1.0 + span))) << "packets " << i << " to " << j;
        }
        totalBits += packets[i].bytes * 8;
    }
    EXPECT_LE(double(totalBits), ceiling * duration);
    // The encoder's options as it records them in the stream: constant
    // quality tuned for fidelity.
    const std::string recorded = encoderOptions(output);
    for (const std::string expected : {" crf=18.5", " psy=0 ", " me=umh ", " deblock=1:-2:-2 ", " ref=3 "}) {
        EXPECT_NE(recorded.find(expected), std::string::npos) << expected << " in " << recorded;
    }
    EXPECT_LT(longestRunWithoutKey(output), 60) << "a key frame at least every 60 frames";
    const auto audio = TestSupport::firstStream(probe, "audio");
    ASSERT_TRUE(audio.is_object());
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_LE(audio["channels"].get<int>(), 2);
    EXPECT_NEAR(number(audio["bit_rate"]), 96000, 0.1 * 96000);
    const double sourceDuration = number(TestSupport::probeMovie(source)["format"]["duration"]);
    EXPECT_NEAR(number(probe["format"]["duration"]), sourceDuration, 0.1);
}

// A screen recording is told from camera pictures by its first seconds, and
// encoded as one: key frames far apart, more references, and constant
// quality without a buffer model while the whole movie stays under the
// ceiling; a noisy patch that would take more is held to the buffer model.
TEST_F(VideoTranscoderTest, ScreenRecordingsAreToldFromCameraPicturesAndEncodedAsScreens)
{
    const fs::path screen = screenClip("screen.mp4");
    const fs::path noisyScreen = screenClip("noisy-screen.mp4", 64);
    const fs::path camera =
        clip("camera.mp4", lavfi({"testsrc2=size=640x360:rate=30:duration=3"},
                                 {"-vf", "noise=alls=12:allf=t", "-c:v", "libx264", "-preset", "ultrafast"}));
    struct Case {
        fs::path source;
        bool screen;
    };
    for (const Case& c : std::vector<Case>{{screen, true}, {noisyScreen, true}, {camera, false}}) {
        const auto content = VideoTranscoder::samplePictureContent(c.source, 30);
        ASSERT_TRUE(content) << c.source;
        EXPECT_EQ(VideoTranscoder::looksLikeScreen(*content), c.screen)
            << c.source << ": changed " << content->changedShare << ", flat " << content->flatShare;
    }
    EXPECT_FALSE(VideoTranscoder::samplePictureContent(folder / "missing.mp4", 30));

    const auto ceilingOf = [](const fs::path& source) {
        return double(VideoTranscoder::videoCeiling(*Platform::Media::movieFacts(source), 1.0, 0.62));
    };
    const auto videoBits = [](const fs::path& movie) {
        std::int64_t bytes = 0;
        for (const auto& packet : TestSupport::videoPackets(movie)) {
            bytes += packet.bytes;
        }
        return double(bytes) * 8;
    };
    // The quiet screen: key frames ten seconds apart (the first alone in
    // three), no buffer model, well under the ceiling.
    const fs::path screenOut = folder / "screen-out.mp4";
    ASSERT_TRUE(VideoTranscoder::transcodeVideo(screen, screenOut, 1.0, 0.62, {}));
    std::string recorded = encoderOptions(screenOut);
    for (const std::string expected : {" keyint=300 ", " ref=6 ", " bframes=6 "}) {
        EXPECT_NE(recorded.find(expected), std::string::npos) << expected << " in " << recorded;
    }
    EXPECT_EQ(recorded.find(" vbv_maxrate="), std::string::npos) << recorded;
    EXPECT_GE(longestRunWithoutKey(screenOut), 80);
    EXPECT_LE(videoBits(screenOut), 0.5 * ceilingOf(screen) * 3);

    // The noise takes more than the ceiling at constant quality alone: the
    // second encode holds the movie under it.
    const fs::path noisyOut = folder / "noisy-screen-out.mp4";
    ASSERT_TRUE(VideoTranscoder::transcodeVideo(noisyScreen, noisyOut, 1.0, 0.62, {}));
    recorded = encoderOptions(noisyOut);
    EXPECT_NE(recorded.find(" keyint=300 "), std::string::npos) << recorded;
    EXPECT_NE(recorded.find(" vbv_maxrate="), std::string::npos) << recorded;
    EXPECT_LE(videoBits(noisyOut), ceilingOf(noisyScreen) * 3);

    // Camera pictures keep the two-second key frames and the encoder's references.
    const fs::path cameraOut = folder / "camera-out.mp4";
    ASSERT_TRUE(VideoTranscoder::transcodeVideo(camera, cameraOut, 1.0, 0.62, {}));
    recorded = encoderOptions(cameraOut);
    for (const std::string expected : {" keyint=60 ", " ref=3 ", " bframes=3 "}) {
        EXPECT_NE(recorded.find(expected), std::string::npos) << expected << " in " << recorded;
    }
    EXPECT_NE(recorded.find(" vbv_maxrate="), std::string::npos) << recorded;
    EXPECT_LT(longestRunWithoutKey(cameraOut), 60);
}

// The encoder's statistics and FFmpeg's notes stay off the application's
// standard error.
TEST_F(VideoTranscoderTest, TheEncodersStatisticsStayOffStandardError)
{
    const fs::path source = clip("quiet-320x240.mp4", lavfi({"testsrc2=size=320x240:rate=30:duration=1"},
                                                            {"-c:v", "libx264", "-preset", "ultrafast"}));
    const fs::path output = folder / "quiet-out.mp4";
    testing::internal::CaptureStderr();
    const bool transcoded = VideoTranscoder::transcodeVideo(source, output, 1.0, 0.62, {}).has_value();
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(transcoded);
    EXPECT_EQ(printed, "");
}

// Stored 1920 × 1080 with a white square at the top right, shown turned a
// quarter counter-clockwise (a display matrix of 90°, as ffprobe reports it):
// upright, the square is at the top left.
TEST_F(VideoTranscoderTest, AQuarterTurnIsAppliedToThePicturesAndNotCarriedOver)
{
    const fs::path stored =
        clip("stored.mp4", lavfi({"color=black:size=1080x1920:rate=30:duration=0.4"},
                                 {"-vf", "drawbox=x=0:y=0:w=200:h=200:color=white:t=fill,transpose=clock", "-c:v",
                                  "libx264", "-preset", "ultrafast"}));
    const fs::path turned = clip("turned.mp4", {"-i", stored.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    ASSERT_EQ(Platform::Media::movieFacts(turned)->displaySize, (PixelSize{1080, 1920}));
    const fs::path output = folder / "upright.mp4";

    ASSERT_TRUE(VideoTranscoder::transcodeVideo(turned, output, 1.0, 0.62, {}));

    const auto video = TestSupport::firstStream(TestSupport::probeMovie(output), "video");
    EXPECT_EQ(video["width"], 1080);
    EXPECT_EQ(video["height"], 1920);
    EXPECT_FALSE(video.contains("side_data_list")) << video.dump();
    EXPECT_FALSE(video.contains("tags") && video["tags"].contains("rotate")) << video.dump();
    const auto grey = TestSupport::greyPicture(output, 0.1, 1080, 1920);
    ASSERT_FALSE(grey.empty());
    const auto at = [&](int x, int y) { return int(grey[std::size_t(y) * 1080 + x]); };
    EXPECT_GT(at(100, 100), 200) << "top left";
    EXPECT_LT(at(980, 100), 50) << "top right";
    EXPECT_LT(at(100, 1820), 50) << "bottom left";
    EXPECT_LT(at(980, 1820), 50) << "bottom right";
}

TEST_F(VideoTranscoderTest, FrameRatesAndScaledSizesComeOutClampedAndEven)
{
    struct Case {
        std::string name;
        std::string source;
        double scale;
        int width;
        int height;
        std::string frameRate;
        std::string pixelFormat = "yuv420p";
    };
    const std::vector<Case> cases = {
        {"60fps.mp4", "testsrc2=size=320x240:rate=60:duration=1", 1.0, 320, 240, "30/1"},
        {"8fps.mp4", "testsrc2=size=320x240:rate=8:duration=1", 1.0, 320, 240, "12/1"},
        // 642 × 362 at 0.5 is 321 × 181, made even.
        {"odd.mp4", "testsrc2=size=642x362:rate=24:duration=0.5", 0.5, 322, 182, "24/1"},
        // 4:4:4 pictures, which the High profile cannot carry, are made 4:2:0.
        {"444.mp4", "testsrc2=size=320x240:rate=25:duration=0.5", 1.0, 320, 240, "25/1", "yuv444p"},
        // Pixels 32/27 as wide as high, shown 853.3 × 480: square pixels at that shape.
        {"wide-pixels.mp4", "testsrc2=size=720x480:rate=30:duration=0.5,setsar=32/27", 1.0, 854, 480, "30/1"},
    };
    for (const Case& c : cases) {
        const fs::path source =
            clip(c.name, lavfi({c.source}, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", c.pixelFormat}));
        const fs::path output = folder / ("out-" + c.name);
        ASSERT_TRUE(VideoTranscoder::transcodeVideo(source, output, c.scale, 0.62, {})) << c.name;
        const auto probe = TestSupport::probeMovie(output);
        const auto video = TestSupport::firstStream(probe, "video");
        EXPECT_EQ(video["width"], c.width) << c.name;
        EXPECT_EQ(video["height"], c.height) << c.name;
        EXPECT_EQ(video["r_frame_rate"], c.frameRate) << c.name;
        EXPECT_EQ(video["pix_fmt"], "yuv420p") << c.name;
        EXPECT_EQ(video["profile"], "High") << c.name;
        EXPECT_EQ(video["sample_aspect_ratio"], "1:1") << c.name;
        const double sourceDuration = number(TestSupport::probeMovie(source)["format"]["duration"]);
        EXPECT_NEAR(number(probe["format"]["duration"]), sourceDuration, 0.1) << c.name;
        // The last picture is shown for a frame's time too.
        EXPECT_NEAR(number(video["duration"]), sourceDuration, 0.5 / std::atof(c.frameRate.c_str())) << c.name;
    }
}

// Sound the encoder cannot take as it is (192 kHz, six channels) is
// resampled and mixed down, never left out; each output is the container its
// name says.
TEST_F(VideoTranscoderTest, EverySoundTrackIsKeptInTheContainerTheNameSays)
{
    struct Case {
        std::string name;
        std::vector<std::string> sources;
        std::vector<std::string> codecs;
        std::string output;
        std::string brand;
        int channels;  // 0: no sound
        int sampleRate;
    };
    const std::string picture = "testsrc2=size=160x120:rate=15:duration=1";
    const std::vector<Case> cases = {
        {"silent.mp4", {picture}, {"-c:v", "libx264"}, "silent-out.MOV", "qt  ", 0, 0},
        {"192k.mov",
         {picture, "sine=frequency=440:duration=1:sample_rate=192000"},
         {"-c:v", "libx264", "-c:a", "pcm_s16le", "-ac", "2"},
         "192k-out.m4v",
         "M4V ",
         2,
         48000},
        {"six.mp4",
         {picture, "sine=frequency=440:duration=1:sample_rate=48000"},
         {"-c:v", "libx264", "-c:a", "aac", "-ac", "6"},
         "six-out.mp4",
         "isom",
         2,
         48000},
        {"mono8k.mp4",
         {picture, "sine=frequency=440:duration=1:sample_rate=8000"},
         {"-c:v", "libx264", "-c:a", "aac", "-ac", "1"},
         "mono8k-out.mp4",
         "isom",
         1,
         8000},
    };
    for (const Case& c : cases) {
        const fs::path source = clip(c.name, lavfi(c.sources, c.codecs));
        const fs::path output = folder / c.output;
        ASSERT_TRUE(VideoTranscoder::transcodeVideo(source, output, 1.0, 0.62, {})) << c.name;
        const auto probe = TestSupport::probeMovie(output);
        EXPECT_EQ(probe["format"]["tags"]["major_brand"], c.brand) << c.name;
        EXPECT_EQ(TestSupport::firstStream(probe, "video")["codec_name"], "h264") << c.name;
        const auto audio = TestSupport::firstStream(probe, "audio");
        if (c.channels == 0) {
            EXPECT_TRUE(audio.is_null()) << c.name;
            continue;
        }
        ASSERT_TRUE(audio.is_object()) << c.name;
        EXPECT_EQ(audio["codec_name"], "aac") << c.name;
        EXPECT_EQ(audio["channels"], c.channels) << c.name;
        EXPECT_EQ(audio["sample_rate"], std::to_string(c.sampleRate)) << c.name;
        EXPECT_NEAR(number(audio["duration"]), 1.0, 0.1) << c.name;
    }
}

// Every movie row the shelf offers resizes into its own container with the
// codecs it names. A WebM, whose container takes no H.264 or AAC, is not
// offered compression or resizing: asked all the same, it is refused at once
// rather than failing with 動画を書き出せませんでした。 once the movie was read.
TEST_F(VideoTranscoderTest, EveryOfferedMovieRowWritesItsContainerAndWebMIsNotOffered)
{
    const auto& service = ClipboardDropTransformService::shared();
    const std::vector<std::string> recipe =
        lavfi({"testsrc2=size=160x120:rate=15:duration=1", "sine=frequency=440:duration=1:sample_rate=48000"},
              {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-f", "mp4"});
    int movieRows = 0;
    for (const ShelfFormat& format : ShelfFormatTable::rows()) {
        if (!format.container) {
            continue;
        }
        ++movieRows;
        const std::string extension(format.extension);
        SCOPED_TRACE(extension);
        ASSERT_TRUE(format.codecs);
        const fs::path source = clip("row-source." + extension, recipe);
        EXPECT_TRUE(service.canResize(source));
        const fs::path output = folder / ("row-resized." + extension);
        ASSERT_TRUE(service.process(source, ClipboardDropTransformOperation::resize(0.5), output, {}));
        const auto probe = TestSupport::probeMovie(output);
        EXPECT_EQ(TestSupport::firstStream(probe, "video")["codec_name"], format.codecs->video);
        EXPECT_EQ(TestSupport::firstStream(probe, "video")["width"], 80);
        EXPECT_EQ(TestSupport::firstStream(probe, "audio")["codec_name"], format.codecs->audio);
    }
    EXPECT_GE(movieRows, 6);

    const fs::path webm =
        clip("clip.webm",
             lavfi({"testsrc2=size=160x120:rate=15:duration=1", "sine=frequency=440:duration=1:sample_rate=48000"},
                   {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}));
    EXPECT_FALSE(service.canCompress(webm));
    EXPECT_FALSE(service.canResize(webm));
    for (const auto& operation : {ClipboardDropTransformOperation::resize(0.5),
                                  ClipboardDropTransformOperation::compress(ClipboardDropCompressionStrength::light)}) {
        const fs::path output = folder / "webm-out.webm";
        const auto result = service.process(webm, operation, output, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), ClipboardDropTransformError::unsupportedOperation());
        EXPECT_FALSE(fs::exists(output));
    }
    // What it does offer still works: its pictures and sound exported to MP4.
    const fs::path exported = folder / "webm-exported.mp4";
    ASSERT_TRUE(service.process(webm, ClipboardDropTransformOperation::convert(ClipboardDropConversionTarget::mp4),
                                exported, {}));
    EXPECT_EQ(TestSupport::firstStream(TestSupport::probeMovie(exported), "video")["codec_name"], "h264");
}

TEST_F(VideoTranscoderTest, FilesWithoutPicturesOrThatAreNotMoviesAreRefused)
{
    const fs::path sound = clip("sound.mp4", lavfi({"sine=duration=0.5"}, {"-c:a", "aac"}));
    const fs::path text = folder / "notes.mp4";
    TestSupport::writeFile(text, "not a movie");
    for (const fs::path& source : {sound, text, folder / "missing.mp4"}) {
        const auto result = VideoTranscoder::transcodeVideo(source, folder / "refused.mp4", 1.0, 0.62, {});
        ASSERT_FALSE(result) << source;
        EXPECT_EQ(result.error(), ClipboardDropTransformError::videoExportUnavailable()) << source;
    }
}

// A tiny movie: one colour at the lowest quality, with 16 kb/s of sound,
// which neither attempt can beat at 96 kb/s of AAC.
TEST_F(VideoTranscoderTest, TheShelfKeepsTheOriginalOfACompressionButAResizeEvenWhenLarger)
{
    const fs::path source = clip(
        "tiny.mp4", lavfi({"color=c=red:size=320x240:rate=15:duration=2", "anoisesrc=duration=2:sample_rate=16000"},
                          {"-c:v", "libx264", "-crf", "51", "-c:a", "aac", "-b:a", "16k", "-ac", "1"}));
    const auto& service = ClipboardDropTransformService::shared();
    const fs::path compressed = folder / "tiny-compressed.mp4";
    ASSERT_TRUE(service.process(
        source, ClipboardDropTransformOperation::compress(ClipboardDropCompressionStrength::standard), compressed, {}));
    EXPECT_EQ(TestSupport::readFile(compressed), TestSupport::readFile(source));

    // 0.05 is held to 0.1: 32 × 24.
    const fs::path resized = folder / "tiny-resized.mp4";
    ASSERT_TRUE(service.process(source, ClipboardDropTransformOperation::resize(0.05), resized, {}));
    EXPECT_GT(fs::file_size(resized), fs::file_size(source));
    const auto video = TestSupport::firstStream(TestSupport::probeMovie(resized), "video");
    EXPECT_EQ(video["width"], 32);
    EXPECT_EQ(video["height"], 24);
}

TEST_F(VideoTranscoderTest, AStopDuringAFileTranscodeEndsItCancelledWithEveryThreadJoined)
{
    // Four seconds of 1080p with sound: both pumps and the demuxer are busy.
    const fs::path source =
        clip("long-1080p.mp4", lavfi({"testsrc2=size=1920x1080:rate=30:duration=4", "sine=duration=4"},
                                     {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}));
    using Transcode = std::function<VideoTranscoder::Result(const fs::path&, std::stop_token)>;
    const std::vector<std::pair<std::string, Transcode>> callers = {
        {"the transcoder",
         [&](const fs::path& output, std::stop_token stop) {
             return VideoTranscoder::transcodeVideo(source, output, 1.0, 0.62, std::move(stop));
         }},
        // Deleting the shelf's processing entry stops its task's token.
        {"the shelf's compression",
         [&](const fs::path& output, std::stop_token stop) {
             return ClipboardDropTransformService::shared().process(
                 source, ClipboardDropTransformOperation::compress(ClipboardDropCompressionStrength::standard), output,
                 std::move(stop));
         }},
    };
    for (std::size_t i = 0; i < callers.size(); ++i) {
        const auto& [caller, transcode] = callers[i];
        const fs::path output = folder / ("stopped-" + std::to_string(i) + ".mp4");
        const std::size_t threadsBefore = TestSupport::threadCount();
        std::stop_source stop;
        auto run = std::async(std::launch::async, [&] { return transcode(output, stop.get_token()); });
        // Stopped while the pumps work: once the output is open, before the
        // pictures could all have been encoded.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(output) && std::chrono::steady_clock::now() < deadline &&
               run.wait_for(std::chrono::milliseconds(5)) == std::future_status::timeout) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
        ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready) << caller;
        const auto result = run.get();
        ASSERT_FALSE(result) << caller;
        EXPECT_TRUE(result.error().isCancelled()) << caller;
        EXPECT_EQ(TestSupport::threadCount(), threadsBefore) << caller;
        EXPECT_FALSE(TestSupport::holdsOpen(output)) << caller;
    }
}

}  // namespace
