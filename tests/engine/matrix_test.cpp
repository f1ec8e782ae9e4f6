/*
 * Checks the engine's row-major 4x4 Matrix, whose translation sits in m[3], m[7] and m[11], and
 * its vector helpers. Local helpers build a matrix from row-major values, apply a matrix to a
 * point with w taken as 1, and compare vectors and matrices within kTolerance. Multiply(a, out, b)
 * stores b times a, so a acts first. The Euler, inverse and look-at tests build their expected
 * results in that order.
 */
#include "engine/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

constexpr float kTolerance = 1e-5f;

// Copies the values in order into m, so they read as four rows of four; a default Matrix is all
// zero, so any entries not listed stay 0.
Matrix rows(std::initializer_list<float> values)
{
    Matrix m;
    int i = 0;
    for (float value : values)
        m.m[i++] = value;
    return m;
}

// Uses only the top three rows and treats w as 1, so the last column adds the translation and any
// projective bottom row is ignored.
Vec3 transformPoint(const Matrix& m, const Vec3& p)
{
    return {m.m[0] * p.x + m.m[1] * p.y + m.m[2] * p.z + m.m[3],
            m.m[4] * p.x + m.m[5] * p.y + m.m[6] * p.z + m.m[7],
            m.m[8] * p.x + m.m[9] * p.y + m.m[10] * p.z + m.m[11]};
}

// Clip-space z / w of a camera-space point.
float depthOf(const Matrix& projection, float z)
{
    // With x and y zero and w 1, only the z and w columns of rows 2 and 3 contribute.
    const float clipZ = projection.m[10] * z + projection.m[11];
    const float clipW = projection.m[14] * z + projection.m[15];
    return clipZ / clipW;
}

void expectNear(const Vec3& actual, const Vec3& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, kTolerance) << what;
}

void expectNear(const Matrix& actual, const Matrix& expected, const std::string& what)
{
    // Compares all 16 entries and names the failing index, so one bad element shows which row and
    // column went wrong.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], kTolerance) << what << " element " << i;
}

TEST(MatrixTest, MultiplyAppliesTheFirstOperandFirst)
{
    // a: translate by (1, 2, 3); b: scale x by 2 and rotate x into y.
    const Matrix a = rows({1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1});
    // Applied to a point, b gives (-y, 2x, z).
    const Matrix b = rows({0, -1, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // Worked from b times a: b's row (0, -1, 0, 0) against a's last column (1, 2, 3, 1) gives -2,
    // and the row (2, 0, 0, 0) gives 2.
    const Matrix expected = rows({0, -1, 0, -2, 2, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1});

    Matrix out;
    // Multiply returns a reference to its output, which allows calls to be chained.
    EXPECT_EQ(&Matrix::Multiply(a, out, b), &out);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out.m[i], expected.m[i]) << i;

    // Either operand may be the output, in both forms.
    Matrix intoA = a;
    // The output is the first operand here, so the result must not depend on reading a after out
    // is written.
    Matrix::Multiply(intoA, intoA, b);
    Matrix intoB = b;
    // The output is the second operand here, which Multiply must also survive.
    Matrix::Multiply(a, intoB, intoB);
    Matrix safeIntoB = b;
    Matrix::MultiplySafe(a, safeIntoB, safeIntoB);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(intoA.m[i], expected.m[i]) << i;
        EXPECT_EQ(intoB.m[i], expected.m[i]) << i;
        EXPECT_EQ(safeIntoB.m[i], expected.m[i]) << i;
    }
}

TEST(MatrixTest, StartsZeroAndIdentityKeepsTranslationInTheLastColumn)
{
    Matrix zero;
    for (float value : zero.m)
        EXPECT_EQ(value, 0.0f);
    // Only the translation entries are set, so the test can read them back through
    // Translation(0..2) after multiplying by the identity.
    Matrix moved = Matrix::Identity();
    moved.m[3] = 4.0f;
    moved.m[7] = 5.0f;
    moved.m[11] = 6.0f;
    Matrix out;
    Matrix::Multiply(Matrix::Identity(), out, moved);
    EXPECT_EQ(out.Translation(0), 4.0f);
    EXPECT_EQ(out.Translation(1), 5.0f);
    EXPECT_EQ(out.Translation(2), 6.0f);
}

