#include "Platform/MovieStreamCopy.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ImageCodec.h"
#include "Platform/Media/FFmpegHandles.h"
#include "Platform/Media/MediaInput.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace Platform::Media {

namespace {

// A copy reads the whole file, not just its headers.
constexpr std::chrono::minutes wholeMovieTimeLimit{30};

MovieStreams::Video videoKind(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_H264: return MovieStreams::Video::h264;
    case AV_CODEC_ID_HEVC: return MovieStreams::Video::hevc;
    default: return MovieStreams::Video::other;
    }
}

// Decoding times for one stream's packets, where the container leaves some
// unset: Matroska gives the pictures of a stream with B-frames only their
// presentation times. Leading packets without one wait for the first that
// has one and get times counted back from it a frame at a time; when none
// comes within a window, the window's packets are a frame apart from as
// early as their reordering needs; a later one follows the last by a frame.
// Times never go back, and none is later than its packet's presentation.
class DecodeTimeline {
public:
    // `frame`: a frame's length in the stream's time base, where known.
    explicit DecodeTimeline(std::int64_t frame) : frame_(frame) {}

    // The packets ready to be written, in order, their times set.
    std::vector<PacketHandle> take(PacketHandle packet)
    {
        std::vector<PacketHandle> ready;
        if (packet->dts == AV_NOPTS_VALUE && !last_ && packet->pts != AV_NOPTS_VALUE && waiting_.size() < maxWaiting) {
            waiting_.push_back(std::move(packet));
            return ready;
        }
        if (packet->dts != AV_NOPTS_VALUE && !waiting_.empty()) {
            // Counted back from the first time given.
            const std::int64_t count = std::int64_t(waiting_.size());
            for (std::int64_t i = 0; i < count; ++i) {
                waiting_[std::size_t(i)]->dts = packet->dts - (count - i) * stepOf(*waiting_[std::size_t(i)]);
            }
        }
        flushInto(ready);
        if (packet->dts == AV_NOPTS_VALUE) {
            packet->dts = last_ ? *last_ + stepOf(*packet) : packet->pts;
        }
        settle(*packet);
        ready.push_back(std::move(packet));
        return ready;
    }

    // What still waits, at the end of the stream.
    std::vector<PacketHandle> finish()
    {
        std::vector<PacketHandle> ready;
        flushInto(ready);
        return ready;
    }

private:
    static constexpr std::size_t maxWaiting = 64;

    std::int64_t stepOf(const AVPacket& packet) const
    {
        return std::max<std::int64_t>(packet.duration > 0 ? packet.duration : frame_, 1);
    }

    void flushInto(std::vector<PacketHandle>& ready)
    {
        if (!waiting_.empty() && waiting_.front()->dts == AV_NOPTS_VALUE) {
            // No time given at all: frames a frame apart in decoding order,
            // starting early enough that none is decoded after it is shown.
            // A packet shown as the n-th of these, sent as the i-th, needs
            // the start i - n frames earlier.
            std::vector<std::int64_t> shown;
            for (const auto& waiting : waiting_) {
                shown.push_back(waiting->pts);
            }
            std::sort(shown.begin(), shown.end());
            std::int64_t reordered = 0;
            for (std::size_t i = 0; i < waiting_.size(); ++i) {
                const auto rank = std::lower_bound(shown.begin(), shown.end(), waiting_[i]->pts) - shown.begin();
                reordered = std::max<std::int64_t>(reordered, std::int64_t(i) - rank);
            }
            std::int64_t time = shown.front() - reordered * stepOf(*waiting_.front());
            for (auto& waiting : waiting_) {
                waiting->dts = time;
                time += stepOf(*waiting);
            }
        }
        for (auto& waiting : waiting_) {
            settle(*waiting);
            ready.push_back(std::move(waiting));
        }
        waiting_.clear();
    }

    void settle(AVPacket& packet)
    {
        if (last_ && packet.dts <= *last_) {
            packet.dts = *last_ + 1;
        }
        if (packet.pts != AV_NOPTS_VALUE && packet.pts < packet.dts) {
            packet.pts = packet.dts;
        }
        last_ = packet.dts;
    }

    std::int64_t frame_;
    std::optional<std::int64_t> last_;
    std::vector<PacketHandle> waiting_;
};

