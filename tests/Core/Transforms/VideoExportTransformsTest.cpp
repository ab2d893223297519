// Movies to MP4, m4a and animated GIF on clips the ffmpeg program makes here,
// checked with ffprobe, ffmpeg's own packet hashes and the application's GIF
// reader; the GIF writing loop also on a stand-in frame source that counts
// the frames alive.
#include "Core/Transforms/VideoExportTransforms.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Core/Transforms/ClipboardDropTransformService.h"
#include "Platform/ImageCodec/GifFrameReader.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using Error = ClipboardDropTransformError;
using ExportType = VideoExportTransforms::ExportType;
using Image = Platform::ImageCodec::Image;
using Json = nlohmann::json;
using Platform::Media::MovieStreams;
using std::chrono::microseconds;
using TestSupport::readFile;
using TestSupport::writeFile;
using namespace VideoExportTransforms;

// ---------------------------------------------------------------------------
// Clips made once for the whole suite.

class VideoExportTransformsTest : public TestSupport::SuiteHomeFixture {
protected:
    static void ffmpeg(std::vector<std::string> arguments)
    {
        // -y lets ffmpeg overwrite an existing file. -v error keeps standard error down to the
        // failures that the assertion prints.
        arguments.insert(arguments.begin(), {"ffmpeg", "-v", "error", "-y"});
        const auto made = TestSupport::runCommand(arguments);
        ASSERT_TRUE(made.succeeded()) << made.standardError;
    }

