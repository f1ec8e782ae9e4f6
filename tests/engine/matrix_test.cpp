#include "engine/matrix.h"

#include <gtest/gtest.h>

namespace {

Matrix rows(std::initializer_list<float> values)
{
    Matrix m;
    int i = 0;
    for (float value : values)
        m.m[i++] = value;
    return m;
}

TEST(MatrixTest, MultiplyAppliesTheFirstOperandFirst)
{
    // a: translate by (1, 2, 3); b: scale x by 2 and rotate x into y.
    const Matrix a = rows({1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1});
    const Matrix b = rows({0, -1, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    const Matrix expected = rows({0, -1, 0, -2, 2, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1});

    Matrix out;
    EXPECT_EQ(&Matrix::Multiply(a, out, b), &out);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out.m[i], expected.m[i]) << i;

    // Either operand may be the output.
    Matrix intoA = a;
    Matrix::Multiply(intoA, intoA, b);
    Matrix intoB = b;
    Matrix::Multiply(a, intoB, intoB);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(intoA.m[i], expected.m[i]) << i;
        EXPECT_EQ(intoB.m[i], expected.m[i]) << i;
    }
}

TEST(MatrixTest, StartsZeroAndIdentityKeepsTranslationInTheLastColumn)
{
    Matrix zero;
    for (float value : zero.m)
        EXPECT_EQ(value, 0.0f);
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

}  // namespace
