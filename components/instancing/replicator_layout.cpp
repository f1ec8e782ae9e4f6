/*
 * Turns replicator settings into one transform per instance: the top three rows of a 4x4 matrix,
 * with the translation in each row's last slot, stored as twelve floats in the caller's array.
 * replicatorCounts clamps the replica vector to per-axis counts. replicatorRequestedCount predicts
 * the instance count so the caller can size its set. replicatorPlace then sends the work to
 * placeGrid, placeRadial or placeCircle, each of which stops at the given capacity. The grid
 * builds per-axis sine and cosine tables and expands the Euler rotation by hand, while the fan and
 * the circle compose Matrix objects for each copy.
 */
#include "components/instancing/replicator_layout.h"

#include "components/instancing/instance_generator.h"
#include "renderer/instance_buffers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// As Matrix::FromEulerDegrees converts.
constexpr float kDegreesToRadians = 0.017453292f;

// After instanceParameterInt converts the value, the count is clamped to 1..kInstanceMaxCount. A
// zero or negative request still gives one cell, and the 64-bit compare stops a huge request from
// wrapping when it is narrowed.
uint32_t axisCount(float value)
{
    const int64_t count = instanceParameterInt(value);
    if (count < 1)
        return 1;
    return count > int64_t(kInstanceMaxCount) ? kInstanceMaxCount : uint32_t(count);
}

void writeRows(float* out, const Matrix& m)
{
    // Copies rows 0 to 2 with their translations in m[3], m[7] and m[11]; the fourth row is never
    // stored.
    std::memcpy(out, m.m, 12 * sizeof(float));
}

Matrix scaleMatrix(float x, float y, float z)
{
    Matrix s;
    s.m[0] = x;
    s.m[5] = y;
    s.m[10] = z;
    s.m[15] = 1.0f;
    return s;
}

Matrix translationMatrix(float x, float y, float z)
{
    Matrix t = Matrix::Identity();
    t.m[3] = x;
    t.m[7] = y;
    t.m[11] = z;
    return t;
}

// R * S for a diagonal S: each column of R scaled; the same values the full
// product gives.
void writeRotationScale(float* out, const Matrix& r, const Vec3& scale)
{
    for (int row = 0; row < 3; ++row) {
        out[4 * row] = r.m[4 * row] * scale.x;
        out[4 * row + 1] = r.m[4 * row + 1] * scale.y;
        out[4 * row + 2] = r.m[4 * row + 2] * scale.z;
    }
}

// Sines and cosines of one axis's angle per cell index, as
// Matrix::FromEulerDegrees takes them: each axis's angle depends on one index
// only, so a grid needs n.x + n.y + n.z of each instead of six per cell.
struct AxisAngles {
    std::vector<float> degrees, sines, cosines;

    AxisAngles(float step, uint32_t count, uint32_t cells)
    {
        // Angles are centred on zero: with step 10 and count 3, centre is 10 and the angles are
        // -10, 0 and 10.
        const float centre = float(count - 1) * step * 0.5f;
        const uint32_t reached = std::min(count, cells);
        degrees.resize(reached);
        sines.resize(reached);
        cosines.resize(reached);
        for (uint32_t i = 0; i < reached; ++i) {
            degrees[i] = step * float(i) - centre;
            const float radians = degrees[i] * kDegreesToRadians;
            sines[i] = std::sin(radians);
            cosines[i] = std::cos(radians);
        }
    }
};

// One row of turning cells (fixed y and z angles).
struct TurningRow {
    float sb, cb, sg, cg;
    bool stillYZ;
};

