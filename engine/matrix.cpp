#include "engine/matrix.h"

Matrix Matrix::Identity()
{
    Matrix identity;
    identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
    return identity;
}

Matrix& Matrix::Multiply(const Matrix& a, Matrix& out, const Matrix& b)
{
    // Built aside so that out may be either operand.
    Matrix product;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += b.m[4 * r + k] * a.m[4 * k + c];
            product.m[4 * r + c] = sum;
        }
    }
    out = product;
    return out;
}
