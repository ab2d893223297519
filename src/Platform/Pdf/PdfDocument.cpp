// The program's side of PdfDocument: the PDF engine library is loaded the
// first time a PDF is read, and each call goes to it. When the
// library cannot be loaded (the reason is logged), no PDF can be read.
#include "Platform/PdfDocument.h"

#include "Platform/EngineLibrary.h"
#include "Platform/Pdf/PdfEngine.h"

namespace Platform {

namespace {

// Looked up anew on each call; null when the "pdf" engine library cannot be loaded, which open
// checks before anything else.
const PdfEngine* engine()
{
    return EngineLibrary::table<PdfEngine>("pdf");
}

}  // namespace

// Each method below forwards to state_, which a moved-from document no longer has, so such a
// document must not be used.
PdfDocument::PdfDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

std::expected<PdfDocument, PdfDocument::OpenFailure> PdfDocument::open(const std::filesystem::path& file,
                                                                       std::stop_token stop)
{
    if (engine() == nullptr) {
        return std::unexpected(OpenFailure::unreadable);
    }
    // Stays unreadable unless the engine reports another reason for its failure.
    OpenFailure failure = OpenFailure::unreadable;
    // The engine's table is C++17 and takes no stop_token, so the request is carried into an
    // atomic flag. The callback sets the flag from the requesting thread for as long as this call
    // runs. The flag lives on this stack, so the engine must not keep the pointer after returning.
    std::atomic<bool> stopped{stop.stop_requested()};
    std::stop_callback onStop(stop, [&stopped] { stopped = true; });
    auto state = engine()->openDocument(file, failure, &stopped);
    if (!state) {
        return std::unexpected(failure);
    }
    return PdfDocument(std::move(state));
}

std::vector<PdfDocument::Page> PdfDocument::pages() const
{
    return state_->pages();
}

bool PdfDocument::isEncrypted() const
{
    return state_->isEncrypted();
}

std::optional<std::vector<PdfDocument::ContentOperation>> PdfDocument::contentOperations(const ContentSource& source,
                                                                                         std::size_t maxBytes,
                                                                                         std::size_t maxOperations,
                                                                                         std::stop_token stop) const
{
    // The same bridge lets a stop end the reading of content streams, besides the maxBytes and
    // maxOperations limits, which pass to the engine unchanged.
    std::atomic<bool> stopped{stop.stop_requested()};
    std::stop_callback onStop(stop, [&stopped] { stopped = true; });
    return state_->contentOperations(source, maxBytes, maxOperations, &stopped);
}

std::optional<PdfDocument::XObject> PdfDocument::xobject(const ContentSource& source, std::string_view name) const
{
    return state_->xobject(source, name);
}

std::vector<PdfDocument::ImageInfo> PdfDocument::images() const
{
    return state_->images();
}

std::optional<std::string> PdfDocument::imageData(ObjectId image, std::size_t maxBytes) const
{
    return state_->imageData(image, maxBytes);
}

void PdfDocument::replaceImageWithJPEG(ObjectId image, std::string jpeg, int width, int height, bool keepColorSpace)
{
    state_->replaceImageWithJPEG(image, std::move(jpeg), width, height, keepColorSpace);
}

void PdfDocument::setCreator(std::string_view creator)
{
    state_->setCreator(creator);
}

bool PdfDocument::write(const std::filesystem::path& file, std::stop_token stop)
{
    std::atomic<bool> stopped{stop.stop_requested()};
    // A stop requested while writing reaches the engine through this flag, as for open.
    std::stop_callback onStop(stop, [&stopped] { stopped = true; });
    return state_->write(file, &stopped);
}

bool PdfDocument::droppedDamagedParts() const
{
    return state_->droppedDamagedParts();
}

}  // namespace Platform
