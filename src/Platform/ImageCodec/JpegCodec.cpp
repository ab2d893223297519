#include "Platform/ImageCodec/FormatCodec.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "Platform/FreeProcessors.h"

// libjpeg reports fatal errors by longjmp. Each function that calls setjmp
// holds no object with a destructor, and the jump only ever crosses library
// frames and our plain callbacks; the buffers live in the caller.

namespace Platform::ImageCodec {

namespace {

// A damaged progressive file can carry endless scans; real ones have a few dozen.
constexpr int maximumJpegScans = 1000;

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}
void jpegIgnoreMessage(j_common_ptr, int) {}
void jpegIgnoreOutput(j_common_ptr) {}

void jpegLimitScans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > maximumJpegScans) {
        jpegFail(cinfo);
    }
}

bool isJPEG(std::string_view bytes)
{
    return bytes.starts_with("\xff\xd8\xff");
}

// Walks the marker segments up to the first frame header, reading the
// orientation from the first Exif block on the way. Damaged files are read
// as libjpeg reads them, so the header and every decode agree on the size:
// stray bytes between segments and FF 00 are passed over, and an
// application or comment segment too short to hold its own length ends
// right after it.
std::optional<StoredHeader> scanJpegHeader(std::string_view bytes)
{
    const Byte* p = bytesOf(bytes);
    const std::size_t size = bytes.size();
    StoredHeader header;
    bool sawExif = false;
    std::size_t position = 2;
    while (position + 4 <= size) {
        if (p[position] != 0xff) {
            ++position;  // stray bytes between segments: look for the next marker
            continue;
        }
        const Byte marker = p[position + 1];
        if (marker == 0xff) {
            ++position;  // fill byte
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7)) {
            position += 2;  // no marker (FF 00), or one without a segment
            continue;
        }
        if (marker == 0xd9 || marker == 0xda) {
            return std::nullopt;  // end of image or scan data before any frame header
        }
        const std::size_t length = readBE16(p + position + 2);
        const bool skipped = (marker >= 0xe0 && marker <= 0xef) || marker == 0xfe;
        if (length < 2 && skipped) {
            position += 4;
            continue;
        }
        if (length < 2) {
            return std::nullopt;
        }
        const std::size_t payload = position + 4;
        const std::size_t payloadSize = std::min(length - 2, size - payload);
        if (marker == 0xe1 && !sawExif) {
            const int orientation = exifOrientation(p + payload, payloadSize);
            if (orientation != 0) {
                header.orientation = orientation;
                sawExif = true;
            }
        }
        const bool frameHeader = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frameHeader) {
            if (payload + 5 > size) {
                return std::nullopt;
            }
            header.height = readBE16(p + payload + 1);
            header.width = readBE16(p + payload + 3);
            if (header.width == 0 || header.height == 0) {
                return std::nullopt;
            }
            return header;
        }
        position += 2 + length;
    }
    return std::nullopt;
}

bool jpegPrepare(jpeg_decompress_struct* cinfo, JpegErrors* errors, const Byte* data, std::size_t size)
{
    if (setjmp(errors->jump)) {
        return false;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB: cinfo->out_color_space = JCS_EXT_RGBA; break;
    case JCS_CMYK:
    case JCS_YCCK: cinfo->out_color_space = JCS_CMYK; break;
    default: return false;
    }
    jpeg_calc_output_dimensions(cinfo);
    return cinfo->output_components == 4;
}

void jpegReadRows(jpeg_decompress_struct* cinfo, Byte* pixels)
{
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = pixels + std::size_t(cinfo->output_scanline) * cinfo->output_width * 4;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
            jpegFail(reinterpret_cast<j_common_ptr>(cinfo));
        }
    }
}

bool jpegReadPixels(jpeg_decompress_struct* cinfo, JpegErrors* errors, Byte* pixels)
{
    if (setjmp(errors->jump)) {
        return false;
    }
    jpeg_start_decompress(cinfo);
    jpegReadRows(cinfo, pixels);
    return true;
}

