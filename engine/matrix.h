#pragma once
// 4x4 float matrices stored row by row, for column vectors: a point p maps to
// M * (p, 1), so an affine matrix keeps its translation in elements 3, 7 and 11.
// Angles are degrees. Camera space: x right, y up, z forward.
//
// Nothing here allocates or reports errors: degenerate input (zero axes,
// coincident points, empty ranges) yields infinite, NaN or zero entries.

#include <cstdint>

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// out := in / |in|; a zero vector is copied unchanged. `out` may be `in`.
Vec3& vec3Normalize(const Vec3& in, Vec3& out);
// Rotates v in place, right-handed, about an axis through the origin. The
// axis is taken as given: a non-unit axis also scales.
void vecRotateAroundAxis(Vec3& v, const Vec3& axis, float degrees);

struct Matrix {
    // Element (r, c) at index 4r + c. Zero until written.
    float m[16] = {};

    static Matrix Identity();

    // out := b * a, so `a` is applied first: a child's local matrix as a and
    // its parent's as b puts the child in its parent's frame. Returns out.
    // Built aside, so out may be either operand.
    static Matrix& Multiply(const Matrix& a, Matrix& out, const Matrix& b);
    // The same product, for call sites whose output is the right-hand operand.
    static void MultiplySafe(const Matrix& a, const Matrix& b, Matrix& out);

    // Inverse of translation * rotation * scale: the 3x3 part's columns must
    // be mutually orthogonal. A zero column gives infinite entries.
    static Matrix& AffineInverse(const Matrix& m, Matrix& out);
    // Inverse of rotation + translation (transpose; scale is not undone).
    // Used to turn a world matrix into a view matrix. out may be m.
    static void RigidInverse(const Matrix& m, Matrix& out);

    // Ry(ay) * Rx(ax) * Rz(az): a vector is rolled about z, pitched about x,
    // then turned about y. All-zero angles give the exact identity.
    static Matrix& FromEulerDegrees(Matrix& out, float ax, float ay, float az);
    // Depth maps near to 0 and far to 1 (looking along +z).
    static void Orthographic(Matrix& out, float left, float right, float bottom, float top, float nearPlane,
                             float farPlane);
    // World-to-camera rotation whose rows are right, up and forward; the eye
    // is not put into the matrix. Coincident eye and target give zero forward
    // and right rows.
    static void LookAt(Matrix& out, const Vec3& eye, const Vec3& target, float rollDegrees);
    // First-order re-orthonormalisation of the rows of the 3x3 part, in place.
    static void Orthonormalize3x3(Matrix& m);

    float Translation(int axis) const { return m[4 * axis + 3]; }
    Vec3 TranslationVec3() const { return {m[3], m[7], m[11]}; }
    Vec3 Column(int c) const { return {m[c], m[4 + c], m[8 + c]}; }
    Vec3 Row(int r) const { return {m[4 * r], m[4 * r + 1], m[4 * r + 2]}; }
};