// The output file through the named muxer and the "file" protocol only (the
// front-loading of the index reopens the file by its name).
class CopyOutput {
public:
    ~CopyOutput()
    {
        if (context_ != nullptr) {
            avio_closep(&context_->pb);
            avformat_free_context(context_);
        }
    }

    bool open(const std::filesystem::path& file, const char* muxer)
    {
        const std::string url = "file:" + file.string();
        if (avformat_alloc_output_context2(&context_, nullptr, muxer, url.c_str()) < 0) {
            return false;
        }
        context_->protocol_whitelist = av_strdup("file");
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const bool opened = context_->protocol_whitelist != nullptr &&
                            avio_open2(&context_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options) >= 0;
        av_dict_free(&options);
        return opened;
    }

    // A stream taking the input stream's packets as they are, with its
    // display matrix and language.
    bool addCopyOf(const AVStream& input)
    {
        AVStream* stream = avformat_new_stream(context_, nullptr);
        if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, input.codecpar) < 0) {
            return false;
        }
        // The container picks its own tag; HEVC is tagged hvc1, the one every player of MP4 takes.
        stream->codecpar->codec_tag = input.codecpar->codec_id == AV_CODEC_ID_HEVC ? MKTAG('h', 'v', 'c', '1') : 0;
        stream->time_base = input.time_base;
        for (int i = 0; i < input.nb_side_data; ++i) {
            const AVPacketSideData& data = input.side_data[i];
            std::uint8_t* copy = av_stream_new_side_data(stream, data.type, data.size);
            if (copy == nullptr) {
                return false;
            }
            std::memcpy(copy, data.data, data.size);
        }
        if (const AVDictionaryEntry* language = av_dict_get(input.metadata, "language", nullptr, 0)) {
            av_dict_set(&stream->metadata, "language", language->value, 0);
        }
        inputIndices_.push_back(input.index);
        inputTimeBases_.push_back(input.time_base);
        const AVRational rate = input.avg_frame_rate.num > 0 ? input.avg_frame_rate : input.r_frame_rate;
        timelines_.emplace_back(rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), input.time_base) : 0);
        return true;
    }

    bool start()
    {
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "+faststart", 0);
        const bool started = avformat_write_header(context_, &options) >= 0;
        av_dict_free(&options);
        return started;
    }

    // The output stream of an input stream's packets; -1 for a stream not copied.
    int outputIndex(int inputIndex) const
    {
        for (std::size_t i = 0; i < inputIndices_.size(); ++i) {
            if (inputIndices_[i] == inputIndex) {
                return int(i);
            }
        }
        return -1;
    }

    // The packet (its reference taken) shifted by `offset`, in AV_TIME_BASE
    // units, its decoding time settled, then moved from its input time base
    // to its output stream's; it may wait for a later packet of its stream.
    bool write(AVPacket& packet, int outputIndex, std::int64_t offset)
    {
        const AVRational from = inputTimeBases_[std::size_t(outputIndex)];
        const std::int64_t shift = av_rescale_q(offset, AV_TIME_BASE_Q, from);
        if (packet.pts != AV_NOPTS_VALUE) {
            packet.pts -= shift;
        }
        if (packet.dts != AV_NOPTS_VALUE) {
            packet.dts -= shift;
        }
        PacketHandle owned(av_packet_alloc());
        if (!owned) {
            return false;
        }
        av_packet_move_ref(owned.get(), &packet);
        return writeReady(timelines_[std::size_t(outputIndex)].take(std::move(owned)), outputIndex);
    }

    bool finish()
    {
        for (std::size_t i = 0; i < timelines_.size(); ++i) {
            if (!writeReady(timelines_[i].finish(), int(i))) {
                return false;
            }
        }
        const bool written = av_write_trailer(context_) >= 0;
        return avio_closep(&context_->pb) >= 0 && written;
    }

private:
    bool writeReady(std::vector<PacketHandle> packets, int outputIndex)
    {
        const AVRational from = inputTimeBases_[std::size_t(outputIndex)];
        for (PacketHandle& packet : packets) {
            av_packet_rescale_ts(packet.get(), from, context_->streams[outputIndex]->time_base);
            packet->stream_index = outputIndex;
            packet->pos = -1;
            if (av_interleaved_write_frame(context_, packet.get()) < 0) {
                return false;
            }
        }
        return true;
    }

    AVFormatContext* context_ = nullptr;
    std::vector<int> inputIndices_;
    std::vector<AVRational> inputTimeBases_;
    std::vector<DecodeTimeline> timelines_;
};

