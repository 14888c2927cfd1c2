// RawDeflate: zlib with windowBits -15, which reads and writes DEFLATE without a header or checksum.
#include "VornaCore/nettrail/RawDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace vorna::RawDeflate {
namespace {

// zlib counts in unsigned int: longer inputs and outputs go in pieces of at most this much.
constexpr std::size_t piece = UINT_MAX;

Bytef* writable(std::string& buffer, std::size_t at) { return reinterpret_cast<Bytef*>(buffer.data() + at); }

}  // namespace

std::string compress(std::string_view bytes, int level) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib cannot start a DEFLATE stream");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    std::size_t inputLeft = bytes.size();
    std::size_t produced = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (produced == out.size()) out.resize(out.size() * 2);
        const auto input = static_cast<uInt>(std::min(inputLeft, piece));
        stream.avail_in = input;
        const auto room = static_cast<uInt>(std::min(out.size() - produced, piece));
        stream.next_out = writable(out, produced);
        stream.avail_out = room;
        status = deflate(&stream, inputLeft == input ? Z_FINISH : Z_NO_FLUSH);
        inputLeft -= input - stream.avail_in;
        produced += room - stream.avail_out;
        if (status == Z_STREAM_ERROR) {
            deflateEnd(&stream);
            throw std::runtime_error("zlib failed while compressing");
        }
    }
    deflateEnd(&stream);
    out.resize(produced);
    return out;
}

std::optional<std::string> inflate(std::string_view packed, std::size_t limit) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    std::size_t inputLeft = packed.size();
    // One byte beyond the limit tells a stream that is exactly `limit` long from one that goes on.
    const std::size_t ceiling = limit == SIZE_MAX ? limit : limit + 1;
    std::string out(std::min(ceiling, std::max<std::size_t>(packed.size() * 4, 1 << 16)), '\0');
    std::size_t produced = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (produced == out.size()) {
            if (out.size() == ceiling) break;
            out.resize(out.size() > ceiling / 2 ? ceiling : out.size() * 2);
        }
        const auto input = static_cast<uInt>(std::min(inputLeft, piece));
        stream.avail_in = input;
        const auto room = static_cast<uInt>(std::min(out.size() - produced, piece));
        stream.next_out = writable(out, produced);
        stream.avail_out = room;
        status = ::inflate(&stream, Z_NO_FLUSH);
        inputLeft -= input - stream.avail_in;
        produced += room - stream.avail_out;
        // Z_BUF_ERROR with output room left means the input ran out before the stream ended.
        if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && produced == out.size())) break;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || produced > limit) return std::nullopt;
    out.resize(produced);
    return out;
}

}  // namespace vorna::RawDeflate