// libjpeg's own scaling: the strongest of 1/8, 1/4 and 1/2 that still gives
// at least the preview's size (none when even 1/2 would not), so what comes
// out only ever has to shrink further.
bool jpegScaleDown(jpeg_decompress_struct* cinfo, JpegErrors* errors, PixelSize size)
{
    if (setjmp(errors->jump)) {
        return false;
    }
    const JDIMENSION width = cinfo->output_width;
    const JDIMENSION height = cinfo->output_height;
    for (unsigned denominator : {8u, 4u, 2u}) {
        if (width / denominator >= JDIMENSION(size.width) && height / denominator >= JDIMENSION(size.height)) {
            cinfo->scale_num = 1;
            cinfo->scale_denom = denominator;
            jpeg_calc_output_dimensions(cinfo);
            break;
        }
    }
    return true;
}

// libjpeg's own scaling: the smallest of 1/8, 2/8, … 8/8 whose output still
// covers width × height, so what comes out only ever has to shrink further.
bool jpegScaleToCover(jpeg_decompress_struct* cinfo, JpegErrors* errors, int width, int height)
{
    if (setjmp(errors->jump)) {
        return false;
    }
    for (unsigned eighths = 1; eighths <= 8; ++eighths) {
        cinfo->scale_num = eighths;
        cinfo->scale_denom = 8;
        jpeg_calc_output_dimensions(cinfo);
        if (cinfo->output_width >= JDIMENSION(width) && cinfo->output_height >= JDIMENSION(height)) {
            break;
        }
    }
    return true;
}

// Ink to light. Adobe's writers store CMYK inverted (and say so in APP14).
void cmykToRGBA(Byte* pixels, std::size_t count, bool inverted)
{
    for (std::size_t i = 0; i < count; ++i) {
        Byte* p = pixels + i * 4;
        const unsigned c = inverted ? p[0] : 255u - p[0];
        const unsigned m = inverted ? p[1] : 255u - p[1];
        const unsigned y = inverted ? p[2] : 255u - p[2];
        const unsigned k = inverted ? p[3] : 255u - p[3];
        p[0] = Byte((c * k + 127) / 255);
        p[1] = Byte((m * k + 127) / 255);
        p[2] = Byte((y * k + 127) / 255);
        p[3] = 255;
    }
}

void cmykToRGBA(std::vector<Byte>& pixels, bool inverted)
{
    cmykToRGBA(pixels.data(), pixels.size() / 4, inverted);
}

// A decompressor that reports its errors by jumping back to `errors`, gives
// what it can of damaged data, and stops a file of endless scans.
struct JpegDecompression {
    JpegDecompression()
    {
        cinfo.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = jpegFail;
        errors.manager.emit_message = jpegIgnoreMessage;
        errors.manager.output_message = jpegIgnoreOutput;
        progress.progress_monitor = jpegLimitScans;
    }
    ~JpegDecompression() { jpeg_destroy_decompress(&cinfo); }
    JpegDecompression(const JpegDecompression&) = delete;
    JpegDecompression& operator=(const JpegDecompression&) = delete;

    bool prepare(std::string_view bytes)
    {
        if (!jpegPrepare(&cinfo, &errors, bytesOf(bytes), bytes.size())) {
            return false;
        }
        cinfo.progress = &progress;
        return true;
    }

    JpegErrors errors{};
    jpeg_decompress_struct cinfo{};
    jpeg_progress_mgr progress{};
};

void jpegShrinkRows(jpeg_decompress_struct* cinfo, ShrinkingSink* sink, std::vector<Byte>* row)
{
    JSAMPROW samples = row->data();
    while (cinfo->output_scanline < cinfo->output_height) {
        const int y = int(cinfo->output_scanline);
        if (jpeg_read_scanlines(cinfo, &samples, 1) != 1) {
            jpegFail(reinterpret_cast<j_common_ptr>(cinfo));
        }
        if (cinfo->out_color_space == JCS_CMYK) {
            cmykToRGBA(*row, cinfo->saw_Adobe_marker);
        }
        sink->addRow(y, samples, 0, 1, int(cinfo->output_width));
    }
}

bool jpegShrinkPixels(jpeg_decompress_struct* cinfo, JpegErrors* errors, ShrinkingSink* sink, std::vector<Byte>* row)
{
    if (setjmp(errors->jump)) {
        return false;
    }
    jpeg_start_decompress(cinfo);
    jpegShrinkRows(cinfo, sink, row);
    return true;
}

