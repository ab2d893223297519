/*
 * Works out which parts of the canvas view must be repainted between two moments. scene()
 * snapshots the controller: the layout, every annotation to draw in order with the bounds its
 * kind's drawing reports, the draft when its kind is not drawn together, and each decoration box.
 * changedAreas() compares two such snapshots. It gives up, meaning the whole view repaints, on a
 * layout change, a different set of kinds drawn together, kept annotations in a new order, or a
 * changed mark without bounds. Otherwise it turns the old and new bounds of every changed mark
 * into deduplicated whole-point view areas, adding every decoration box when the decoration
 * changed.
 */
#include "Features/ImageAnnotation/ImageAnnotationCanvasDamage.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <unordered_map>

#include "Features/ImageAnnotation/ImageAnnotationCanvasController.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"

namespace ImageAnnotationCanvasDamage {

namespace {

// The handles' outlines are 1.5 points wide.
constexpr double decorationStroke = 1.5;
// Beyond this many areas, their bounding box repaints at once.
constexpr std::size_t mostAreas = 24;

// Standardizes first, so a rectangle with negative width or height still grows outward; e.g. {10,
// 10, 4, 4} grown by 0.75 gives {9.25, 9.25, 5.5, 5.5}.
ImageAnnotationRect grown(const ImageAnnotationRect& rect, double by)
{
    const auto r = rect.standardized();
    return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by};
}

// A set, so many annotations of one kind count once; comparing two scenes' sets only notices a
// kind drawn together appearing or disappearing, not how many of it there are.
std::set<ImageAnnotationKind> kindsDrawnTogether(const ImageAnnotationCanvasScene& scene)
{
    std::set<ImageAnnotationKind> kinds;
    for (const auto& item : scene.items) {
        if (item.isDrawnTogether) {
            kinds.insert(item.annotation.kind);
        }
    }
    return kinds;
}

// Exact comparison of doubles and the image: any change of view size, image rectangle or scale
// fails it and forces a full repaint.
bool sameLayout(const ImageAnnotationCanvasScene& a, const ImageAnnotationCanvasScene& b)
{
    return a.viewWidth == b.viewWidth && a.viewHeight == b.viewHeight && a.imageRect == b.imageRect &&
           a.imageScale == b.imageScale && a.baseImage == b.baseImage;
}

// Whole points holding the rectangle and its antialiasing, within the view;
// none when nothing of it is in the view.
std::optional<Platform::PixelRect> viewArea(const ImageAnnotationRect& rect, double viewWidth, double viewHeight)
{
    // Grown by the antialiasing margin, then floored and ceiled outward and clipped to the view;
    // e.g. {10.3, 5, 4, 4} grows to {8.3, 3, 8, 8} and becomes {8, 3, 9, 8}, since its right edge
    // is ceil(16.3) = 17.
    const auto r = grown(rect, antialiasingMargin);
    const double left = std::max(0.0, std::floor(r.minX()));
    const double top = std::max(0.0, std::floor(r.minY()));
    const double right = std::min(std::ceil(viewWidth), std::ceil(r.maxX()));
    const double bottom = std::min(std::ceil(viewHeight), std::ceil(r.maxY()));
    // Written as a negation so that an area clipped away entirely, or one with NaN edges, gives
    // none.
    if (!(right > left && bottom > top)) {
        return std::nullopt;
    }
    return Platform::PixelRect{int(left), int(top), int(right - left), int(bottom - top)};
}

}  // namespace

ImageAnnotationCanvasScene scene(ImageAnnotationCanvasController& controller, const Platform::PangoTextMetrics& text)
{
    auto& document = controller.document();
    ImageAnnotationCanvasScene scene;
    scene.viewWidth = controller.viewWidth();
    scene.viewHeight = controller.viewHeight();
    scene.imageRect = controller.imageRect();
    scene.imageScale = controller.imageScale();
    scene.baseImage = document.baseImage();

    const ImageAnnotationDrawTarget placement{nullptr, scene.imageRect, scene.imageScale, document.mosaicCache(), text};
    // The bounds are measured through the kind's drawing with this placement before the annotation
    // is moved into the item.
    const auto add = [&](ImageAnnotation annotation) {
        const auto& drawing = ImageAnnotationKindDrawings::of(annotation.kind);
        auto bounds = drawing.paintedBounds(placement, annotation);
        scene.items.push_back({std::move(annotation), bounds, drawing.isDrawnTogether()});
    };
    for (auto& annotation : controller.annotationsToDraw()) {
        add(std::move(annotation));
    }
    // A draft drawn together with its kind is already among the annotations.
    if (auto draft = controller.draftAnnotation();
        draft && !ImageAnnotationKindDrawings::of(draft->kind).isDrawnTogether()) {
        add(std::move(*draft));
    }

    // Each box is grown by half of the 1.5-point outline width on every side, so an outline along
    // the box edge stays inside the area.
    const auto decoration = controller.selectionDecoration();
    if (decoration.dashedOutline) {
        scene.decoration.push_back(grown(*decoration.dashedOutline, decorationStroke / 2));
    }
    for (const auto* boxes : {&decoration.squareHandles, &decoration.textWidthHandles, &decoration.circleHandles}) {
        for (const auto& box : *boxes) {
            scene.decoration.push_back(grown(box, decorationStroke / 2));
        }
    }
    return scene;
}

