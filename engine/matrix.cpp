/*
 * Implements the vector and matrix helpers on the row-major 16-float array. Each builder writes
 * rows 0 to 2 through setRow and then sets the bottom row to 0 0 0 1 with setBottomRow. Multiply
 * and both inverses either build their result aside or copy their input first, so the output may
 * alias an operand. Most angles are converted from degrees with the single-precision constant.
 * vecRotateAroundAxis is the exception: it multiplies by pi in double.
 */
#include "engine/matrix.h"

#include <cmath>
#include <numbers>

namespace {

// Single-precision degrees to radians, as every angle at this interface is converted.
constexpr float kDegreesToRadians = 0.017453292f;

// Plain three-term dot product, used by LookAt to project the roll hint onto forward and by
// Orthonormalize3x3.
float dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// a x b in the order LookAt uses for right = up x forward.
Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Writes row r: the 3x3 part from v, and w into column 3, the translation slot of that row; row 3
// is left to setBottomRow.
void setRow(Matrix& out, int r, const Vec3& v, float w)
{
    out.m[4 * r] = v.x;
    out.m[4 * r + 1] = v.y;
    out.m[4 * r + 2] = v.z;
    out.m[4 * r + 3] = w;
}

void setBottomRow(Matrix& out)
{
    out.m[12] = 0.0f;
    out.m[13] = 0.0f;
    out.m[14] = 0.0f;
    out.m[15] = 1.0f;
}

}  // namespace

Vec3& vec3Normalize(const Vec3& in, Vec3& out)
{
    // The components are read from this copy, so out may be the same object as in.
    const Vec3 v = in;
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Only an exact zero is passed through; any other length divides, e.g. (3,0,4) has length 5
    // and becomes (0.6,0,0.8).
    if (length != 0.0f) {
        const float inverse = 1.0f / length;
        out = {v.x * inverse, v.y * inverse, v.z * inverse};
    } else {
        out = v;
    }
    return out;
}

void vecRotateAroundAxis(Vec3& v, const Vec3& axis, float degrees)
{
    // degrees/180 is formed in float and then multiplied by pi in double: 90 gives 0.5*pi, about
    // 1.5708 radians.
    const float theta = float(double(degrees / 180.0f) * std::numbers::pi);
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const float d = 1.0f - c;
    const float kx = axis.x, ky = axis.y, kz = axis.z;
    const float x = v.x, y = v.y, z = v.z;
    // Rodrigues' rotation matrix written out row by row with d = 1 - cos; x, y and z were saved
    // first because v is overwritten in place.
    v.x = (c + kx * kx * d) * x + (kx * ky * d - kz * s) * y + (kx * kz * d + ky * s) * z;
    v.y = (ky * kx * d + kz * s) * x + (c + ky * ky * d) * y + (ky * kz * d - kx * s) * z;
    v.z = (kz * kx * d - ky * s) * x + (kz * ky * d + kx * s) * y + (c + kz * kz * d) * z;
}

Matrix Matrix::Identity()
{
    Matrix identity;
    identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
    return identity;
}

Matrix& Matrix::Multiply(const Matrix& a, Matrix& out, const Matrix& b)
{
    Matrix product;
    // Row r of b times column c of a gives b * a. Example: a translates by (1,0,0) and b scales by
    // 2, so the origin ends at (2,0,0).
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += b.m[4 * r + k] * a.m[4 * k + c];
            product.m[4 * r + c] = sum;
        }
    }
    // Assigned only after all 16 sums are done, which is what lets out be a or b.
    out = product;
    return out;
}

void Matrix::MultiplySafe(const Matrix& a, const Matrix& b, Matrix& out)
{
    Multiply(a, out, b);
}

Matrix& Matrix::AffineInverse(const Matrix& m, Matrix& out)
{
    const Matrix in = m;
    const Vec3 t = in.TranslationVec3();
    for (int i = 0; i < 3; ++i) {
        const Vec3 column = in.Column(i);
        // Dividing by the squared column length undoes rotation and scale together: a column
        // scaled by 2 has squared length 4 and becomes a row scaled by 0.5.
        const float s = 1.0f / (column.x * column.x + column.y * column.y + column.z * column.z);
        const Vec3 row = {s * column.x, s * column.y, s * column.z};
        // The new translation is -(row . t): the old translation carried back through the inverted
        // 3x3 part.
        setRow(out, i, row, -(row.x * t.x + row.y * t.y + row.z * t.z));
    }
    setBottomRow(out);
    return out;
}

void Matrix::RigidInverse(const Matrix& m, Matrix& out)
{
    const Matrix in = m;
    const Vec3 t = in.TranslationVec3();
    for (int i = 0; i < 3; ++i) {
        const Vec3 column = in.Column(i);
        // Column i becomes row i (the transpose), and the translation becomes -R^T t.
        setRow(out, i, column, -(column.x * t.x + column.y * t.y + column.z * t.z));
    }
    setBottomRow(out);
}

