// The committed specular tables against an integration of their own: the
// GGX lobe (height-correlated Smith masking, Schlick's Fresnel) summed over
// a fine grid of light directions, where the generators importance-sample.
// Grazing view angles are where too few samples leave the tables low.

#include "engine/api/half_float.h"
#include "scene/global_resources.h"
#include "scene/ltc_tables.h"
#include "scene_fixtures.h"
#include "support/temp_dir.h"
#include "support/bundled_assets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace {

// Split-sum scale is norm - fresnel and bias is fresnel, which is how the first test compares
// them.
struct LobeIntegrals {
    double norm = 0.0;     // the lobe's integral with Fresnel 1
    double fresnel = 0.0;  // weighted by (1 - v.h)^5
};

// Midpoint rule over light directions, theta over 0..pi/2 in 1024 steps and phi over 0..pi in 512
// steps. The view lies in the xz plane, so the phi > pi half mirrors this one and is counted by
// doubling. Callers pass alpha as roughness squared.
LobeIntegrals integrateLobe(double alpha, double nv)
{
    const double pi = std::numbers::pi;
    const double a2 = alpha * alpha;
    // The clamp keeps the sine real when nv rounds slightly above 1.
    const double v[3] = {std::sqrt(std::max(0.0, 1.0 - nv * nv)), 0.0, nv};
    const int thetaSteps = 1024, phiSteps = 512;
    const double dTheta = 0.5 * pi / thetaSteps, dPhi = pi / phiSteps;
    LobeIntegrals sum;
    for (int i = 0; i < thetaSteps; ++i) {
        const double theta = (i + 0.5) * dTheta;
        const double nl = std::cos(theta), sinTheta = std::sin(theta);
        // Both Smith terms depend only on theta, so the visibility is computed once per ring
        // rather than per phi sample.
        const double lambdaV = nl * std::sqrt(nv * nv * (1.0 - a2) + a2);
        const double lambdaL = nv * std::sqrt(nl * nl * (1.0 - a2) + a2);
        const double visibility = 0.5 / (lambdaV + lambdaL);
        for (int k = 0; k < phiSteps; ++k) {
            const double phi = (k + 0.5) * dPhi;  // the other half mirrors this one
            const double l[3] = {sinTheta * std::cos(phi), sinTheta * std::sin(phi), nl};
            double h[3] = {v[0] + l[0], v[1] + l[1], v[2] + l[2]};
            const double length = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
            for (double& c : h)
                c /= length;
            const double nh = h[2];
            const double vh = v[0] * h[0] + v[1] * h[1] + v[2] * h[2];
            // GGX distribution D = a2 / (pi * (nh^2 (a2 - 1) + 1)^2).
            const double denominator = nh * nh * (a2 - 1.0) + 1.0;
            const double d = a2 / (pi * denominator * denominator);
            // D times visibility times n.l, times the solid angle sin(theta) dTheta dPhi, times 2
            // for the mirrored half.
            const double value = d * visibility * nl * sinTheta * dTheta * dPhi * 2.0;
            sum.norm += value;
            // Back-facing half vectors have their v.h clamped to 0, which gives them the full
            // Fresnel weight of 1.
            sum.fresnel += value * std::pow(1.0 - std::max(0.0, vh), 5.0);
        }
    }
    return sum;
}

}  // namespace

TEST(SpecularTables, SplitSumTableMatchesAnIntegrationOfItsOwn)
{
    ScopedAssetsBase assets{bundledAssetsCopy()};
    const std::vector<uint8_t> table = brdfTableLoad();
    // 256 by 256 texels of 4 bytes each: two half floats, scale then bias.
    ASSERT_EQ(table.size(), 256u * 256u * 4u);
    struct Texel {
        int column;  // n.v = (column + 0.5) / 256
        int row;     // roughness = (row + 0.5) / 256
    };
    // Example: column 0, row 128 gives n.v = 0.5 / 256 ≈ 0.00195 and roughness ≈ 0.502, so alpha ≈
    // 0.252. This grazing view is where the tables are most likely to read low.
    for (const Texel t : {Texel{0, 128}, Texel{4, 160}, Texel{128, 128}, Texel{255, 200}, Texel{40, 255}}) {
        const double nv = (t.column + 0.5) / 256.0, roughness = (t.row + 0.5) / 256.0;
        const LobeIntegrals expected = integrateLobe(roughness * roughness, nv);
        // Rows are stored one after another; row 128, column 0 starts at byte 128 * 256 * 4 =
        // 131072.
        const size_t at = (size_t(t.row) * 256 + size_t(t.column)) * 4;
        // Each half float is stored low byte first.
        const float scale = halfToFloat(uint16_t(table[at] | table[at + 1] << 8));
        const float bias = halfToFloat(uint16_t(table[at + 2] | table[at + 3] << 8));
        EXPECT_NEAR(scale, expected.norm - expected.fresnel, 0.003) << "column " << t.column << " row " << t.row;
        EXPECT_NEAR(bias, expected.fresnel, 0.003) << "column " << t.column << " row " << t.row;
    }
}

// ltcTable2 holds floats directly, with the magnitude at offset 0 and the Fresnel part at offset 1
// of each 4-wide texel.
TEST(SpecularTables, AreaLightMagnitudeMatchesAnIntegrationOfItsOwn)
{
    struct Texel {
        int column;  // roughness column / 63, alpha = roughness^2
        int row;     // cos(theta) = 1 - (row / 63)^2, theta at most 1.57
    };
    for (const Texel t : {Texel{20, 60}, Texel{32, 58}, Texel{40, 30}, Texel{63, 50}, Texel{16, 10}}) {
        const double roughness = t.column / 63.0;
        const double x = t.row / 63.0;
        // Example: row 60 gives x ≈ 0.952 and 1 - x^2 ≈ 0.093, whose acos ≈ 1.478 is under the
        // 1.57 cap, so n.v ≈ 0.093. Row 63 would hit the cap, leaving n.v ≈ 0.0008 instead of 0.
        const double nv = std::cos(std::min(1.57, std::acos(1.0 - x * x)));
        // Alpha is floored at 1e-5, so it never reaches zero.
        const LobeIntegrals expected = integrateLobe(std::max(roughness * roughness, 1e-5), nv);
        const size_t at = (size_t(t.row) * kLtcTableSize + size_t(t.column)) * 4;
        EXPECT_NEAR(ltcTable2[at], expected.norm, 0.004) << "column " << t.column << " row " << t.row;
        EXPECT_NEAR(ltcTable2[at + 1], expected.fresnel, 0.004) << "column " << t.column << " row " << t.row;
    }
}