TEST(MatrixTest, EulerAnglesRollThenPitchThenTurn)
{
    Matrix m;
    // Zero angles are compared with EXPECT_EQ, not within a tolerance, so the sines and cosines of
    // 0 must give exact 0 and 1.
    Matrix::FromEulerDegrees(m, 0.0f, 0.0f, 0.0f);
    const Matrix identity = Matrix::Identity();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.m[i], identity.m[i]) << "zero angles are the exact identity, element " << i;

    struct Case {
        Vec3 angles;
        Vec3 point;
        Vec3 expected;
    };
    const Case cases[] = {
        {{90, 0, 0}, {0, 0, 1}, {0, -1, 0}},  // a positive pitch tips forward down
        {{0, 90, 0}, {0, 0, 1}, {1, 0, 0}},   // a positive turn swings forward to +x
        {{0, 0, 90}, {1, 0, 0}, {0, 1, 0}},   // roll is right-handed about z
    };
    for (const Case& c : cases) {
        Matrix::FromEulerDegrees(m, c.angles.x, c.angles.y, c.angles.z);
        expectNear(transformPoint(m, c.point), c.expected, "single axis");
        // A pure rotation keeps w as 1 and has no translation.
        EXPECT_EQ(m.m[15], 1.0f);
        EXPECT_EQ(m.m[3], 0.0f);
    }

    // Three angles together are Ry * Rx * Rz.
    Matrix rx, ry, rz, expected;
    Matrix::FromEulerDegrees(rx, 30.0f, 0.0f, 0.0f);
    Matrix::FromEulerDegrees(ry, 0.0f, -50.0f, 0.0f);
    Matrix::FromEulerDegrees(rz, 0.0f, 0.0f, 70.0f);
    // Multiply(rz, expected, rx) stores rx * rz, so roll acts first, then pitch; the next line
    // puts turn on the left.
    Matrix::Multiply(rz, expected, rx);
    Matrix::Multiply(expected, expected, ry);
    Matrix::FromEulerDegrees(m, 30.0f, -50.0f, 70.0f);
    expectNear(m, expected, "combined");
}

TEST(MatrixTest, InversesUndoTheirMatrix)
{
    Matrix rotation;
    Matrix::FromEulerDegrees(rotation, 20.0f, 35.0f, -60.0f);
    Matrix translation = Matrix::Identity();
    translation.m[3] = 5.0f;
    translation.m[7] = -2.0f;
    translation.m[11] = 9.0f;
    Matrix scale = Matrix::Identity();
    scale.m[0] = 2.0f;
    scale.m[5] = 3.0f;
    scale.m[10] = 4.0f;

    // translation * rotation * scale.
    Matrix affine;
    Matrix::Multiply(scale, affine, rotation);
    // Builds translation * rotation * scale step by step, because each Multiply puts its third
    // operand on the left.
    Matrix::Multiply(affine, affine, translation);
    Matrix inverse, product;
    Matrix::AffineInverse(affine, inverse);
    // Stores inverse * affine, which must come out as the identity.
    Matrix::Multiply(affine, product, inverse);
    expectNear(product, Matrix::Identity(), "affine");

    Matrix rigid;
    // Stores translation * rotation: a rotation followed by a move, with no scale, which is the
    // case RigidInverse handles.
    Matrix::Multiply(rotation, rigid, translation);
    Matrix::RigidInverse(rigid, inverse);
    Matrix::Multiply(rigid, product, inverse);
    expectNear(product, Matrix::Identity(), "rigid");
    // In place, as view matrices are sometimes made.
    Matrix::RigidInverse(rigid, rigid);
    expectNear(rigid, inverse, "rigid in place");

    // A zero column is not checked: it yields non-finite entries, no error.
    Matrix flat = Matrix::Identity();
    flat.m[0] = 0.0f;
    Matrix::AffineInverse(flat, inverse);
    EXPECT_FALSE(std::isfinite(inverse.m[0]));
    // Only the zeroed axis goes non-finite; the y scale of 1 comes through unchanged.
    EXPECT_EQ(inverse.m[5], 1.0f);
}

TEST(MatrixTest, NormalizeKeepsAZeroVector)
{
    Vec3 out;
    // A zero length would divide by zero, yet the result stays the zero vector.
    vec3Normalize({0, 0, 0}, out);
    expectNear(out, {0, 0, 0}, "zero");
    EXPECT_EQ(&vec3Normalize({3, 0, 4}, out), &out);
    // |(3, 0, 4)| is 5, giving (0.6, 0, 0.8).
    expectNear(out, {0.6f, 0.0f, 0.8f}, "3-4-5");
    Vec3 inPlace = {0, -2, 0};
    vec3Normalize(inPlace, inPlace);
    expectNear(inPlace, {0, -1, 0}, "in place");
}