Matrix& Matrix::FromEulerDegrees(Matrix& out, float ax, float ay, float az)
{
    if (ax == 0.0f && ay == 0.0f && az == 0.0f) {
        out = Identity();
        return out;
    }
    const float alpha = ax * kDegreesToRadians;
    const float beta = ay * kDegreesToRadians;
    const float gamma = az * kDegreesToRadians;
    const float sa = std::sin(alpha), ca = std::cos(alpha);
    const float sb = std::sin(beta), cb = std::cos(beta);
    const float sg = std::sin(gamma), cg = std::cos(gamma);
    // Example: ax = 90 with ay = az = 0 gives sa = 1 and ca near 0, so row 1 is about (0,0,-1) and
    // row 2 about (0,1,0): y is sent to z, and z to -y.
    setRow(out, 0, {cb * cg + sb * sa * sg, sb * sa * cg - cb * sg, sb * ca}, 0.0f);
    setRow(out, 1, {ca * sg, ca * cg, -sa}, 0.0f);
    setRow(out, 2, {cb * sa * sg - sb * cg, cb * sa * cg + sb * sg, cb * ca}, 0.0f);
    setBottomRow(out);
    return out;
}

void Matrix::Orthographic(Matrix& out, float left, float right, float bottom, float top, float nearPlane,
                          float farPlane)
{
    // Example: left 0 and right 800 give 2/800 = 0.0025 and offset -1, so x = 0 maps to -1 and x =
    // 800 to 1.
    setRow(out, 0, {2.0f / (right - left), 0.0f, 0.0f}, -(right + left) / (right - left));
    setRow(out, 1, {0.0f, 2.0f / (top - bottom), 0.0f}, -(top + bottom) / (top - bottom));
    // Example: near 1 and far 101 give scale 0.01 and offset -0.01, so z = 1 maps to 0 and z = 101
    // to 1.
    setRow(out, 2, {0.0f, 0.0f, 1.0f / (farPlane - nearPlane)}, -nearPlane / (farPlane - nearPlane));
    setBottomRow(out);
}

void Matrix::LookAt(Matrix& out, const Vec3& eye, const Vec3& target, float rollDegrees)
{
    Vec3 forward;
    vec3Normalize({target.x - eye.x, target.y - eye.y, target.z - eye.z}, forward);
    const float theta = rollDegrees * kDegreesToRadians;
    // Roll turns the up hint within the xy plane: 0 degrees gives (0,1,0), and 90 gives about
    // (1,0,0).
    const Vec3 hint = {std::sin(theta), std::cos(theta), 0.0f};
    const float along = dot(hint, forward);
    Vec3 up;
    // The part of the hint along forward is removed before normalising. A forward parallel to the
    // hint leaves a zero up vector, which vec3Normalize passes through unchanged.
    vec3Normalize({hint.x - forward.x * along, hint.y - forward.y * along, hint.z - forward.z * along}, up);
    // Example: forward (0,0,1) and up (0,1,0) give right (1,0,0), matching x right, y up, z
    // forward.
    const Vec3 right = cross(up, forward);
    setRow(out, 0, right, 0.0f);
    setRow(out, 1, up, 0.0f);
    setRow(out, 2, forward, 0.0f);
    setBottomRow(out);
}

void Matrix::Orthonormalize3x3(Matrix& m)
{
    const Vec3 r0 = m.Row(0);
    const Vec3 r1 = m.Row(1);
    // Dot products in single precision, correction factors in double.
    const double e = double(dot(r0, r1)) * 0.5;
    // Half the dot product of rows 0 and 1 is taken from each, so the correction is split evenly
    // between the two rows.
    const Vec3 a = {float(r0.x - e * r1.x), float(r0.y - e * r1.y), float(r0.z - e * r1.z)};
    const Vec3 b = {float(r1.x - e * r0.x), float(r1.y - e * r0.y), float(r1.z - e * r0.z)};
    // The third row is rebuilt from the corrected first two; the old third row is never read.
    const Vec3 c = cross(a, b);
    const Vec3 rows[3] = {a, b, c};
    for (int r = 0; r < 3; ++r) {
        // Scaling by (3 - |r|^2)/2 is a first-order step toward unit length: |r|^2 = 1.02 gives k
        // = 0.99 and a new squared length of about 0.9997. Translation entries are untouched.
        const double k = (3.0 - double(dot(rows[r], rows[r]))) * 0.5;
        m.m[4 * r] = float(rows[r].x * k);
        m.m[4 * r + 1] = float(rows[r].y * k);
        m.m[4 * r + 2] = float(rows[r].z * k);
    }
}
