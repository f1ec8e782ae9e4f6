#pragma once
// 4x4 float matrices stored row by row, for column vectors: a point p maps to
// M * (p, 1), so an affine matrix keeps its translation in elements 3, 7 and 11.

#include <cstdint>

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct Matrix {
    // Element (r, c) at index 4r + c. Zero until written.
    float m[16] = {};

    static Matrix Identity();
    // out := b * a, so `a` is applied first: a child's local matrix as a and
    // its parent's as b puts the child in its parent's frame. Returns out.
    static Matrix& Multiply(const Matrix& a, Matrix& out, const Matrix& b);

    float Translation(int axis) const { return m[4 * axis + 3]; }
};
