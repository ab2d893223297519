#pragma once

// C++17 and libqpdf: only for the engine's libqpdf side.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace Platform {

// Keeps what is written to it, or only counts it, up to a limit; past it, it
// throws, which makes libqpdf give up decoding the stream.
class QpdfCappedBuffer : public Pipeline {
public:
    enum class Keeps { bytes, count };

    explicit QpdfCappedBuffer(std::size_t maxBytes, Keeps keeps = Keeps::bytes)
        : Pipeline("capped buffer", nullptr), maxBytes_(maxBytes), keeps_(keeps)
    {
    }

    void write(unsigned char const* data, size_t length) override
    {
        if (length > maxBytes_ - count_) {
            overflowed = true;
            throw std::length_error("stream data above its limit");
        }
        count_ += length;
        if (keeps_ == Keeps::bytes) {
            bytes.append(reinterpret_cast<const char*>(data), length);
        }
    }

    void finish() override {}

    std::size_t count() const { return count_; }

    std::string bytes;
    bool overflowed = false;

private:
    std::size_t maxBytes_;
    Keeps keeps_;
    std::size_t count_ = 0;
};

// Whether the streams inflate to at most maxBytes together, measured without
// keeping them: libqpdf reads a content stream whole before parsing it.
// Throws where a stream's data cannot be read.
inline bool inflatesWithin(const std::vector<QPDFObjectHandle>& streams, std::size_t maxBytes)
{
    QpdfCappedBuffer counter(maxBytes, QpdfCappedBuffer::Keeps::count);
    for (QPDFObjectHandle stream : streams) {
        try {
            if (!stream.isStream() || !stream.pipeStreamData(&counter, 0, qpdf_dl_specialized, true, false)) {
                return false;
            }
        } catch (const std::length_error&) {
            return false;
        }
    }
    return true;
}

}  // namespace Platform
