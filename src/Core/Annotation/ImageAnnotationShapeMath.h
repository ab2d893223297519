#pragma once

#include <utility>
#include <vector>

#include "Core/Annotation/ImageAnnotation.h"

// Distances and quadratic curves, in whatever units the points are given.
namespace ImageAnnotationShapeMath {

// The point of the quadratic curve at t (clamped to 0...1).
ImageAnnotationPoint quadraticPoint(ImageAnnotationPoint start, ImageAnnotationPoint control, ImageAnnotationPoint end,
                                    double t);
// The length of the polyline through the curve's points at t = i / samples.
double approximateQuadraticLength(ImageAnnotationPoint start, ImageAnnotationPoint control, ImageAnnotationPoint end,
                                  int samples);

double distanceToSegment(ImageAnnotationPoint point, ImageAnnotationPoint start, ImageAnnotationPoint end);
// The least distance to the 24 chords of the curve.
double distanceToQuadratic(ImageAnnotationPoint point, ImageAnnotationPoint start, ImageAnnotationPoint control,
                           ImageAnnotationPoint end);
std::vector<std::pair<ImageAnnotationPoint, ImageAnnotationPoint>> adjacentPairs(
    const std::vector<ImageAnnotationPoint>& points);

// Whether the point lies on the shape: inside a box (rectangle, text) grown
// by `tolerance`, within `tolerance` of a counter's disc, within `tolerance`
// plus `lineWidth` of a line, a curve or a stroke's segments (a stroke of
// one point has none).
bool isOnShape(const ImageAnnotationGeometry& geometry, ImageAnnotationPoint point, double tolerance, double lineWidth);

}  // namespace ImageAnnotationShapeMath