    // The clip of that name, made on first use: H.264 (and AAC where there is
    // sound) unless the name says otherwise.
    static fs::path clip(const std::string& name)
    {
        // A clip's file in the suite folder doubles as its cache, so each clip is made at most
        // once per suite. Derived clips call clip() for their source first.
        const fs::path file = suiteFolder() / name;
        if (fs::exists(file)) {
            return file;
        }
        // "-f lavfi -i graph" makes an input from an ffmpeg filter graph, so no media files need
        // to ship with the tests.
        const auto lavfi = [](const std::string& graph) {
            return std::vector<std::string>{"-f", "lavfi", "-i", graph};
        };
        const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
        const std::vector<std::string> aac = {"-c:a", "aac", "-b:a", "96k"};
        std::vector<std::string> arguments;
        const auto add = [&](const std::vector<std::string>& part) {
            arguments.insert(arguments.end(), part.begin(), part.end());
        };
        // MPEG-2 pictures with a tone at 48 kHz in the given codec.
        const auto mpeg2 = [&](const std::string& size, int seconds, const std::string& soundCodec) {
            const std::string duration = ":duration=" + std::to_string(seconds);
            // testsrc2 pictures and a 440 Hz sine tone at 48 kHz run for the same number of
            // seconds. The sound codec varies between callers, and the pictures are always MPEG-2.
            add(lavfi("testsrc2=rate=25:size=" + size + duration));
            add(lavfi("sine=frequency=440:sample_rate=48000" + duration));
            add({"-c:v", "mpeg2video", "-c:a", soundCodec});
        };
        // H.264 pictures over a tone in the given sound codec.
        const auto h264Over = [&](const std::string& pictures, const std::string& tone,
                                  const std::vector<std::string>& sound) {
            add(lavfi(pictures));
            add(lavfi(tone));
            add(h264);
            add(sound);
        };
        // The base clip: 2 s of 320 × 240 pictures at 30 frames a second with a tone, in H.264 and
        // AAC. Several other clips copy from it.
        if (name == "clip.mov") {
            add(lavfi("testsrc2=size=320x240:rate=30:duration=2"));
            add(lavfi("sine=frequency=440:duration=2"));
            add(h264);
            add(aac);
        } else if (name == "clip.ts") {
            // Stream copy into MPEG-TS keeps the codecs but changes the container and its framing.
            add({"-i", clip("clip.mov").string(), "-c", "copy", "-f", "mpegts"});
        } else if (name == "turned.mov") {
            // The rotation is only metadata on a stream copy. The stored pixels stay landscape,
            // and players turn them on display.
            add({"-i", clip("clip.mov").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
        } else if (name == "silent.mp4") {
            add(lavfi("testsrc2=size=320x240:rate=30:duration=1"));
            add(h264);
        } else if (name == "pcm.mov") {
            add(lavfi("testsrc2=size=320x240:rate=30:duration=1"));
            add(lavfi("sine=duration=1"));
            add(h264);
            add({"-c:a", "pcm_s16le"});
        } else if (name == "wide.mp4") {
            // 47 frames at 20 a second: exactly 2.35 s of picture.
            add(lavfi("testsrc2=size=1280x720:rate=20"));
            // testsrc2 has no duration here, so -frames:v ends it: 47 frames at 20 a second is
            // 2.35 s.
            add({"-frames:v", "47"});
            add(h264);
        } else if (name == "marker.mp4") {
            // A blue field with a 64 × 64 red square in its top-left corner, 0.5 s at 10 frames a
            // second. The turned copy shows where the corner ends up.
            add(lavfi("color=c=blue:size=320x240:rate=10:duration=0.5,"
                      "drawbox=x=0:y=0:w=64:h=64:color=red:t=fill"));
            add(h264);
        } else if (name == "marker-turned.mp4") {
            add({"-i", clip("marker.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
        } else if (name == "blink.mp4") {
            // A single frame at 20 a second lasts 0.05 s, which is shorter than one GIF frame of a
            // tenth.
            add(lavfi("testsrc2=size=160x120:rate=20"));
            add({"-frames:v", "1"});
            add(h264);
        } else if (name == "mpeg2.mpg") {
            mpeg2("320x240", 2, "mp2");
        } else if (name == "mpeg2-pcm.mkv") {
            mpeg2("320x240", 2, "pcm_s16le");
        } else if (name == "mp3.mkv") {
            h264Over("testsrc2=size=320x240:rate=30:duration=1.5", "sine=sample_rate=44100:duration=1.5",
                     {"-c:a", "libmp3lame", "-b:a", "128k"});
        } else if (name == "tone.mka") {
            // A Matroska audio file holding only 1.2 s of FLAC at 32 kHz, with no picture stream
            // at all.
            add(lavfi("sine=frequency=440:sample_rate=32000:duration=1.2"));
            add({"-c:a", "flac"});
        } else if (name == "surround.mov") {
            // Six channels of 24-bit PCM at 96 kHz. The m4a export has to bring these down to
            // stereo at 48 kHz.
            h264Over("testsrc2=size=160x120:rate=20:duration=1", "sine=sample_rate=96000:duration=1",
                     {"-ac", "6", "-c:a", "pcm_s24le"});
        } else if (name == "long-mpeg2.mpg") {
            // 120 s at 640 × 360 takes long enough to encode that a stop can arrive mid-encode.
            mpeg2("640x360", 120, "mp2");
        } else if (name == "bframes.mkv") {
            // A screen recorder's Matroska: x264's B-frames, which Matroska
            // stores with presentation times only.
            h264Over("testsrc2=size=320x240:rate=30:duration=2", "sine=frequency=440:duration=2",
                     {"-c:a", "aac", "-b:a", "96k"});
            // These options come after h264's own, so ffmpeg applies these to the output: veryfast
            // replaces ultrafast, and up to three B-frames are allowed.
            add({"-preset", "veryfast", "-bf", "3"});
        } else if (name == "two-tracks.mkv") {
            const fs::path subtitles = suiteFolder() / "two-tracks.srt";
            // The subtitle file is written beside the clips and becomes the fourth input. Its
            // first cue is in Japanese, so the subtitles carry non-ASCII text.
            writeFile(subtitles,
                      "1\n00:00:00,000 --> 00:00:01,000\nこんにちは\n\n2\n00:00:01,000 --> 00:00:02,000\nbye\n");
            add(lavfi("testsrc2=size=320x240:rate=30:duration=2"));
            add(lavfi("sine=frequency=440:duration=2"));
            add(lavfi("sine=frequency=880:duration=2"));
            // Each -map selects all streams of one input. The Matroska thus gets pictures, two
            // tones at 440 and 880 Hz, and the subtitles.
            add({"-i", subtitles.string(), "-map", "0", "-map", "1", "-map", "2", "-map", "3"});
            add(h264);
            add({"-preset", "veryfast", "-bf", "2", "-c:a", "aac", "-b:a", "96k", "-c:s", "srt"});
        } else if (name == "clip.webm") {
            h264Over("testsrc2=size=320x240:rate=30:duration=2", "sine=frequency=440:duration=2", {"-c:a", "libopus"});
            // This later -c:v overrides h264's libx264, so the WebM carries VP9 with Opus. The
            // realtime deadline and cpu-used 8 keep encoding fast.
            add({"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"});
        } else if (name == "long-audio.mp4") {
            // The picture lasts 1 s and the sound 3 s, so the container's duration is longer than
            // the pictures.
            add(lavfi("testsrc2=size=160x120:rate=20:duration=1"));
            add(lavfi("sine=duration=3"));
            add(h264);
            add(aac);
        }
        // The output path goes last, and ffmpeg picks the container from its extension.
        add({file.string()});
        ffmpeg(arguments);
        return file;
    }

    static fs::path output(const std::string& name) { return suiteFolder() / "out" / name; }

    // The out folder is made fresh for each test and removed after it. The clips above it stay for
    // the whole suite.
    void SetUp() override { fs::create_directories(suiteFolder() / "out"); }
    void TearDown() override { fs::remove_all(suiteFolder() / "out"); }
};

Json probe(const fs::path& file)
{
    const auto probed = TestSupport::runCommand(
        {"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", file.string()});
    EXPECT_TRUE(probed.succeeded()) << probed.standardError;
    // With allow_exceptions false, nlohmann returns a discarded value instead of throwing when
    // ffprobe printed nothing usable.
    return Json::parse(probed.standardOutput, nullptr, false);
}

double durationOf(const Json& probed)
{
    // ffprobe's JSON gives the duration as a string, so it is converted with stod.
    return std::stod(probed["format"]["duration"].get<std::string>());
}

std::vector<std::string> codecsOf(const Json& probed)
{
    std::vector<std::string> codecs;
    // The codec names come back in stream order, so comparisons also check that video precedes
    // audio.
    for (const Json& stream : probed["streams"]) {
        codecs.push_back(stream["codec_name"].get<std::string>());
    }
    return codecs;
}

// ffmpeg's MD5 of each stream's packets by kind ("v", "a"): equal for streams
// copied packet for packet.
std::map<std::string, std::string> packetHashes(const fs::path& file)
{
    const auto hashed = TestSupport::runCommand(
        {"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0", "-c", "copy", "-f", "streamhash", "-"});
    EXPECT_TRUE(hashed.succeeded()) << hashed.standardError;
    std::map<std::string, std::string> hashes;
    std::size_t start = 0;
    for (std::size_t end; (end = hashed.standardOutput.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = hashed.standardOutput.substr(start, end - start);  // "0,v,MD5=…"
        const std::size_t kind = line.find(',');
        if (kind != std::string::npos) {
            // For "0,v,MD5=ab", kind is 1: the key is the letter "v" and the value is "MD5=ab". A
            // second stream of the same kind replaces the first.
            hashes[line.substr(kind + 1, 1)] = line.substr(kind + 3);
        }
    }
    return hashes;
}

// ffmpeg's MD5 of each decoded picture of the file's first picture stream, in order.
std::vector<std::string> pictureHashes(const fs::path& file)
{
    const auto hashed =
        TestSupport::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-f", "framemd5", "-"});
    EXPECT_TRUE(hashed.succeeded()) << hashed.standardError;
    std::vector<std::string> hashes;
    std::size_t start = 0;
    for (std::size_t end; (end = hashed.standardOutput.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = hashed.standardOutput.substr(start, end - start);
        if (!line.empty() && line[0] != '#') {
            hashes.push_back(line.substr(line.rfind(',') + 1));
        }
    }
    return hashes;
}

// The four-letter types of the file's top-level boxes, in order.
std::vector<std::string> topLevelBoxes(const fs::path& file)
{
    const std::string bytes = readFile(file);
    std::vector<std::string> boxes;
    std::size_t offset = 0;
    while (offset + 8 <= bytes.size()) {
        const auto byte = [&](std::size_t at) { return std::uint64_t(std::uint8_t(bytes[at])); };
        // An ISO media box starts with a 4-byte big-endian size, then its 4-letter type. Bytes 00
        // 00 00 20 "ftyp" mean a 32-byte box, so the next box starts 32 bytes on.
        std::uint64_t size = byte(offset) << 24 | byte(offset + 1) << 16 | byte(offset + 2) << 8 | byte(offset + 3);
        boxes.push_back(bytes.substr(offset + 4, 4));
        // A size of 1 means the true size is the 64-bit value after the type.
        if (size == 1 && offset + 16 <= bytes.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i) {
                size = size << 8 | byte(offset + 8 + i);
            }
        }
        // A size below 8 stops the walk rather than looping or stepping backwards. This includes
        // 0, meaning "to the end of the file", and a truncated 64-bit size.
        if (size < 8) {
            break;
        }
        offset += size;
    }
    return boxes;
}

std::ptrdiff_t positionOf(const std::vector<std::string>& boxes, const std::string& type)
{
    // An absent type gives boxes.size(). That is why the tests first assert that "mdat" lies below
    // the size before comparing positions.
    return std::find(boxes.begin(), boxes.end(), type) - boxes.begin();
}

// ---------------------------------------------------------------------------
// Export to MP4 and m4a.

TEST(VideoExportRouteTest, CopiesWhatTheContainerTakesAndReencodesTheRest)
{
    using V = MovieStreams::Video;
    using A = MovieStreams::Audio;
    struct Row {
        MovieStreams streams;
        ExportType type;
        ExportRoute route;
    };
    // The m4a rows look only at the audio: AAC is copied even under a video of another codec,
    // other audio is encoded as AAC, and no audio means unavailable. For MP4, any stream it cannot
    // take leads to transcodeVideo.
    const std::vector<Row> rows{
        {{V::h264, A::aac}, ExportType::mpeg4, ExportRoute::copyStreams},
        {{V::hevc, A::aac}, ExportType::mpeg4, ExportRoute::copyStreams},
        {{V::h264, std::nullopt}, ExportType::mpeg4, ExportRoute::copyStreams},
        {{std::nullopt, A::aac}, ExportType::mpeg4, ExportRoute::copyStreams},
        {{V::other, A::aac}, ExportType::mpeg4, ExportRoute::transcodeVideo},
        {{V::h264, A::other}, ExportType::mpeg4, ExportRoute::transcodeVideo},
        {{V::other, std::nullopt}, ExportType::mpeg4, ExportRoute::transcodeVideo},
        {{std::nullopt, std::nullopt}, ExportType::mpeg4, ExportRoute::unavailable},
        {{V::other, A::aac}, ExportType::appleM4A, ExportRoute::copyStreams},
        {{V::h264, A::other}, ExportType::appleM4A, ExportRoute::encodeAudioAsAAC},
        {{V::h264, std::nullopt}, ExportType::appleM4A, ExportRoute::unavailable},
    };
    for (const Row& row : rows) {
        // A missing stream prints as -1, so a failing row can be told apart from the others.
        EXPECT_EQ(exportRoute(row.streams, row.type), row.route)
            << "video " << (row.streams.video ? int(*row.streams.video) : -1) << ", audio "
            << (row.streams.audio ? int(*row.streams.audio) : -1) << ", type " << int(row.type);
    }
}

TEST_F(VideoExportTransformsTest, MovToMP4CopiesBothStreamsWithTheIndexInFront)
{
    // A transport stream starts its clock late (1.4 s) and frames its
    // streams differently (Annex B, ADTS): the MP4 still starts at zero.
    struct Row {
        std::string source;
        bool samePackets;
    };
    // The transport stream's packets are reframed on the way into MP4, so only clip.mov is
    // expected to keep its exact packet bytes.
    for (const Row& row : std::vector<Row>{{"clip.mov", true}, {"clip.ts", false}}) {
        const fs::path source = clip(row.source);
        const fs::path mp4 = output("clip.mp4");
        // A stale file at the output path must be replaced by the export, not appended to or kept.
        writeFile(mp4, "an earlier result");

        ASSERT_TRUE(exportVideo(source, mp4, ExportType::mpeg4, {})) << row.source;

        const Json probed = probe(mp4);
        const std::string brand = probed["format"]["tags"]["major_brand"];
        EXPECT_TRUE(brand == "isom" || brand == "mp42") << brand;
        EXPECT_EQ(codecsOf(probed), (std::vector<std::string>{"h264", "aac"})) << row.source;
        // The duration is checked against clip.mov, since the transport stream's late clock start
        // would skew its own probe.
        EXPECT_NEAR(durationOf(probed), durationOf(probe(clip("clip.mov"))), 0.05) << row.source;
        EXPECT_NEAR(std::stod(probed["format"]["start_time"].get<std::string>()), 0, 0.05) << row.source;
        if (row.samePackets) {
            EXPECT_EQ(packetHashes(mp4), packetHashes(source));
        }
        const auto boxes = topLevelBoxes(mp4);
        ASSERT_LT(positionOf(boxes, "mdat"), std::ptrdiff_t(boxes.size())) << row.source;
        // The moov index must come before mdat, so a player can start before the whole file has
        // arrived.
        EXPECT_LT(positionOf(boxes, "moov"), positionOf(boxes, "mdat")) << row.source;
    }
}

// Matroska with H.264's B-frames, whose packets carry no decoding times,
// becomes an MP4 of the same packets that decodes to the same pictures; so
// does one with two sound tracks and subtitles (the MP4 takes the best
// track). WebM's VP9 and Opus are encoded again.
TEST_F(VideoExportTransformsTest, MatroskaAndWebMBecomeMP4s)
{
    for (const char* name : {"bframes.mkv", "two-tracks.mkv"}) {
        SCOPED_TRACE(name);
        const fs::path source = clip(name);
        const fs::path mp4 = output("matroska.mp4");
        const auto exported = exportVideo(source, mp4, ExportType::mpeg4, {});
        ASSERT_TRUE(exported) << exported.error().description();
        EXPECT_EQ(codecsOf(probe(mp4)), (std::vector<std::string>{"h264", "aac"}));
        // Only the video packets are compared. two-tracks.mkv has two audio streams, and the hash
        // map keeps just one per kind.
        EXPECT_EQ(packetHashes(mp4).at("v"), packetHashes(source).at("v"));
        const auto pictures = pictureHashes(mp4);
        // 2 s at 30 frames a second is 60 pictures. The decoded hashes must also match the
        // source's in order.
        EXPECT_EQ(pictures.size(), 60u);
        EXPECT_TRUE(pictures == pictureHashes(source));
        EXPECT_NEAR(durationOf(probe(mp4)), 2.0, 0.1);
    }
    const fs::path mp4 = output("webm.mp4");
    const auto exported = exportVideo(clip("clip.webm"), mp4, ExportType::mpeg4, {});
    ASSERT_TRUE(exported) << exported.error().description();
    EXPECT_EQ(codecsOf(probe(mp4)), (std::vector<std::string>{"h264", "aac"}));
    EXPECT_NEAR(durationOf(probe(mp4)), 2.0, 0.1);
}

TEST_F(VideoExportTransformsTest, MP4KeepsTheDisplayRotationOfACopiedStream)
{
    const fs::path source = clip("turned.mov");
    const fs::path mp4 = output("turned.mp4");
    ASSERT_TRUE(exportVideo(source, mp4, ExportType::mpeg4, {}));

    // Stream 0 is the picture in both files. The rotation must survive the copy and must not be
    // zero.
    const Json turned = probe(source)["streams"][0];
    const Json video = probe(mp4)["streams"][0];
    ASSERT_TRUE(video.contains("side_data_list")) << video.dump();
    EXPECT_EQ(video["side_data_list"][0]["rotation"], turned["side_data_list"][0]["rotation"]);
    EXPECT_NE(video["side_data_list"][0]["rotation"], 0);
}

TEST_F(VideoExportTransformsTest, MovieAudioBecomesAnM4AOfTheSameAAC)
{
    const fs::path source = clip("clip.mov");
    const fs::path m4a = output("clip.m4a");

    ASSERT_TRUE(exportVideo(source, m4a, ExportType::appleM4A, {}));

    const Json probed = probe(m4a);
    EXPECT_EQ(probed["format"]["tags"]["major_brand"], "M4A ");
    EXPECT_EQ(codecsOf(probed), std::vector<std::string>{"aac"});
    // In clip.mov, stream 1 is the audio, and the m4a's duration is compared with that stream's
    // alone.
    const Json sourceAudio = probe(source)["streams"][1];
    EXPECT_NEAR(durationOf(probed), std::stod(sourceAudio["duration"].get<std::string>()), 0.05);
    EXPECT_EQ(packetHashes(m4a)["a"], packetHashes(source)["a"]);
    const auto boxes = topLevelBoxes(m4a);
    EXPECT_LT(positionOf(boxes, "moov"), positionOf(boxes, "mdat"));
}

TEST_F(VideoExportTransformsTest, OtherCodecsAreEncodedAgainIntoAnMP4OfH264AndAACWithTheIndexInFront)
{
    for (const std::string name : {"mpeg2.mpg", "mpeg2-pcm.mkv"}) {
        const fs::path source = clip(name);
        const fs::path mp4 = output("mpeg2.mp4");
        writeFile(mp4, "an earlier result");

        const auto exported = exportVideo(source, mp4, ExportType::mpeg4, {});
        ASSERT_TRUE(exported) << name << ": " << exported.error().description();

        const Json probed = probe(mp4);
        const std::string brand = probed["format"]["tags"]["major_brand"];
        EXPECT_TRUE(brand == "isom" || brand == "mp42") << brand;
        EXPECT_EQ(codecsOf(probed), (std::vector<std::string>{"h264", "aac"})) << name;
        // Re-encoding keeps the source's 320 × 240 size.
        EXPECT_EQ(probed["streams"][0]["width"], 320) << name;
        EXPECT_EQ(probed["streams"][0]["height"], 240) << name;
        EXPECT_NEAR(durationOf(probed), durationOf(probe(source)), 0.05) << name;
        const auto boxes = topLevelBoxes(mp4);
        ASSERT_LT(positionOf(boxes, "mdat"), std::ptrdiff_t(boxes.size())) << name;
        EXPECT_LT(positionOf(boxes, "moov"), positionOf(boxes, "mdat")) << name;
    }

    // Sound without pictures makes an MP4 of AAC alone.
    const fs::path soundOnly = output("tone.mp4");
    // A file with only sound still exports to MP4, with AAC as its only stream.
    ASSERT_TRUE(exportVideo(clip("tone.mka"), soundOnly, ExportType::mpeg4, {}));
    const Json probed = probe(soundOnly);
    const std::string brand = probed["format"]["tags"]["major_brand"];
    EXPECT_TRUE(brand == "isom" || brand == "mp42") << brand;
    EXPECT_EQ(codecsOf(probed), std::vector<std::string>{"aac"});
    EXPECT_NEAR(durationOf(probed), 1.2, 0.05);
}

TEST_F(VideoExportTransformsTest, SoundThatIsNotAACBecomesAnM4AOfAACAtMost48kHzStereo)
{
    struct Row {
        std::string source;
        int channels;
        int sampleRate;
    };
    const std::vector<Row> rows{
        {"pcm.mov", 1, 44100},
        {"mp3.mkv", 1, 44100},
        {"tone.mka", 1, 32000},      // sound alone, no pictures
        {"surround.mov", 2, 48000},  // six channels at 96 kHz
    };
    for (const Row& row : rows) {
        const fs::path source = clip(row.source);
        const fs::path m4a = output("sound.m4a");
        writeFile(m4a, "an earlier result");

        ASSERT_TRUE(exportVideo(source, m4a, ExportType::appleM4A, {})) << row.source;

        const Json probed = probe(m4a);
        EXPECT_EQ(probed["format"]["tags"]["major_brand"], "M4A ") << row.source;
        ASSERT_EQ(codecsOf(probed), std::vector<std::string>{"aac"}) << row.source;
        const Json audio = probed["streams"][0];
        EXPECT_EQ(audio["channels"], row.channels) << row.source;
        EXPECT_EQ(audio["sample_rate"], std::to_string(row.sampleRate)) << row.source;
        // The encoded AAC must come out near 96 kb/s, within 20 kb/s either way.
        EXPECT_NEAR(std::stod(audio["bit_rate"].get<std::string>()), 96000, 20000) << row.source;
        const Json sourceStreams = probe(source)["streams"];
        // In each source the audio is the last stream, since the pictures, when present, are
        // listed first.
        const Json sourceAudio = sourceStreams[sourceStreams.size() - 1];
        ASSERT_EQ(sourceAudio["codec_type"], "audio") << row.source;
        EXPECT_NEAR(durationOf(probed), durationOf(probe(source)), 0.05) << row.source;
        const auto boxes = topLevelBoxes(m4a);
        EXPECT_LT(positionOf(boxes, "moov"), positionOf(boxes, "mdat")) << row.source;
    }
}

TEST_F(VideoExportTransformsTest, ExportsThatCannotBeMadeSayWhy)
{
    struct Row {
        fs::path source;
        ExportType type;
        Error error;
    };
    // The file has a movie extension but holds text, so it must be refused as unavailable, just
    // like the missing file.
    writeFile(suiteFolder() / "notes.mp4", "not a movie at all");
    const std::vector<Row> rows{
        {clip("silent.mp4"), ExportType::appleM4A, Error::videoExportUnavailable()},
        {suiteFolder() / "notes.mp4", ExportType::mpeg4, Error::videoExportUnavailable()},
        {suiteFolder() / "missing.mov", ExportType::mpeg4, Error::videoExportUnavailable()},
    };
    for (const Row& row : rows) {
        const auto exported = exportVideo(row.source, output("result"), row.type, {});
        ASSERT_FALSE(exported) << row.source;
        EXPECT_EQ(exported.error(), row.error) << row.source;
    }
    // This is the exact user-facing description carried by videoExportUnavailable.
    EXPECT_EQ(exportVideo(clip("silent.mp4"), output("silent.m4a"), ExportType::appleM4A, {}).error().description(),
              "動画を書き出せませんでした。");
}

TEST_F(VideoExportTransformsTest, AStoppedExportEndsCancelled)
{
    std::stop_source stop;
    // The stop is requested before the call, so the export must end cancelled.
    stop.request_stop();
    const auto exported = exportVideo(clip("clip.mov"), output("clip.mp4"), ExportType::mpeg4, stop.get_token());
    ASSERT_FALSE(exported);
    EXPECT_TRUE(exported.error().isCancelled());
}

TEST_F(VideoExportTransformsTest, AStopDuringAnEncodeEndsCancelled)
{
    // Two minutes of MPEG-2 take far longer to encode than the stop takes to
    // arrive: it comes once the output has been opened.
    const fs::path source = clip("long-mpeg2.mpg");
    for (const ExportType type : {ExportType::mpeg4, ExportType::appleM4A}) {
        const fs::path result = output(type == ExportType::mpeg4 ? "stopped.mp4" : "stopped.m4a");
        std::stop_source stop;
        auto run = std::async(std::launch::async, [&] { return exportVideo(source, result, type, stop.get_token()); });
        // Polls every 5 ms until the output file exists, and stops polling early if the export has
        // already finished.
        while (!fs::exists(result) && run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {}
        stop.request_stop();
        const auto exported = run.get();
        ASSERT_FALSE(exported) << int(type);
        EXPECT_TRUE(exported.error().isCancelled()) << int(type);
    }
}

// ---------------------------------------------------------------------------
// Movie to GIF on real clips.

struct GIFFacts {
    // Width and height come from the GIF's canvas. delays holds one entry per frame.
    int width = 0;
    int height = 0;
    std::vector<std::chrono::milliseconds> delays;
    std::vector<Image> frames;
};

GIFFacts readGIF(const fs::path& file)
{
    GIFFacts facts;
    const std::string bytes = readFile(file);
    const auto reader = Platform::ImageCodec::GifFrameReader::open(bytes);
    if (!reader) {
        ADD_FAILURE() << "no GIF at " << file;
        return facts;
    }
    facts.width = reader->canvasWidth();
    facts.height = reader->canvasHeight();
    while (const auto frame = reader->nextFrame()) {
        facts.delays.push_back(frame->delay);
        // Only the first two canvases are kept, which limits memory on long GIFs. The delays still
        // count every frame.
        if (facts.frames.size() < 2) {
            facts.frames.push_back(frame->canvas);
        }
    }
    return facts;
}

// The NETSCAPE2.0 block with a loop count of 0: "loop forever".
bool loopsForever(const fs::path& file)
{
    const std::string bytes = readFile(file);
    const std::size_t at = bytes.find("NETSCAPE2.0");
    // After "NETSCAPE2.0", which is 11 bytes, come the sub-block size 3, the sub-block id 1 and a
    // little-endian loop count. That count must be 0.
    return at != std::string::npos && bytes.compare(at + 11, 4, std::string("\x03\x01\x00\x00", 4)) == 0;
}

struct Rgb {
    int r, g, b;
};

Rgb pixel(const Image& image, int x, int y)
{
    const std::size_t at = (std::size_t(y) * image.width + x) * 4;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]};
}

bool isRed(Rgb c)
{
    // The thresholds leave room for GIF palette and video compression shifts, while still telling
    // red from blue.
    return c.r > 180 && c.g < 80 && c.b < 80;
}
bool isBlue(Rgb c)
{
    return c.b > 180 && c.r < 80 && c.g < 80;
}

TEST_F(VideoExportTransformsTest, AMovieOf2point35SecondsGives24FramesOfATenthLoopingForever)
{
    const fs::path gif = output("wide.gif");
    writeFile(gif, "an earlier result");

    ASSERT_TRUE(convertVideoToGIF(clip("wide.mp4"), gif, {}));

    const GIFFacts facts = readGIF(gif);
    EXPECT_EQ(facts.width, 720);
    // 1280 × 720 fitted to 720 wide gives a height of 720 × 720 / 1280 = 405.
    EXPECT_EQ(facts.height, 405);  // 1280 × 720 fitted, aspect kept
    // 2.35 s in tenths is 23.5, rounded up to 24 frames, each 100 ms.
    EXPECT_EQ(facts.delays, std::vector<std::chrono::milliseconds>(24, std::chrono::milliseconds(100)));
    EXPECT_TRUE(loopsForever(gif));
}

TEST_F(VideoExportTransformsTest, FrameCountFollowsThePictureNotALongerSoundtrack)
{
    struct Row {
        std::string clip;
        std::size_t frames;
    };
    // blink.mp4's single 0.05 s frame gives one GIF frame. long-audio.mp4 gives 10 frames for its
    // 1 s of pictures, ignoring its 3 s of sound.
    for (const Row& row : std::vector<Row>{{"blink.mp4", 1}, {"long-audio.mp4", 10}}) {
        const fs::path gif = output(row.clip + ".gif");
        ASSERT_TRUE(convertVideoToGIF(clip(row.clip), gif, {})) << row.clip;
        const GIFFacts facts = readGIF(gif);
        EXPECT_EQ(facts.delays.size(), row.frames) << row.clip;
        EXPECT_EQ(facts.width, 160) << row.clip;  // small pictures are never enlarged
    }
}

TEST_F(VideoExportTransformsTest, APortraitClipComesOutUpright)
{
    const fs::path turned = clip("marker-turned.mp4");
    const fs::path gif = output("turned.gif");

    ASSERT_TRUE(convertVideoToGIF(turned, gif, {}));

    // ffmpeg turns the clip upright itself when it decodes: the marker lands
    // where a player shows it, the top-left corner turned a quarter
    // anticlockwise to the bottom left.
    const auto upright = TestSupport::runCommand(
        {"ffmpeg", "-v", "error", "-i", turned.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    ASSERT_TRUE(upright.succeeded()) << upright.standardError;
    // ffmpeg's raw RGBA of the first upright frame serves as the reference. It is 240 × 320
    // because the 90° turn swaps the sides.
    const Image reference{240, 320,
                          std::vector<std::uint8_t>(upright.standardOutput.begin(), upright.standardOutput.end())};
    ASSERT_EQ(reference.rgba.size(), std::size_t(240 * 320 * 4));

    const GIFFacts facts = readGIF(gif);
    ASSERT_EQ(facts.width, 240);
    ASSERT_EQ(facts.height, 320);
    const Image& first = facts.frames.front();
    struct Corner {
        int x, y;
        bool red;
    };
    for (const Corner& corner :
         std::vector<Corner>{{10, 10, false}, {229, 10, false}, {10, 309, true}, {229, 309, false}}) {
        EXPECT_EQ(isRed(pixel(reference, corner.x, corner.y)), corner.red) << corner.x << "," << corner.y;
        EXPECT_EQ(isRed(pixel(first, corner.x, corner.y)), corner.red) << corner.x << "," << corner.y;
        EXPECT_EQ(isBlue(pixel(first, corner.x, corner.y)), !corner.red) << corner.x << "," << corner.y;
    }
}

TEST_F(VideoExportTransformsTest, AFileWithoutPicturesGivesNoGIF)
{
    writeFile(suiteFolder() / "notes.mp4", "not a movie at all");
    const auto converted = convertVideoToGIF(suiteFolder() / "notes.mp4", output("notes.gif"), {});
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error(), Error::videoExportUnavailable());
}

// ---------------------------------------------------------------------------
// The GIF writing loop on a stand-in source.

// Frames of one colour (or noise), each a new image; it remembers the times
// asked for and how many of its frames were alive at once.
class CountingFrameSource : public Platform::Media::VideoFrameSource {
public:
    // duration is the reported length; width and height size each frame; noise replaces the white
    // fill with random colour.
    CountingFrameSource(microseconds duration, int width, int height, bool noise = false)
        : duration_(duration), width_(width), height_(height), noise_(noise)
    {
    }

    microseconds duration() const override { return duration_; }

    std::shared_ptr<const Image> frameAt(microseconds time) override
    {
        // Each requested time is recorded in order, so tests can compare the exact sampling times.
        requested.push_back(time);
        // Expired frames are dropped first, so the count covers only frames the caller still
        // holds, plus the new one.
        std::erase_if(handedOut_, [](const std::weak_ptr<const Image>& frame) { return frame.expired(); });
        auto frame = std::make_shared<Image>(
            Image{width_, height_, std::vector<std::uint8_t>(std::size_t(width_) * height_ * 4, 255)});
        if (noise_) {
            for (std::size_t i = 0; i < frame->rgba.size(); ++i) {
                // The random colour is opaque, and the generator has a fixed seed, so the noise
                // repeats from run to run.
                frame->rgba[i] = i % 4 == 3 ? 255 : std::uint8_t(random_());
            }
        }
        handedOut_.push_back(frame);
        mostAlive = std::max(mostAlive, handedOut_.size());
        if (onFrame) {
            // The callback gets the number of frames asked for so far and runs before the frame is
            // returned.
            onFrame(requested.size());
        }
        return frame;
    }

    std::vector<microseconds> requested;
    // mostAlive is the largest number of this source's frames alive at any one time.
    std::size_t mostAlive = 0;
    std::function<void(std::size_t)> onFrame;

private:
    microseconds duration_;
    int width_;
    int height_;
    bool noise_;
    std::minstd_rand random_{7};
    std::vector<std::weak_ptr<const Image>> handedOut_;
};

TEST(GIFFrameLoopTest, FramesAreAskedForEveryTenthAndAtMostTwoAreAlive)
{
    CountingFrameSource source(microseconds(2'350'000), 8, 6);
    const fs::path gif = fs::temp_directory_path() / ("quorvelai-gif-loop-" + std::to_string(getpid()) + ".gif");

    ASSERT_TRUE(writeGIF(source, gif, {}));

    std::vector<microseconds> expected;
    // The expected times are 0, 100 000 … 2 300 000 µs: 24 times, a tenth of a second apart.
    for (int i = 0; i < 24; ++i) {
        expected.push_back(microseconds(i * 100'000));
    }
    EXPECT_EQ(source.requested, expected);
    // At most two frames may be alive at once, so the loop must release each frame before holding
    // on to many.
    EXPECT_LE(source.mostAlive, 2u);
    fs::remove(gif);
}

TEST(GIFFrameLoopTest, TheFrameCapAndTheByteCapFailWithImageWriteFailed)
{
    const fs::path gif = fs::temp_directory_path() / ("quorvelai-gif-cap-" + std::to_string(getpid()) + ".gif");

    // 3,000 frames are five minutes; a moment more would be the 3,001st.
    CountingFrameSource atTheCap(microseconds(300'000'000), 4, 4);
    ASSERT_TRUE(writeGIF(atTheCap, gif, {}));
    EXPECT_EQ(atTheCap.requested.size(), 3000u);
    EXPECT_LE(atTheCap.mostAlive, 2u);

    CountingFrameSource pastTheCap(microseconds(300'000'001), 4, 4);
    const auto tooLong = writeGIF(pastTheCap, gif, {});
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error(), Error::imageWriteFailed());
    // One microsecond more makes 3001 frames, which is refused before any frame is asked for.
    EXPECT_TRUE(pastTheCap.requested.empty());

    // Noise hardly compresses: 64 × 64 frames pass 40 kB within a dozen.
    CountingFrameSource noisy(microseconds(10'000'000), 64, 64, true);
    const auto tooBig = writeGIF(noisy, gif, {}, GIFLimits{.maxFrames = 3000, .maxBytes = 40'000});
    ASSERT_FALSE(tooBig);
    EXPECT_EQ(tooBig.error(), Error::imageWriteFailed());
    EXPECT_LT(noisy.requested.size(), 100u);
    // The GIF left behind on failure stays within the 40 000-byte cap.
    EXPECT_LE(fs::file_size(gif), 40'000u);
    fs::remove(gif);
}

TEST(GIFFrameLoopTest, AStopRequestEndsTheLoopBeforeTheNextFrame)
{
    CountingFrameSource source(microseconds(2'000'000), 8, 6);
    std::stop_source stop;
    source.onFrame = [&](std::size_t count) {
        // The stop is requested while the third frame is being produced. The loop must notice
        // before asking for a fourth.
        if (count == 3) {
            stop.request_stop();
        }
    };
    const fs::path gif = fs::temp_directory_path() / ("quorvelai-gif-stop-" + std::to_string(getpid()) + ".gif");
    const auto written = writeGIF(source, gif, stop.get_token());
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().isCancelled());
    EXPECT_EQ(source.requested.size(), 3u);

    // A zero duration gives no frames at all. That counts as an unavailable export, not a
    // cancellation.
    CountingFrameSource still(microseconds(0), 8, 6);
    const auto empty = writeGIF(still, gif, {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), Error::videoExportUnavailable());
    fs::remove(gif);
}

TEST(GIFFrameCountTest, CountsTenthsRoundedUpFromTheExactDuration)
{
    struct Row {
        std::int64_t microseconds;
        std::int64_t frames;
    };
    for (const Row& row : std::vector<Row>{
             {1, 1}, {50'000, 1}, {100'000, 1}, {100'001, 2}, {300'000, 3}, {1'000'000, 10}, {2'350'000, 24}}) {
        EXPECT_EQ(gifFrameCount(microseconds(row.microseconds)), row.frames) << row.microseconds;
    }
}

}  // namespace
