#pragma once

#include <cstddef>
#include <string>

#include <zlib.h>

namespace TestSupport {

// The size of zlib's best level on `data` at the given memory level (block
// size); 0 when zlib fails.
inline std::size_t zlibSize(const std::string& data, int memoryLevel)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15, memoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        return 0;
    }
    std::string out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const std::size_t size = out.size() - stream.avail_out;
    deflateEnd(&stream);
    return status == Z_STREAM_END ? size : 0;
}

}  // namespace TestSupport