// Matrix::FromEulerDegrees from tabled sines and cosines, times the scale,
// written straight into the rows with the same products in the same order:
// the exact values, without a matrix per cell.
inline void writeTurningCell(float* m, const TurningRow& row, const AxisAngles& x, uint32_t k, const Vec3& scale)
{
    // With all three angles at zero the rotation is the identity, so only the scale goes on the
    // diagonal and no products are formed.
    if (row.stillYZ && x.degrees[k] == 0.0f) {
        m[0] = scale.x, m[1] = 0.0f, m[2] = 0.0f;
        m[4] = 0.0f, m[5] = scale.y, m[6] = 0.0f;
        m[8] = 0.0f, m[9] = 0.0f, m[10] = scale.z;
        return;
    }
    const float sa = x.sines[k], ca = x.cosines[k];
    const float sb = row.sb, cb = row.cb, sg = row.sg, cg = row.cg;
    m[0] = (cb * cg + sb * sa * sg) * scale.x;
    m[1] = (sb * sa * cg - cb * sg) * scale.y;
    m[2] = (sb * ca) * scale.z;
    m[4] = (ca * sg) * scale.x;
    m[5] = (ca * cg) * scale.y;
    m[6] = (-sa) * scale.z;
    m[8] = (cb * sa * sg - sb * cg) * scale.x;
    m[9] = (cb * sa * cg + sb * sg) * scale.y;
    m[10] = (cb * ca) * scale.z;
}

uint32_t placeGrid(const ReplicatorSettings& s, const ReplicatorCounts& n, float* out, uint32_t capacity)
{
    const Vec3& r = s.rotation;
    const Vec3& p = s.position;
    const float fx = float(n.x - 1), fy = float(n.y - 1), fz = float(n.z - 1);
    // Without rotation the tables are built with count 1 and step 0, so no per-axis trigonometry
    // is done and each cell copies `still`.
    const bool turning = r.x != 0.0f || r.y != 0.0f || r.z != 0.0f;
    // Zero-filled because writeRotationScale leaves the translation slots untouched; each cell
    // then overwrites them.
    float still[12] = {};
    writeRotationScale(still, Matrix::Identity(), s.scale);
    const AxisAngles ax(turning ? r.x : 0.0f, turning ? n.x : 1, capacity);
    const AxisAngles ay(turning ? r.y : 0.0f, turning ? n.y : 1, capacity);
    const AxisAngles az(turning ? r.z : 0.0f, turning ? n.z : 1, capacity);
    uint32_t written = 0;
    for (uint32_t i = 0; i < n.z; ++i) {
        const float fi = float(i);
        // insideZ is false for the first and last layer, and insideYZ adds the same test on y. A
        // row can only hold interior cells when both are true.
        const bool insideZ = i > 0 && i + 1 < n.z;
        // Positions are centred: with n.z = 3 and p.z = 2, the layers sit at -2, 0 and 2.
        const float z = p.z * fi - p.z * fz * 0.5f;
        for (uint32_t j = 0; j < n.y; ++j) {
            const float fj = float(j);
            const bool insideYZ = insideZ && j > 0 && j + 1 < n.y;
            const float y = p.y * fj - p.y * fy * 0.5f;
            TurningRow row{};
            if (turning)
                row = {ay.sines[j], ay.cosines[j], az.sines[i], az.cosines[i],
                       ay.degrees[j] == 0.0f && az.degrees[i] == 0.0f};
            for (uint32_t k = 0; k < n.x; ++k) {
                // Stops partway through the grid when the set is full, answering the cells written
                // so far.
                if (written >= capacity)
                    return written;
                if (s.exteriorOnly && insideYZ && k > 0 && k + 1 < n.x) {
                    // The rest of the row up to its last cell is inside.
                    k = n.x - 2;
                    continue;
                }
                const float fk = float(k);
                float* m = out + size_t(written) * 12;
                if (turning)
                    writeTurningCell(m, row, ax, k, s.scale);
                else
                    std::memcpy(m, still, sizeof still);
                m[3] = p.x * fk - p.x * fx * 0.5f;
                m[7] = y;
                m[11] = z;
                ++written;
            }
        }
    }
    return written;
}