TEST(MatrixTest, LookAtRowsAreRightUpForward)
{
    struct Case {
        const char* name;
        Vec3 eye;
        Vec3 target;
        float roll;
        Vec3 right, up, forward;
    };
    const Case cases[] = {
        {"along +z", {0, 0, 0}, {0, 0, 5}, 0.0f, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"along +x", {1, 1, 1}, {4, 1, 1}, 0.0f, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        {"rolled", {0, 0, 0}, {0, 0, 5}, 90.0f, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        // Nowhere to look: forward and right are zero, no error.
        {"eye at target", {2, 3, 4}, {2, 3, 4}, 0.0f, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Matrix m;
        Matrix::LookAt(m, c.eye, c.target, c.roll);
        // Row 0 is right, row 1 is up and row 2 is forward; the rolled case turns up to +x and
        // right to -y.
        expectNear(m.Row(0), c.right, c.name);
        expectNear(m.Row(1), c.up, c.name);
        expectNear(m.Row(2), c.forward, c.name);
        // The eye at (1, 1, 1) still leaves the first translation entry at 0, so LookAt sets only
        // the rotation rows there.
        EXPECT_EQ(m.TranslationVec3().x, 0.0f) << c.name;
        EXPECT_EQ(m.m[15], 1.0f) << c.name;
    }
}

TEST(MatrixTest, OrthographicMapsNearToZeroAndFarToOne)
{
    Matrix m;
    Matrix::Orthographic(m, -1.0f, 1.0f, -1.0f, 1.0f, 2.0f, 10.0f);
    // Arguments are left, right, bottom, top, near and far; z of 2 maps to 0 and z of 10 to 1.
    EXPECT_NEAR(depthOf(m, 2.0f), 0.0f, kTolerance);
    EXPECT_NEAR(depthOf(m, 10.0f), 1.0f, kTolerance);
    Matrix::Orthographic(m, -4.0f, 0.0f, 1.0f, 3.0f, 0.0f, 1.0f);
    // x from -4..0 and y from 1..3 map to -1..1, and z from 0..1 maps to 0..1 unchanged.
    expectNear(transformPoint(m, {-4, 1, 0}), {-1, -1, 0}, "corner");
    expectNear(transformPoint(m, {0, 3, 1}), {1, 1, 1}, "opposite corner");

    // With left equal to right, the x scale divides by zero and gives infinity instead of an
    // error.
    Matrix::Orthographic(m, 1.0f, 1.0f, -1.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_TRUE(std::isinf(m.m[0]));
}

TEST(MatrixTest, RotateAroundAxisUsesTheAxisAsGiven)
{
    struct Case {
        const char* name;
        Vec3 v;
        Vec3 axis;
        float degrees;
        Vec3 expected;
    };
    const Case cases[] = {
        {"quarter turn about z", {1, 0, 0}, {0, 0, 1}, 90.0f, {0, 1, 0}},
        {"about itself", {0, 3, 0}, {0, 1, 0}, 40.0f, {0, 3, 0}},
        {"negative angle", {0, 0, 1}, {1, 0, 0}, -90.0f, {0, 1, 0}},
        // Not normalised: the Rodrigues terms scale with the axis.
        {"long axis", {1, 0, 0}, {0, 0, 2}, 90.0f, {0, 2, 0}},
    };
    for (const Case& c : cases) {
        Vec3 v = c.v;
        // For the long axis, k × v is (0, 0, 2) × (1, 0, 0) = (0, 2, 0), which is the whole result
        // at 90° because the cos term vanishes.
        vecRotateAroundAxis(v, c.axis, c.degrees);
        expectNear(v, c.expected, c.name);
    }
}

TEST(MatrixTest, OrthonormalizeKeepsAnOrthonormalBasisAndStraightensASkewedOne)
{
    Matrix m;
    Matrix::FromEulerDegrees(m, 10.0f, 20.0f, 30.0f);
    // A translation is added so the comparison also shows that Orthonormalize3x3 leaves the last
    // column alone.
    m.m[3] = 7.0f;
    Matrix once = m;
    Matrix::Orthonormalize3x3(once);
    expectNear(once, m, "orthonormal basis");
    Matrix twice = once;
    // A second pass must change nothing: on an orthonormal input the call is a fixed point.
    Matrix::Orthonormalize3x3(twice);
    expectNear(twice, once, "again");

    Matrix skewed = rows({1.02f, 0.03f, 0, 0, 0.01f, 0.98f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // Sums how far rows 0 and 1 are from perpendicular and from unit length; the skewed input
    // scores about 0.0396 + 0.0413 + 0.0395 ≈ 0.12.
    auto error = [](const Matrix& s) {
        const Vec3 a = s.Row(0), b = s.Row(1);
        return std::fabs(a.x * b.x + a.y * b.y + a.z * b.z) + std::fabs(a.x * a.x + a.y * a.y + a.z * a.z - 1.0f) +
               std::fabs(b.x * b.x + b.y * b.y + b.z * b.z - 1.0f);
    };
    const float before = error(skewed);
    Matrix::Orthonormalize3x3(skewed);
    // The error must drop at least tenfold, below about 0.012; an exact zero is not required.
    EXPECT_LT(error(skewed), before / 10.0f);
    EXPECT_EQ(skewed.m[3], 0.0f);
}

}  // namespace
