#pragma once
// Flattens the outline of one loaded glyph into closed polygons: one contour
// per outline contour, curves sampled into straight segments, each contour
// oriented so that outer contours run clockwise and holes counter-clockwise
// (outline units: 26.6 fixed point, y up).

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <vector>

struct VectoriserPoint {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

class VectoriserContour {
public:
    // Skips a point equal to the last or the first one; the bounds take it anyway.
    void AddPoint(double x, double y, double z);
    void Reverse();

    // min x, min y, max x, max y of every point offered.
    float bounds[4] = {65000.0f, 65000.0f, -65000.0f, -65000.0f};
    std::vector<VectoriserPoint> points;
    bool clockwise = false;
};

class Vectoriser {
public:
    // Reads the slot's outline only while it is built; null gives no contours.
    explicit Vectoriser(const FT_GlyphSlotRec* slot);
    explicit Vectoriser(const FT_Outline& outline);
    virtual ~Vectoriser();
    Vectoriser(const Vectoriser&) = delete;
    Vectoriser& operator=(const Vectoriser&) = delete;

    int16_t ContourCount() const { return int16_t(m_contours.size()); }
    // Null for an index out of range.
    const VectoriserContour* Contour(int32_t index) const;

private:
    void Build(const FT_Outline& outline);
    void CorrectParity();

    std::vector<std::unique_ptr<VectoriserContour>> m_contours;
};
