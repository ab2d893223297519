/*
 * Opens a media file for reading through FFmpeg's demuxer under fixed guards and answers questions
 * about its streams. open() checks that the path is a regular file, arms an interrupt callback
 * with a deadline and stop token, then opens the input with a whitelisted protocol and containers
 * and bounded probing; the destructor closes it. The stream lookups and readStreamInfo all read
 * the context open() leaves, so they need a successful open.
 */
#include "Platform/Media/MediaInput.h"

#include <string>
#include <system_error>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
}

namespace Platform::Media {

namespace {

// Demuxer names as FFmpeg matches them against its list: "mov" stands for
// "mov,mp4,m4a,3gp,3g2,mj2", "matroska" for "matroska,webm".
constexpr const char* allowedContainers = "mov,matroska,avi,mpeg,mpegts,gif";

struct DictionaryFree {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

}  // namespace

std::unique_ptr<MediaInput> MediaInput::open(const std::filesystem::path& file,
                                             std::chrono::steady_clock::duration timeLimit, std::stop_token stopToken)
{
    // A FIFO or a device would block the open itself, where no deadline reaches.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return nullptr;
    }
    // The input exists before the context so the interrupt callback, given input.get(), has a live
    // object to read the deadline and token from during the open itself.
    std::unique_ptr<MediaInput> input(new MediaInput());
    // The deadline is measured from now: with the default ten seconds, every FFmpeg call on this
    // input after that point is interrupted, including later reads.
    input->deadline_ = std::chrono::steady_clock::now() + timeLimit;
    input->stopToken_ = std::move(stopToken);
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        return nullptr;
    }
    context->interrupt_callback = AVIOInterruptCB{interruptWhenLate, input.get()};

    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", allowedContainers, 0);
    av_dict_set_int(&options, "probesize", probeBytes, 0);
    av_dict_set_int(&options, "formatprobesize", probeBytes, 0);
    // analyzeduration counts AV_TIME_BASE units (microseconds), hence the factor.
    av_dict_set_int(&options, "analyzeduration", 2 * AV_TIME_BASE, 0);
    // Frees the options on every way out, including the failed open below; avformat_open_input
    // replaces the dictionary with the entries it did not use.
    const std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> optionsFree(&options, av_dict_free);

    // "file:" keeps a name with a colon from being read as another protocol.
    const std::string url = "file:" + file.string();
    if (avformat_open_input(&context, url.c_str(), nullptr, &options) < 0) {
        return nullptr;  // FFmpeg has freed the context
    }
    input->context_ = context;
    return input;
}

MediaInput::~MediaInput()
{
    if (context_ != nullptr) {
        avformat_close_input(&context_);
    }
}

int MediaInput::interruptWhenLate(void* opaque)
{
    const auto* input = static_cast<MediaInput*>(opaque);
    // A nonzero return makes FFmpeg abandon the blocking call in progress.
    return input->stopToken_.stop_requested() || std::chrono::steady_clock::now() > input->deadline_ ? 1 : 0;
}

AVStream* MediaInput::firstVideoStream() const
{
    for (unsigned i = 0; i < context_->nb_streams; ++i) {
        AVStream* stream = context_->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            return stream;
        }
    }
    return nullptr;
}

AVStream* MediaInput::bestAudioStream() const
{
    // Passing -1 for the wanted and related streams lets FFmpeg choose by its own ranking; a
    // negative result means there is no audio stream.
    const int index = av_find_best_stream(context_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    return index < 0 ? nullptr : context_->streams[index];
}

bool MediaInput::readStreamInfo(std::int64_t pixelBudget)
{
    // One dictionary per stream, since avformat_find_stream_info takes an array indexed like
    // context_->streams; each carries the pixel cap to the decoder it opens.
    std::vector<AVDictionary*> decoderOptions(context_->nb_streams, nullptr);
    for (AVDictionary*& options : decoderOptions) {
        av_dict_set_int(&options, "max_pixels", pixelBudget, 0);
    }
    const bool read = avformat_find_stream_info(context_, decoderOptions.data()) >= 0;
    // Freed whatever the result, as FFmpeg leaves the unused entries in them.
    for (AVDictionary*& options : decoderOptions) {
        av_dict_free(&options);
    }
    return read;
}

}  // namespace Platform::Media