std::optional<std::vector<Platform::PixelRect>> changedAreas(const ImageAnnotationCanvasScene& before,
                                                             const ImageAnnotationCanvasScene& after)
{
    if (!sameLayout(before, after) || kindsDrawnTogether(before) != kindsDrawnTogether(after)) {
        return std::nullopt;
    }

    // Items are matched between the scenes by id; with duplicate ids, emplace keeps the first
    // index.
    std::unordered_map<std::string, std::size_t> indexAfter;
    for (std::size_t i = 0; i < after.items.size(); ++i) {
        indexAfter.emplace(after.items[i].annotation.id, i);
    }

    std::vector<ImageAnnotationRect> changed;
    const auto paintedArea = [&](const ImageAnnotationCanvasScene::Item& item) {
        if (!item.paintedBounds) {
            return false;
        }
        changed.push_back(*item.paintedBounds);
        return true;
    };
    // kept marks the after-items matched by an earlier item. lastKeptIndex must rise along
    // before's order: with before [A, B] and after [B, A], A sets it to 1, then B at 0 gives up.
    std::vector<bool> kept(after.items.size(), false);
    std::size_t lastKeptIndex = 0;
    bool anyKept = false;
    for (const auto& item : before.items) {
        const auto found = indexAfter.find(item.annotation.id);
        // A removed mark repaints where it was; without known bounds the whole view must.
        if (found == indexAfter.end()) {
            if (!paintedArea(item)) {
                return std::nullopt;
            }
            continue;
        }
        // Marks kept on both sides in another order overlap differently.
        if (anyKept && found->second < lastKeptIndex) {
            return std::nullopt;
        }
        anyKept = true;
        lastKeptIndex = found->second;
        kept[found->second] = true;
        const auto& now = after.items[found->second];
        // An unchanged mark adds nothing; a changed one adds both its old and new bounds, and if
        // either is unknown the whole view repaints.
        if (now.annotation != item.annotation && !(paintedArea(item) && paintedArea(now))) {
            return std::nullopt;
        }
    }
    // Marks found only in after are added ones and repaint where they now paint.
    for (std::size_t i = 0; i < after.items.size(); ++i) {
        if (!kept[i] && !paintedArea(after.items[i])) {
            return std::nullopt;
        }
    }
    // The decoration is compared as a whole list, so any difference repaints every old and every
    // new decoration box.
    if (before.decoration != after.decoration) {
        changed.insert(changed.end(), before.decoration.begin(), before.decoration.end());
        changed.insert(changed.end(), after.decoration.begin(), after.decoration.end());
    }

    std::vector<Platform::PixelRect> areas;
    for (const auto& rect : changed) {
        // Only a rectangle empty in both directions is skipped; a zero-width vertical line's
        // bounds still count.
        if (rect.width == 0 && rect.height == 0) {
            continue;  // paints nothing
        }
        // after's view size is used, which sameLayout made equal to before's; identical areas are
        // kept once.
        if (const auto area = viewArea(rect, after.viewWidth, after.viewHeight);
            area && std::find(areas.begin(), areas.end(), *area) == areas.end()) {
            areas.push_back(*area);
        }
    }
    // e.g. 25 distinct areas become one box from the least left and top to the greatest right and
    // bottom.
    if (areas.size() > mostAreas) {
        int left = areas[0].x, top = areas[0].y, right = areas[0].x + areas[0].width,
            bottom = areas[0].y + areas[0].height;
        for (const auto& area : areas) {
            left = std::min(left, area.x);
            top = std::min(top, area.y);
            right = std::max(right, area.x + area.width);
            bottom = std::max(bottom, area.y + area.height);
        }
        areas = {{left, top, right - left, bottom - top}};
    }
    return areas;
}

}  // namespace ImageAnnotationCanvasDamage
