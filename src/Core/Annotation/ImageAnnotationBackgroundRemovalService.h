#pragma once

#include <cstddef>
#include <expected>
#include <stop_token>

#include <sigc++/sigc++.h>

#include "Core/Annotation/ImageAnnotationBackgroundRemovalError.h"
#include "Core/Annotation/ImageAnnotationBitmap.h"
#include "Core/Annotation/ImageAnnotationDocument.h"

// Makes the background of an annotation editor's image transparent: every
// subject the foreground masker finds is kept with its colours, the rest
// becomes transparent, partly so along soft outlines. The result has the
// input's pixel size, so it lines up with the canvas and the annotations.
namespace ImageAnnotationBackgroundRemovalService {

using Result = std::expected<ImageAnnotationImage, ImageAnnotationBackgroundRemovalError>;

// The work itself, on the calling thread (a worker, never the main thread).
// Answers `cancelled` soon after the stop token is triggered.
Result removeBackgroundNow(const ImageAnnotationImage& image, std::stop_token stopToken);

// Runs removeBackgroundNow on a worker of the shared pool and then `onDone`
// on the main loop. A stop request ends the worker early; `onDone` bound to an
// object that is gone by then (sigc::track_obj) is not called.
void removeBackground(ImageAnnotationImage image, std::stop_token stopToken, sigc::slot<void(Result)> onDone);

// How many removals are running on workers now, across the process.
std::size_t runningRemovals();

// The document's remover: the result or the failure's Japanese description.
// The canvas size does not matter: the result keeps the input's pixels, which
// the canvas draws over itself as it drew the input.
ImageAnnotationDocument::BackgroundRemover documentRemover();

}  // namespace ImageAnnotationBackgroundRemovalService