// The streams a container takes from the input; empty when it has none of them.
std::vector<AVStream*> streamsToCopy(const MediaInput& input, CopyContainer container)
{
    std::vector<AVStream*> streams;
    if (container == CopyContainer::mpeg4) {
        if (AVStream* video = input.firstVideoStream()) {
            streams.push_back(video);
        }
    }
    if (AVStream* audio = input.bestAudioStream()) {
        streams.push_back(audio);
    }
    return streams;
}

// Whether the headers left out what choosing and copying streams needs (an
// MPEG stream's picture size, an ADTS track's sample rate and channels).
bool lacksParameters(const AVFormatContext& context)
{
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVCodecParameters& coded = *context.streams[i]->codecpar;
        if ((coded.codec_type == AVMEDIA_TYPE_VIDEO && (coded.width == 0 || coded.height == 0)) ||
            (coded.codec_type == AVMEDIA_TYPE_AUDIO && (coded.sample_rate == 0 || coded.ch_layout.nb_channels == 0))) {
            return true;
        }
    }
    return false;
}

// The input with its streams' parameters known: MPEG program and transport
// streams tell some only to a decoder (held to the pixel budget), and an
// audio track without them is not even chosen.
std::unique_ptr<MediaInput> openWithParameters(const std::filesystem::path& file,
                                               std::chrono::steady_clock::duration timeLimit)
{
    auto input = MediaInput::open(file, timeLimit);
    if (input && (input->mayHideStreams() || lacksParameters(*input->context())) &&
        !input->readStreamInfo(ImageCodec::defaultPixelBudget)) {
        return nullptr;
    }
    return input;
}

}  // namespace

std::optional<MovieStreams> movieStreams(const std::filesystem::path& file)
{
    const auto input = openWithParameters(file, MediaInput::defaultTimeLimit);
    if (!input) {
        return std::nullopt;
    }
    MovieStreams streams;
    if (const AVStream* video = input->firstVideoStream()) {
        streams.video = videoKind(video->codecpar->codec_id);
    }
    if (const AVStream* audio = input->bestAudioStream()) {
        streams.audio =
            audio->codecpar->codec_id == AV_CODEC_ID_AAC ? MovieStreams::Audio::aac : MovieStreams::Audio::other;
    }
    return streams;
}

std::expected<void, StreamCopyFailure> copyStreams(const std::filesystem::path& source,
                                                   const std::filesystem::path& output, CopyContainer container,
                                                   std::stop_token stopToken)
{
    const auto failed = std::unexpected(StreamCopyFailure::failed);
    const auto input = openWithParameters(source, wholeMovieTimeLimit);
    if (!input) {
        return failed;
    }
    const std::vector<AVStream*> streams = streamsToCopy(*input, container);
    if (streams.empty()) {
        return failed;
    }
    CopyOutput copy;
    if (!copy.open(output, container == CopyContainer::mpeg4 ? "mp4" : "ipod")) {
        return failed;
    }
    for (const AVStream* stream : streams) {
        if (!copy.addCopyOf(*stream)) {
            return failed;
        }
    }
    if (!copy.start()) {
        return failed;
    }
    // The file's timeline begins at zero, as a player shows it.
    const std::int64_t startTime = input->context()->start_time == AV_NOPTS_VALUE ? 0 : input->context()->start_time;
    const PacketHandle packet(av_packet_alloc());
    if (!packet) {
        return failed;
    }
    while (true) {
        if (stopToken.stop_requested()) {
            return std::unexpected(StreamCopyFailure::cancelled);
        }
        const int read = av_read_frame(input->context(), packet.get());
        if (read == AVERROR_EOF) {
            break;
        }
        if (read < 0) {
            return failed;
        }
        const int outputIndex = copy.outputIndex(packet->stream_index);
        const bool written = outputIndex < 0 || copy.write(*packet, outputIndex, startTime);
        av_packet_unref(packet.get());
        if (!written) {
            return failed;
        }
    }
    if (!copy.finish()) {
        return failed;
    }
    return {};
}

}  // namespace Platform::Media
