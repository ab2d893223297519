/*
 * Reads and writes RIFF WAVE bytes and resamples decoded audio. decode walks the chunks after the
 * 12-byte header, keeps the latest format chunk and turns the first data chunk into floats in
 * -1…1. encode writes a fixed 44-byte header followed by the samples. stereoFrames interpolates
 * decoded audio to two channels at a new rate. Every multi-byte field is assembled byte by byte
 * little-endian, so the host's byte order does not matter.
 */
#include "Core/Support/WaveFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace WaveFile {

namespace {

constexpr uint16_t formatPcm = 1;
constexpr uint16_t formatFloat = 3;
constexpr uint16_t formatExtensible = 0xFFFE;

// Little-endian: bytes 0x34 then 0x12 give 0x1234. Two bytes must exist at `at`.
uint16_t readUInt16(std::string_view bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t readUInt32(std::string_view bytes, size_t at)
{
    return static_cast<uint32_t>(readUInt16(bytes, at)) | static_cast<uint32_t>(readUInt16(bytes, at + 2)) << 16;
}

void appendUInt16(std::string& out, uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void appendUInt32(std::string& out, uint32_t value)
{
    appendUInt16(out, static_cast<uint16_t>(value & 0xFFFF));
    appendUInt16(out, static_cast<uint16_t>(value >> 16));
}

struct Format {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
};

// Reads the tag at 0, channels at 2, rate at 4 and bits at 14; the byte rate and block align in
// between are not checked.
std::expected<Format, std::string> readFormat(std::string_view chunk)
{
    if (chunk.size() < 16) {
        return std::unexpected("format chunk too short");
    }
    Format format{readUInt16(chunk, 0), readUInt16(chunk, 2), readUInt32(chunk, 4), readUInt16(chunk, 14)};
    if (format.tag == formatExtensible) {
        // The sub-format GUID begins with the plain format tag.
        if (chunk.size() < 26) {
            return std::unexpected("extensible format chunk too short");
        }
        format.tag = readUInt16(chunk, 24);
    }
    const bool pcm16 = format.tag == formatPcm && format.bitsPerSample == 16;
    const bool float32 = format.tag == formatFloat && format.bitsPerSample == 32;
    if (!pcm16 && !float32) {
        return std::unexpected("unsupported sample format (tag " + std::to_string(format.tag) + ", " +
                               std::to_string(format.bitsPerSample) + " bits)");
    }
    if (format.channels < 1 || format.channels > 8) {
        return std::unexpected("unsupported channel count " + std::to_string(format.channels));
    }
    if (format.sampleRate < 1000 || format.sampleRate > 384000) {
        return std::unexpected("unsupported sample rate " + std::to_string(format.sampleRate));
    }
    return format;
}

std::vector<float> readSamples(const Format& format, std::string_view data)
{
    const size_t bytesPerSample = format.bitsPerSample / 8;
    const size_t frameBytes = bytesPerSample * format.channels;
    // Rounds down to whole frames: stereo 16-bit with 10 bytes has frameBytes 4, so 2 frames and 4
    // samples; the last 2 bytes are ignored.
    const size_t count = data.size() / frameBytes * format.channels;
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = i * bytesPerSample;
        if (format.tag == formatPcm) {
            // Dividing by 32768 maps -32768 to -1 and 32767 to just under 1.
            samples[i] = static_cast<float>(static_cast<int16_t>(readUInt16(data, at))) / 32768.0f;
        } else {
            const float value = std::bit_cast<float>(readUInt32(data, at));
            // NaN and infinities become silence; other values are held to -1…1.
            samples[i] = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
        }
    }
    return samples;
}

}  // namespace

std::expected<WaveAudio, std::string> decode(std::string_view bytes)
{
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        return std::unexpected("not a RIFF WAVE file");
    }
    std::optional<Format> format;
    size_t at = 12;
    // Each chunk needs its full 8-byte header; a partial header at the end stops the walk.
    while (at + 8 <= bytes.size()) {
        const std::string_view id = bytes.substr(at, 4);
        const size_t declared = readUInt32(bytes, at + 4);
        const size_t body = at + 8;
        // A chunk declared longer than the bytes left is cut to what is there.
        const std::string_view chunk = bytes.substr(body, std::min(declared, bytes.size() - body));
        if (id == "fmt ") {
            auto read = readFormat(chunk);
            if (!read) {
                return std::unexpected(read.error());
            }
            format = *read;
        } else if (id == "data") {
            if (!format) {
                return std::unexpected("data chunk before the format chunk");
            }
            // Returns at the first data chunk, so no later chunk is read; a format chunk repeated
            // before it replaces the earlier one.
            return WaveAudio{format->sampleRate, format->channels, readSamples(*format, chunk)};
        }
        // Chunks are padded to an even length.
        at = body + declared + (declared & 1);
    }
    return std::unexpected(format ? "no data chunk" : "no format chunk");
}