// The pixels as stored at the output size the decompressor is set to, with
// the Exif orientation for the dispatch to apply.
std::optional<StoredImage> readJPEG(JpegDecompression& decompression, std::string_view bytes, std::int64_t budget)
{
    jpeg_decompress_struct& cinfo = decompression.cinfo;
    JpegErrors& errors = decompression.errors;
    if (!fitsBudget(cinfo.output_width, cinfo.output_height, budget)) {
        return std::nullopt;
    }
    Image image = transparentImage(int(cinfo.output_width), int(cinfo.output_height));
    if (!jpegReadPixels(&cinfo, &errors, image.rgba.data())) {
        return std::nullopt;
    }
    if (cinfo.out_color_space == JCS_CMYK) {
        cmykToRGBA(image.rgba, cinfo.saw_Adobe_marker);
    }
    const auto header = scanJpegHeader(bytes);
    return StoredImage{std::move(image), header ? header->orientation : 1};
}

std::optional<StoredImage> decodeJPEG(std::string_view bytes, std::int64_t budget)
{
    JpegDecompression decompression;
    if (!decompression.prepare(bytes)) {
        return std::nullopt;
    }
    return readJPEG(decompression, bytes, budget);
}

}  // namespace

const FormatCodec jpegCodec{Format::jpeg, isJPEG, scanJpegHeader, decodeJPEG, decodeShrunkJPEG};

// Scaled down by libjpeg, then a row at a time into the preview, so the whole
// image is never held.
std::optional<StoredImage> decodeShrunkJPEG(std::string_view bytes, int side, std::int64_t budget)
{
    JpegDecompression decompression;
    jpeg_decompress_struct& cinfo = decompression.cinfo;
    if (!decompression.prepare(bytes) || !fitsBudget(cinfo.output_width, cinfo.output_height, defaultPixelBudget)) {
        return std::nullopt;
    }
    const PixelSize size = previewSize(int(cinfo.output_width), int(cinfo.output_height), side, budget);
    if (!jpegScaleDown(&cinfo, &decompression.errors, size) || !fitsBudget(cinfo.output_width, 1, budget) ||
        std::int64_t(cinfo.output_width) * 4 + ShrinkingSink::bytesFor(size) > previewByteBudget) {
        return std::nullopt;
    }
    ShrinkingSink sink(int(cinfo.output_width), int(cinfo.output_height), size);
    std::vector<Byte> row(std::size_t(cinfo.output_width) * 4);
    if (!jpegShrinkPixels(&cinfo, &decompression.errors, &sink, &row)) {
        return std::nullopt;
    }
    const auto header = scanJpegHeader(bytes);
    return StoredImage{sink.image(), header ? header->orientation : 1};
}

// Scaled down by libjpeg while it decodes, so the full size is never held.
std::optional<StoredImage> decodeScaledJPEG(std::string_view bytes, int width, int height, std::int64_t budget)
{
    JpegDecompression decompression;
    jpeg_decompress_struct& cinfo = decompression.cinfo;
    if (!decompression.prepare(bytes) || !fitsBudget(cinfo.image_width, cinfo.image_height, budget) ||
        !jpegScaleToCover(&cinfo, &decompression.errors, width, height)) {
        return std::nullopt;
    }
    return readJPEG(decompression, bytes, budget);
}