uint32_t placeRadial(const ReplicatorSettings& s, uint32_t count, float* out)
{
    const Vec3& sc = s.scale;
    const Vec3& r = s.rotation;
    const float centre = float(count - 1) * r.x * 0.5f;
    for (uint32_t i = 0; i < count; ++i) {
        const float fi = float(i);
        // Each copy's scale grows from 1 by `scale` per index: with scale.x = 0.5, copy 2 gets 2.0
        // on x.
        const Matrix scale = scaleMatrix(float(1.0 + double(fi * sc.x)), float(1.0 + double(fi * sc.y)),
                                         float(1.0 + double(fi * sc.z)));
        Matrix m;
        Matrix::FromEulerDegrees(m, r.x * fi - centre, r.y * fi, r.z * fi);
        Matrix::Multiply(scale, m, m);
        // The translation is cleared, so every fan copy sits at the origin and differs only in
        // turn and scale.
        m.m[3] = m.m[7] = m.m[11] = 0.0f;
        writeRows(out + size_t(i) * 12, m);
    }
    return count;
}

uint32_t placeCircle(const ReplicatorSettings& s, uint32_t count, float* out)
{
    const float step = float(360.0 / double(count));
    const Matrix offset = translationMatrix(s.position.x, s.position.y, s.position.z);
    Matrix turn;
    Matrix::FromEulerDegrees(turn, s.rotation.x, s.rotation.y, s.rotation.z);
    const Matrix scale = scaleMatrix(s.scale.x, s.scale.y, s.scale.z);
    // The same for every copy: P * R0 * S.
    Matrix local;
    Matrix::Multiply(scale, local, turn);
    Matrix::Multiply(local, local, offset);
    Matrix::Multiply(local, local, Matrix::Identity());
    const double radius = double(s.radius);
    // Copy j sits at angle j * 360 / count on a circle of `radius` in the XY plane, and is also
    // turned by that angle about z. For example, four copies land at (r,0), (0,r), (-r,0) and
    // (0,-r).
    for (uint32_t j = 0; j < count; ++j) {
        const float theta = float(j) * step;
        const double phi = double(theta / 180.0f) * kPi;
        const float x = float(std::cos(phi) * radius);
        const float y = float(std::sin(phi) * radius);
        Matrix spin;
        Matrix::FromEulerDegrees(spin, 0.0f, 0.0f, theta);
        Matrix m;
        Matrix::Multiply(local, m, spin);
        Matrix::Multiply(m, m, translationMatrix(x, y, 0.0f));
        writeRows(out + size_t(j) * 12, m);
    }
    return count;
}

}  // namespace

ReplicatorCounts replicatorCounts(const ReplicatorSettings& settings)
{
    return {axisCount(settings.replicas.x), axisCount(settings.replicas.y), axisCount(settings.replicas.z)};
}

int64_t replicatorRequestedCount(const ReplicatorSettings& settings)
{
    if (!(settings.type < 3.0f))
        return -1;
    const ReplicatorCounts n = replicatorCounts(settings);
    // The fan and the circle ask for n.x copies; the y and z counts are ignored.
    if (settings.type >= 1.0f)
        return n.x;
    // At most 2^60 cells: the product cannot overflow.
    const int64_t cells = int64_t(n.x) * int64_t(n.y) * int64_t(n.z);
    // Exterior-only removes the interior box only when every axis exceeds 2; otherwise every cell
    // touches a face. For example, 4x4x4 gives 64 - 8 = 56.
    if (settings.exteriorOnly && n.x > 2 && n.y > 2 && n.z > 2)
        return cells - int64_t(n.x - 2) * int64_t(n.y - 2) * int64_t(n.z - 2);
    return cells;
}

uint32_t replicatorPlace(const ReplicatorSettings& settings, float* transforms, uint32_t capacity)
{
    if (!(settings.type < 3.0f) || !transforms)
        return 0;
    const ReplicatorCounts n = replicatorCounts(settings);
    if (settings.type < 1.0f)
        return placeGrid(settings, n, transforms, capacity);
    // The fan and the circle are clamped here, while the grid checks capacity per cell.
    const uint32_t count = n.x < capacity ? n.x : capacity;
    if (settings.type < 2.0f)
        return placeRadial(settings, count, transforms);
    return placeCircle(settings, count, transforms);
}
