#pragma once

// C++17 and libqpdf: only for the engine's libqpdf side.

#include <atomic>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace Platform::QpdfStreamPacking {

// Streams alike in dictionary and stored data (a page content, a font or an
// image written again for every page that uses it) become one object, which
// every reference then names. The others are left for the writer to drop.
void mergeIdenticalStreams(QPDF& document);

// Every indirect object the trailer reaches, each once, in the order they
// are first reached (pages before what they use): what a writer writes.
std::vector<QPDFObjectHandle> reachableObjects(QPDF& document);

// Every stream the trailer reaches whose filters libqpdf undoes losslessly
// (Flate, LZW, the ASCII codings, run-length) is deflated again as small as
// StreamDeflate makes it, with no predictor; one stored with Flate keeps its
// data unless the new one is smaller. Images coded lossily and XMP metadata
// (kept readable, as writers leave it) are not touched. Decoded content is
// the same byte for byte: only its coding changes. False when `stopped`
// (may be null) was set before every stream was done; the streams done by
// then keep their new data.
bool deflateStreamsAgain(QPDF& document, const std::atomic<bool>* stopped = nullptr);

}  // namespace Platform::QpdfStreamPacking