std::string encode(const WaveAudio& audio, Encoding encoding)
{
    const uint16_t bytesPerSample = encoding == Encoding::pcm16 ? 2 : 4;
    const uint32_t dataBytes = static_cast<uint32_t>(audio.samples.size() * bytesPerSample);
    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    // The RIFF size counts everything after its own field: the 36 header bytes that follow plus
    // the data.
    appendUInt32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    appendUInt32(out, 16);
    appendUInt16(out, encoding == Encoding::pcm16 ? formatPcm : formatFloat);
    appendUInt16(out, audio.channels);
    appendUInt32(out, audio.sampleRate);
    // Byte rate: 48000 Hz stereo float gives 48000 × 2 × 4 = 384000; the block align below is then
    // 8.
    appendUInt32(out, audio.sampleRate * audio.channels * bytesPerSample);
    appendUInt16(out, static_cast<uint16_t>(audio.channels * bytesPerSample));
    appendUInt16(out, static_cast<uint16_t>(bytesPerSample * 8));
    out += "data";
    appendUInt32(out, dataBytes);
    for (const float sample : audio.samples) {
        const float clamped = std::clamp(sample, -1.0f, 1.0f);
        if (encoding == Encoding::pcm16) {
            // Scaling by 32767 keeps -1 and 1 within int16 as ±32767; lround rounds halfway values
            // away from zero.
            appendUInt16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(clamped * 32767.0f))));
        } else {
            // The float's bit pattern goes out low byte first, as the header's float tag
            // announces.
            appendUInt32(out, std::bit_cast<uint32_t>(clamped));
        }
    }
    return out;
}

std::vector<float> stereoFrames(const WaveAudio& audio, uint32_t sampleRate)
{
    const size_t sourceFrames = audio.frames();
    if (sourceFrames == 0 || sampleRate == 0) {
        return {};
    }
    // Picks the side's channel; the index is capped at the last channel, so mono reads channel 0
    // for both sides.
    auto channel = [&](size_t frame, int side) {
        const size_t index = std::min<size_t>(side, audio.channels - 1u);
        return audio.samples[frame * audio.channels + index];
    };
    const double step = static_cast<double>(audio.sampleRate) / sampleRate;
    // Counts output frames so the last position stays inside the source. For example, 5 frames
    // from 48000 to 24000 Hz give step 2 and floor(4 / 2) + 1 = 3 frames, at positions 0, 2 and 4.
    const auto frames = static_cast<size_t>(std::floor((sourceFrames - 1) / step)) + 1;
    std::vector<float> stereo(frames * 2);
    for (size_t frame = 0; frame < frames; ++frame) {
        const double position = frame * step;
        const auto before = static_cast<size_t>(position);
        // At the last source frame `after` equals `before`, so the interpolation yields that
        // frame's own value.
        const size_t after = std::min(before + 1, sourceFrames - 1);
        const auto weight = static_cast<float>(position - static_cast<double>(before));
        for (int side = 0; side < 2; ++side) {
            stereo[2 * frame + side] = channel(before, side) + (channel(after, side) - channel(before, side)) * weight;
        }
    }
    return stereo;
}

}  // namespace WaveFile
