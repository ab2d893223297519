/*
 * Saves an annotated PNG as a new shelf entry in three steps: reserve through the store, write
 * through writeFile_, publish through publish_. The one-argument constructor wires the atomic
 * write and the store's own publish; the other takes both as functions.
 */
#include "Core/DropShelf/ImageAnnotationShelfOutput.h"

#include <exception>
#include <utility>

#include "Core/Support/FileErrors.h"
#include "Platform/AtomicFile.h"

ImageAnnotationShelfOutput::ImageAnnotationShelfOutput(ClipboardDropShelfStore& store)
    : ImageAnnotationShelfOutput(
          store,
          [](const std::filesystem::path& file, std::string_view bytes) {
              return Platform::AtomicFile::write(file, bytes);
          },
          [&store](const ClipboardDropItem& item) { return store.addCompletedImageAnnotationDropItem(item); })
{
}

ImageAnnotationShelfOutput::ImageAnnotationShelfOutput(ClipboardDropShelfStore& store, WriteFile writeFile,
                                                       Publish publish)
    : store_(&store), writeFile_(std::move(writeFile)), publish_(std::move(publish))
{
}

std::expected<void, std::string> ImageAnnotationShelfOutput::save(std::string_view sourceFileName,
                                                                  std::string_view pngData) const
{
    ClipboardDropProcessingReservation reservation;
    try {
        // A throwing reservation leaves nothing to undo, so its message is the whole answer.
        reservation = store_->reserveImageAnnotationOutput(sourceFileName);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    if (const auto written = writeFile_(reservation.destinationURL, pngData); !written) {
        // A failed write or publish removes the reserved entry before answering, so no half-made
        // entry stays on the shelf.
        store_->removeDropItem(reservation.item);
        return std::unexpected(FileErrors::description(reservation.destinationURL, written.error()));
    }
    if (auto published = publish_(reservation.item); !published) {
        store_->removeDropItem(reservation.item);
        return published;
    }
    return {};
}