namespace {

// Where an encoder takes its rows from: row y's RGBA pixels, or nothing
// when there will be no such row (its decoder failed).
struct JpegRowSource {
    const Byte* (*row)(void* context, int y);
    void* context;
};

const Byte* rowOfImage(void* image, int y)
{
    const Image& pixels = *static_cast<const Image*>(image);
    return &pixels.rgba[std::size_t(y) * std::size_t(pixels.width) * 4];
}

// Which scans of the progressive script an encoder writes. Each scan's bytes
// (its optimised Huffman table, its header, its data) depend only on the
// picture's coefficients and the scan's own band and bits, never on the
// scans before it, so two encoders of one picture can share the script and
// their scans be joined into the one file a single encoder writes:
//   allButLast: every scan but the last (the file ends after the one before);
//   lastOnly:   the first (DC) scan, a stand-in that codes the last scan's
//               band down to the bit the last scan refines, then the last scan.
// The stand-in is there only because libjpeg accepts a refinement scan only
// after scans that bring its band to the bit it refines; its bytes are dropped.
enum class JpegScans { all, allButLast, lastOnly };

// The script's last scan as lastOnly needs it: one component's AC band
// refined by one bit. Anything else is written by a single encoder.
bool lastScanIsARefinement(const jpeg_compress_struct& cinfo)
{
    if (cinfo.num_scans < 3) {
        return false;
    }
    const jpeg_scan_info& last = cinfo.scan_info[cinfo.num_scans - 1];
    return last.comps_in_scan == 1 && last.Ss > 0 && last.Ah > 0 && last.Al == last.Ah - 1 &&
           cinfo.scan_info[0].Ss == 0 && cinfo.scan_info[0].Ah == 0 &&
           cinfo.scan_info[0].comps_in_scan == cinfo.num_components;
}

// The part of the progressive script `scans` asks for, in `chosen` (which
// must outlive the compression); false when the script has no such part.
bool chooseScans(jpeg_compress_struct* cinfo, JpegScans scans, std::array<jpeg_scan_info, 3>* lastOnly)
{
    if (scans == JpegScans::all) {
        return true;
    }
    if (!lastScanIsARefinement(*cinfo)) {
        return false;
    }
    if (scans == JpegScans::allButLast) {
        cinfo->num_scans -= 1;
        return true;
    }
    const jpeg_scan_info& last = cinfo->scan_info[cinfo->num_scans - 1];
    jpeg_scan_info standIn = last;
    standIn.Ah = 0;
    standIn.Al = last.Ah;
    *lastOnly = {cinfo->scan_info[0], standIn, last};
    cinfo->scan_info = lastOnly->data();
    cinfo->num_scans = int(lastOnly->size());
    return true;
}

// libjpeg's progress monitor, which it calls for every row it takes and
// every row of each pass over the coefficients it makes at the end: a stop
// request ends the encode there, as an error would.
struct JpegStopCheck {
    jpeg_progress_mgr manager{};
    const std::stop_token* stopToken = nullptr;
};

void jpegCheckStop(j_common_ptr cinfo)
{
    if (reinterpret_cast<JpegStopCheck*>(cinfo->progress)->stopToken->stop_requested()) {
        jpegFail(cinfo);
    }
}

// Where the encoder writes: a string of ours that grows as the encoder fills
// it. libjpeg's own memory destination tells its caller where the bytes are
// only when the compression finishes; one ended early (a stop, an error)
// leaves the caller the first buffer, which the library freed when it grew.
struct JpegStringDestination {
    jpeg_destination_mgr manager{};
    std::string bytes;
};

JpegStringDestination* stringDestinationOf(j_compress_ptr cinfo)
{
    return reinterpret_cast<JpegStringDestination*>(cinfo->dest);
}

// Gives the encoder room from `used` bytes on, the string grown to `size`.
void jpegStringRoom(j_compress_ptr cinfo, std::size_t used, std::size_t size)
{
    JpegStringDestination* destination = stringDestinationOf(cinfo);
    bool grown = true;
    try {
        destination->bytes.resize(size);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) {
        // Ends the encode as libjpeg's own errors do (outside the handler:
        // the jump leaves no exception behind).
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        jpegFail(reinterpret_cast<j_common_ptr>(cinfo));
    }
    destination->manager.next_output_byte = reinterpret_cast<JOCTET*>(destination->bytes.data()) + used;
    destination->manager.free_in_buffer = size - used;
}

void jpegStringStart(j_compress_ptr cinfo)
{
    jpegStringRoom(cinfo, 0, 64 * 1024);
}

// Called when the room is full: every byte so far is kept and the room doubles.
boolean jpegStringFull(j_compress_ptr cinfo)
{
    const std::size_t used = stringDestinationOf(cinfo)->bytes.size();
    jpegStringRoom(cinfo, used, used * 2);
    return TRUE;
}

void jpegStringEnd(j_compress_ptr cinfo)
{
    JpegStringDestination* destination = stringDestinationOf(cinfo);
    destination->bytes.resize(destination->bytes.size() - destination->manager.free_in_buffer);
}

bool jpegCompress(jpeg_compress_struct* cinfo, JpegErrors* errors, int width, int height, JpegRowSource rows,
                  int quality, JpegScans scans, std::array<jpeg_scan_info, 3>* lastOnly, JpegStopCheck* stopCheck,
                  JpegStringDestination* destination)
{
    if (setjmp(errors->jump)) {
        return false;
    }
    if (stopCheck->stopToken->stop_requested()) {
        return false;
    }
    jpeg_create_compress(cinfo);
    cinfo->progress = &stopCheck->manager;
    destination->manager.init_destination = jpegStringStart;
    destination->manager.empty_output_buffer = jpegStringFull;
    destination->manager.term_destination = jpegStringEnd;
    cinfo->dest = &destination->manager;
    cinfo->image_width = JDIMENSION(width);
    cinfo->image_height = JDIMENSION(height);
    // The fourth byte of each pixel (alpha) is skipped.
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    cinfo->optimize_coding = TRUE;
    // 4:2:0: luma at full resolution, both chroma planes at half in each direction.
    cinfo->comp_info[0].h_samp_factor = 2;
    cinfo->comp_info[0].v_samp_factor = 2;
    for (int component = 1; component < 3; ++component) {
        cinfo->comp_info[component].h_samp_factor = 1;
        cinfo->comp_info[component].v_samp_factor = 1;
    }
    jpeg_simple_progression(cinfo);
    if (!chooseScans(cinfo, scans, lastOnly)) {
        return false;
    }
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        auto* row = const_cast<Byte*>(rows.row(rows.context, int(cinfo->next_scanline)));
        if (row == nullptr) {
            return false;
        }
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

bool jpegReadColorProfile(jpeg_decompress_struct* cinfo, JpegErrors* errors, const Byte* data, std::size_t size,
                          JOCTET** profile, unsigned int* length)
{
    if (setjmp(errors->jump)) {
        return false;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(cinfo, TRUE);
    return jpeg_read_icc_profile(cinfo, profile, length) != 0;
}

// Progressive, optimised, 4:2:0, as encodeJPEG() writes it (or the scans of
// it that `scans` names), from rows that `rows` hands out top to bottom.
std::optional<std::string> encodeJPEGRows(int width, int height, JpegRowSource rows, int quality,
                                          const std::stop_token& stopToken, JpegScans scans = JpegScans::all)
{
    JpegStopCheck stopCheck;
    stopCheck.manager.progress_monitor = jpegCheckStop;
    stopCheck.stopToken = &stopToken;
    JpegErrors errors{};
    jpeg_compress_struct cinfo{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.emit_message = jpegIgnoreMessage;
    errors.manager.output_message = jpegIgnoreOutput;
    JpegStringDestination destination;
    std::array<jpeg_scan_info, 3> lastOnly{};
    const bool written = jpegCompress(&cinfo, &errors, width, height, rows, std::clamp(quality, 1, 100), scans,
                                      &lastOnly, &stopCheck, &destination);
    jpeg_destroy_compress(&cinfo);
    if (!written || destination.bytes.empty()) {
        return std::nullopt;
    }
    return std::move(destination.bytes);
}

// A few rows of an image, decoded on one thread into one or two encoders on
// others: the decoder fills row y in slot y % slots once every encoder is
// done with the row that slot held, and each encoder takes each row once it
// is filled. The whole image is never held, and the rows stay in the
// processor's cache. A side that has to wait is woken only once a batch of
// rows is ready for it (or the other side is gone), not for every row:
// waking a thread per row costs more than the row itself and keeps the
// threads taking turns on one processor instead of running side by side.
class RowRing {
public:
    static constexpr int slots = 32;
    static constexpr int batch = slots / 2;
    static constexpr int maximumReaders = 2;

    RowRing(int width, int height, int readers)
        : rowBytes_(std::size_t(width) * 4),
          height_(height),
          readers_(std::clamp(readers, 1, maximumReaders)),
          rows_(rowBytes_ * slots)
    {
    }

    int readers() const { return readers_; }
    Byte* slot(int y) { return rows_.data() + std::size_t(y % slots) * rowBytes_; }

    // Decoder: waits until row y's slot is free; false when an encoder has
    // stopped taking rows. Once it has to wait, it waits for a batch of free
    // slots.
    bool waitForRoom(int y)
    {
        std::unique_lock lock(mutex_);
        if (y >= slowestTaken() + slots && !encoderGone_) {
            roomWanted_ = y - slots + batch;  // every encoder beyond this frees a batch
            changed_.wait(lock, [&] { return slowestTaken() > roomWanted_ || encoderGone_; });
            roomWanted_ = noWaiter;
        }
        return !encoderGone_;
    }

    // Decoder: rows up to `rows` are filled.
    void publish(int rows)
    {
        std::unique_lock lock(mutex_);
        filled_ = rows;
        const bool batchReady = filled_ > *std::min_element(rowsWanted_.begin(), rowsWanted_.end());
        lock.unlock();
        if (batchReady) {
            changed_.notify_all();
        }
    }
    // Decoder: there will be no more rows.
    void abandon()
    {
        update([&] { decoderGone_ = true; });
    }
    // An encoder: it takes no more rows (it is done, or failed). One that
    // leaves before the last row fails the whole, so the decoder stops.
    void leave()
    {
        update([&] { encoderGone_ = true; });
    }

    // Encoder `reader`: every row above y is taken; waits until row y is
    // filled. Nothing when it never will be. Once it has to wait, it waits
    // for a batch of rows (or the last ones).
    const Byte* take(int reader, int y)
    {
        std::unique_lock lock(mutex_);
        taken_[reader] = y;
        if (slowestTaken() > roomWanted_) {
            changed_.notify_all();
        }
        if (y >= filled_ && !decoderGone_) {
            rowsWanted_[reader] = std::min(y + batch, height_) - 1;  // filled_ beyond this is a batch
            changed_.wait(lock, [&] { return filled_ > rowsWanted_[reader] || decoderGone_; });
            rowsWanted_[reader] = noWaiter;
        }
        return y < filled_ && y < height_ ? slot(y) : nullptr;
    }

private:
    static constexpr int noWaiter = std::numeric_limits<int>::max();

    int slowestTaken() const { return *std::min_element(taken_.begin(), taken_.begin() + readers_); }

    template <typename Change>
    void update(Change change)
    {
        {
            const std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    std::size_t rowBytes_;
    int height_;
    int readers_;
    std::vector<Byte> rows_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int filled_ = 0;
    std::array<int, maximumReaders> taken_{};
    int roomWanted_ = noWaiter;  // the decoder waits for every encoder's taken_ above it
    std::array<int, maximumReaders> rowsWanted_{noWaiter, noWaiter};  // each encoder waits for filled_ above its own
    bool decoderGone_ = false;
    bool encoderGone_ = false;
};

// One encoder's view of the ring.
struct RingReader {
    RowRing* ring;
    int reader;
};

const Byte* rowFromRing(void* reader, int y)
{
    const auto* self = static_cast<RingReader*>(reader);
    return self->ring->take(self->reader, y);
}

// Decodes every row into the ring, turned into sRGB RGBA. False when the
// decode failed; *encoderLeft tells that the encoder stopped first.
bool jpegReadRowsIntoRing(jpeg_decompress_struct* cinfo, JpegErrors* errors, const SRGBConversion* sRGB, RowRing* ring,
                          bool* encoderLeft)
{
    if (setjmp(errors->jump)) {
        return false;
    }
    jpeg_start_decompress(cinfo);
    const int width = int(cinfo->output_width);
    while (cinfo->output_scanline < cinfo->output_height) {
        const int y = int(cinfo->output_scanline);
        if (!ring->waitForRoom(y)) {
            *encoderLeft = true;
            return true;
        }
        JSAMPROW row = ring->slot(y);
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
            jpegFail(reinterpret_cast<j_common_ptr>(cinfo));
        }
        if (cinfo->out_color_space == JCS_CMYK) {
            cmykToRGBA(row, std::size_t(width), cinfo->saw_Adobe_marker);
        }
        if (*sRGB) {
            sRGB->convertRow(row, width);
        }
        ring->publish(y + 1);
    }
    return true;
}

// Where a JPEG of our encoder ends its scans: the offsets just past each
// scan's entropy-coded data, the last being where its end-of-image marker
// stands, which ends the file. None for anything else.
std::optional<std::vector<std::size_t>> scanDataEnds(std::string_view jpeg)
{
    const Byte* p = bytesOf(jpeg);
    const std::size_t size = jpeg.size();
    std::vector<std::size_t> ends;
    std::size_t position = 2;
    if (!isJPEG(jpeg)) {
        return std::nullopt;
    }
    while (position + 4 <= size && p[position] == 0xff) {
        const Byte marker = p[position + 1];
        if (marker == 0xd9) {
            break;
        }
        const std::size_t length = readBE16(p + position + 2);
        if (length < 2 || position + 2 + length > size) {
            return std::nullopt;
        }
        position += 2 + length;
        if (marker == 0xda) {
            // The data runs to the next marker: an FF neither stuffed (FF 00) nor a restart.
            while (position + 1 < size &&
                   !(p[position] == 0xff && p[position + 1] != 0x00 && (p[position + 1] & 0xf8) != 0xd0)) {
                ++position;
            }
            ends.push_back(position);
        }
    }
    if (ends.size() < 2 || position + 2 != size || p[position] != 0xff || p[position + 1] != 0xd9 ||
        ends.back() != position) {
        return std::nullopt;
    }
    return ends;
}

// The file a single encoder writes, from the halves two encoders wrote (see
// JpegScans): the first's file up to its end-of-image marker, then the
// second's last scan (its Huffman table and header with it), then the marker.
std::optional<std::string> joinScans(std::string_view allButLast, std::string_view lastOnly)
{
    const auto firstEnds = scanDataEnds(allButLast);
    const auto lastEnds = scanDataEnds(lastOnly);
    if (!firstEnds || !lastEnds) {
        return std::nullopt;
    }
    const std::size_t lastScan = (*lastEnds)[lastEnds->size() - 2];
    std::string joined;
    joined.reserve(firstEnds->back() + (lastEnds->back() - lastScan) + 2);
    joined.append(allButLast.substr(0, firstEnds->back()));
    joined.append(lastOnly.substr(lastScan, lastEnds->back() - lastScan));
    joined.append("\xff\xd9");
    return joined;
}

// Two encoders pay where processors are free to run the second beside the
// first (the last scan, the picture's lowest bit of luma and the largest,
// takes about as long as all the others together). Where the load leaves none
// free the second only races the first and costs a third more processor time.
int jpegEncoderCount(const FreeProcessors::Reading& processors)
{
    return FreeProcessors::allowSecondLine(processors) ? 2 : 1;
}

// A JPEG stored upright, decoded on this thread into one encoder on another,
// or into two that each write part of the scans (see JpegScans): each holds
// the picture's coefficients (3 bytes a pixel), still less than the decoded
// picture would take whole.
std::expected<std::string, RecompressionFailure> recompressUprightJPEG(std::string_view bytes, int quality,
                                                                       std::int64_t budget, int encoders,
                                                                       const std::stop_token& stopToken)
{
    JpegDecompression decompression;
    jpeg_decompress_struct& cinfo = decompression.cinfo;
    if (!decompression.prepare(bytes) || !fitsBudget(cinfo.output_width, cinfo.output_height, budget)) {
        return std::unexpected(RecompressionFailure::decodeFailed);
    }
    const SRGBConversion sRGB(jpegColorProfile(bytes));
    const int width = int(cinfo.output_width);
    const int height = int(cinfo.output_height);
    std::optional<RowRing> ring;
    try {
        ring.emplace(width, height, encoders);
    } catch (const std::bad_alloc&) {
        return std::unexpected(RecompressionFailure::decodeFailed);
    }
    const std::array scansOf{encoders == 1 ? JpegScans::all : JpegScans::allButLast, JpegScans::lastOnly};
    std::array<RingReader, RowRing::maximumReaders> readers{RingReader{&*ring, 0}, RingReader{&*ring, 1}};
    std::array<std::optional<std::string>, RowRing::maximumReaders> encoded;
    std::vector<std::thread> threads;
    for (int i = 0; i < ring->readers(); ++i) {
        threads.emplace_back([&, i] {
            try {
                encoded[i] = encodeJPEGRows(width, height, JpegRowSource{rowFromRing, &readers[i]}, quality, stopToken,
                                            scansOf[i]);
            } catch (const std::exception&) {
                encoded[i].reset();
            }
            ring->leave();
        });
    }
    bool encoderLeft = false;
    const bool decoded = jpegReadRowsIntoRing(&cinfo, &decompression.errors, &sRGB, &*ring, &encoderLeft);
    ring->abandon();  // no more rows: an encoder still waiting for one fails
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (!decoded) {
        return std::unexpected(RecompressionFailure::decodeFailed);
    }
    if (encoderLeft || !std::all_of(encoded.begin(), encoded.begin() + ring->readers(),
                                    [](const auto& part) { return part.has_value(); })) {
        return std::unexpected(RecompressionFailure::encodeFailed);
    }
    if (ring->readers() == 1) {
        return std::move(*encoded[0]);
    }
    auto joined = joinScans(*encoded[0], *encoded[1]);
    if (!joined) {
        return std::unexpected(RecompressionFailure::encodeFailed);
    }
    return std::move(*joined);
}

}  // namespace

std::optional<std::string> encodeJPEG(const Image& image, int quality, const std::stop_token& stopToken,
                                      const FreeProcessors::Reading& processors)
{
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
        return std::nullopt;
    }
    const JpegRowSource rows{rowOfImage, const_cast<Image*>(&image)};
    if (jpegEncoderCount(processors) > 1) {
        // The last scan on a second thread, as recompressUprightJPEG() does it.
        std::optional<std::string> last;
        std::optional<std::thread> second;
        try {
            second.emplace([&] {
                try {
                    last = encodeJPEGRows(image.width, image.height, rows, quality, stopToken, JpegScans::lastOnly);
                } catch (const std::exception&) {
                    last.reset();
                }
            });
        } catch (const std::system_error&) {
        }
        if (second) {
            const auto first =
                encodeJPEGRows(image.width, image.height, rows, quality, stopToken, JpegScans::allButLast);
            second->join();
            if (auto joined = first && last ? joinScans(*first, *last) : std::nullopt) {
                return joined;
            }
        }
    }
    return encodeJPEGRows(image.width, image.height, rows, quality, stopToken);
}

std::expected<std::string, RecompressionFailure> recompressAsJPEG(std::string_view bytes, int quality,
                                                                  std::int64_t pixelBudget,
                                                                  const std::stop_token& stopToken,
                                                                  const FreeProcessors::Reading& processors)
{
    const auto header = isJPEG(bytes) ? scanJpegHeader(bytes) : std::nullopt;
    if (header && header->orientation == 1 && fitsBudget(header->width, header->height, pixelBudget)) {
        const int encoders = jpegEncoderCount(processors);
        auto recompressed = recompressUprightJPEG(bytes, quality, pixelBudget, encoders, stopToken);
        if (!recompressed && recompressed.error() == RecompressionFailure::encodeFailed && encoders > 1 &&
            !stopToken.stop_requested()) {
            // Whatever kept the two halves from joining, one encoder writes the whole.
            recompressed = recompressUprightJPEG(bytes, quality, pixelBudget, 1, stopToken);
        }
        return recompressed;
    }
    // Anything else is decoded whole first: turning a picture upright needs all of it.
    const auto image = decodeInSRGB(bytes, pixelBudget);
    if (!image) {
        return std::unexpected(RecompressionFailure::decodeFailed);
    }
    const auto encoded = encodeJPEG(*image, quality, stopToken, processors);
    if (!encoded) {
        return std::unexpected(RecompressionFailure::encodeFailed);
    }
    return *encoded;
}

std::optional<std::string> jpegColorProfile(std::string_view bytes)
{
    JpegDecompression decompression;
    JOCTET* profile = nullptr;
    unsigned int length = 0;
    std::optional<std::string> found;
    if (jpegReadColorProfile(&decompression.cinfo, &decompression.errors, bytesOf(bytes), bytes.size(), &profile,
                             &length) &&
        profile != nullptr) {
        found.emplace(reinterpret_cast<const char*>(profile), length);
    }
    std::free(profile);
    return found;
}

}  // namespace Platform::ImageCodec

namespace Platform::ImageCodec {

std::optional<int> estimatedJPEGQuality(std::string_view bytes)
{
    // libjpeg's example luminance table (its jcparam.c), in natural order.
    static constexpr std::array<int, DCTSIZE2> standardLuminance = {
        16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
        69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
        81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
    if (!isJPEG(bytes)) {
        return std::nullopt;
    }
    JpegDecompression decompression;
    if (!decompression.prepare(bytes)) {
        return std::nullopt;
    }
    const JQUANT_TBL* luminance = decompression.cinfo.quant_tbl_ptrs[0];
    if (luminance == nullptr) {
        return std::nullopt;
    }
    // The quality whose scaled table (jpeg_set_quality's scaling, baseline
    // limits) lies nearest, summed over the 64 steps; the higher on a tie.
    std::optional<int> nearest;
    long nearestDistance = std::numeric_limits<long>::max();
    for (int quality = 100; quality >= 1; --quality) {
        const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
        long distance = 0;
        for (int i = 0; i < DCTSIZE2; ++i) {
            const long step = std::clamp<long>((standardLuminance[i] * scale + 50) / 100, 1, 255);
            distance += std::abs(step - long(luminance->quantval[i]));
        }
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = quality;
        }
    }
    return nearest;
}

}  // namespace Platform::ImageCodec
