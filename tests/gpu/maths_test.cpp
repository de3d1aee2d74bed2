#include "gpu/maths.h"
#include "gpu/spring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

constexpr double PI = std::numbers::pi;

Mat4 identity() {
    Mat4 m;
    mat4_identity(m);
    return m;
}

Mat4 translation(double x, double y, double z) {
    Mat4 m = identity();
    m[12] = float(x);
    m[13] = float(y);
    m[14] = float(z);
    return m;
}

Vec3 point(const Mat4& m, Vec3 p) {
    Vec3 out;
    return mat4_transform_point(out, m, p);
}

Vec3 direction(const Mat4& m, Vec3 d) {
    Vec3 out;
    return mat4_transform_direction(out, m, d);
}

void expect_vec(Vec3 actual, Vec3 expected, double tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void expect_mat(const Mat4& actual, const Mat4& expected, double tolerance) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Columns 0, 1, 2 of a matrix as vectors.
Vec3 column(const Mat4& m, int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2]}; }

}  // namespace

TEST(Mat4, MultiplyIsColumnMajorAndMayAlias) {
    Mat4 scale = identity();
    scale[0] = scale[5] = scale[10] = 2.0f;
    const Mat4 move = translation(1, 2, 3);

    Mat4 ts, st;
    mat4_multiply(ts, move, scale);  // scale first, then move
    mat4_multiply(st, scale, move);
    expect_vec(point(ts, {1, 1, 1}), {3, 4, 5}, 0);
    expect_vec(point(st, {1, 1, 1}), {4, 6, 8}, 0);

    Mat4 a = move;
    mat4_multiply(a, a, scale);
    EXPECT_EQ(a, ts);
    Mat4 b = move;
    mat4_multiply(b, scale, b);
    EXPECT_EQ(b, st);
}

TEST(Mat4, PerspectiveValuesAndDepthRange) {
    Mat4 m;
    mat4_perspective(m, PI / 2, 2, 1, 3);
    Mat4 expected{};
    expected[0] = 0.5f;
    expected[5] = 1.0f;
    expected[10] = -1.5f;
    expected[11] = -1.0f;
    expected[14] = -1.5f;
    expect_mat(m, expected, 1e-6);

    // WebGPU depth: 0 at the near plane, 1 at the far plane.
    EXPECT_NEAR(point(m, {0, 0, -1}).z, 0.0, 1e-6);
    EXPECT_NEAR(point(m, {0, 0, -3}).z, 1.0, 1e-6);
    EXPECT_NEAR(point(m, {0, 0, -2}).z, 0.75, 1e-6);
}

TEST(Mat4, PerspectiveFrustumCornersReachTheClipEdges) {
    const double fov = 35 * PI / 180, aspect = 16.0 / 9.0, near = 0.05, far = 100;
    Mat4 m;
    mat4_perspective(m, fov, aspect, near, far);
    const double half = std::tan(fov / 2);
    for (double d : {near, 1.0, far}) {
        const Vec3 corner = point(m, {half * aspect * d, -half * d, -d});
        EXPECT_NEAR(corner.x, 1.0, 1e-5) << d;
        EXPECT_NEAR(corner.y, -1.0, 1e-5) << d;
    }
    EXPECT_NEAR(point(m, {0, 0, -near}).z, 0.0, 1e-5);
    EXPECT_NEAR(point(m, {0, 0, -far}).z, 1.0, 1e-5);
}

TEST(Mat4, InvertKnownAndGeneralMatrices) {
    Mat4 m = translation(1, 2, 3);
    m[0] = 2;
    m[5] = 4;
    m[10] = 8;
    Mat4 inverse;
    ASSERT_TRUE(mat4_invert(inverse, m));
    Mat4 expected = translation(-0.5, -0.5, -0.375);
    expected[0] = 0.5f;
    expected[5] = 0.25f;
    expected[10] = 0.125f;
    EXPECT_EQ(inverse, expected);

    // A full matrix (rotation, uneven scale, translation, perspective row)
    // times its inverse is the identity, also when inverted in place.
    Mat4 composed, projection, full;
    mat4_compose(composed, {0.3, -1.2, 2.5}, {0.4, -0.7, 1.1}, {1.5, 0.5, 2.0});
    mat4_perspective(projection, 0.9, 1.3, 0.1, 50);
    mat4_multiply(full, projection, composed);
    for (const Mat4& original : {composed, projection, full}) {
        Mat4 in_place = original, product;
        ASSERT_TRUE(mat4_invert(in_place, in_place));
        mat4_multiply(product, original, in_place);
        expect_mat(product, identity(), 1e-5);
    }
}

TEST(Mat4, InvertSingularLeavesIdentity) {
    Mat4 base;
    mat4_compose(base, {1, 2, 3}, {0.2, 0.4, 0.6}, {1, 2, 3});
    std::vector<Mat4> singular;
    for (int c = 0; c < 4; ++c) {  // each column zero in turn
        Mat4 m = base;
        for (int r = 0; r < 4; ++r) m[4 * c + r] = 0;
        singular.push_back(m);
    }
    Mat4 zero_row = base;  // the bottom row zero: an affine map's w lost
    zero_row[15] = 0;
    singular.push_back(zero_row);
    singular.push_back(Mat4{});
    // Two equal columns with exact integer entries.
    singular.push_back(Mat4{1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 0, 0, 5, 0, 0, 1});

    for (size_t i = 0; i < singular.size(); ++i) {
        Mat4 out;
        out.fill(7.0f);
        EXPECT_FALSE(mat4_invert(out, singular[i])) << "case " << i;
        EXPECT_EQ(out, identity()) << "case " << i;
    }
}

TEST(Mat4, ComposeTranslationRotationOrderAndScale) {
    Mat4 m;
    mat4_compose(m, {1, -2, 3}, {0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(m, translation(1, -2, 3));

    struct Case {
        Vec3 rotation;
        Vec3 in;
        Vec3 out;
    };
    const Case cases[] = {
        {{0, 0, PI / 2}, {1, 0, 0}, {0, 1, 0}},
        {{PI / 2, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, PI / 2, 0}, {0, 0, 1}, {1, 0, 0}},
        // Rx * Ry: the y turn acts first (x -> -z), then x (-z -> y).
        {{PI / 2, PI / 2, 0}, {1, 0, 0}, {0, 1, 0}},
        // Ry * Rz: z first (x -> y), y leaves y alone.
        {{0, PI / 2, PI / 2}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        mat4_compose(m, {5, 6, 7}, c.rotation, {1, 1, 1});
        expect_vec(direction(m, c.in), c.out, 1e-6);
    }

    // T * R * S: scaled, then turned, then moved.
    mat4_compose(m, {1, 2, 3}, {0, 0, PI / 2}, {2, 3, 4});
    expect_vec(point(m, {1, 0, 0}), {1, 4, 3}, 1e-6);
    expect_vec(point(m, {0, 1, 0}), {-2, 2, 3}, 1e-6);
    expect_vec(point(m, {0, 0, 1}), {1, 2, 7}, 1e-6);
}

TEST(Mat4, AimCameraLooksAtTargetUpright) {
    const Vec3 eyes[] = {{0, 0, 5}, {3, 0, 0}, {1, 2, 3}, {-4, -1, 0.5}};
    const Vec3 target{-1, 0.5, 2};
    for (Vec3 eye : eyes) {
        Mat4 m;
        mat4_aim_camera(m, eye, target);
        const Vec3 x = column(m, 0), y = column(m, 1), z = column(m, 2);
        // Orthonormal and right-handed.
        EXPECT_NEAR(dot(x, x), 1, 1e-6);
        EXPECT_NEAR(dot(y, y), 1, 1e-6);
        EXPECT_NEAR(dot(z, z), 1, 1e-6);
        EXPECT_NEAR(dot(x, y), 0, 1e-6);
        EXPECT_NEAR(dot(x, z), 0, 1e-6);
        EXPECT_NEAR(x.y * y.z - x.z * y.y, z.x, 1e-6);
        // x stays horizontal and y points up: no roll.
        EXPECT_NEAR(x.y, 0, 1e-7);
        EXPECT_GT(y.y, 0);
        // The camera's -z points at the target; the eye is the translation.
        const Vec3 to_target = target - eye;
        expect_vec(direction(m, {0, 0, -1}), to_target * (1 / vec3_length(to_target)), 1e-6);
        expect_vec(point(m, {0, 0, 0}), eye, 1e-6);
        EXPECT_EQ(m[3], 0);
        EXPECT_EQ(m[7], 0);
        EXPECT_EQ(m[11], 0);
        EXPECT_EQ(m[15], 1);
    }
}

TEST(Mat4, AimCameraDegenerateCases) {
    Mat4 m;
    mat4_aim_camera(m, {1, 2, 3}, {1, 2, 3});  // eye on the target
    EXPECT_EQ(m, (Mat4{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1}));

    struct Case {
        Vec3 eye;
        double z;
    };
    for (Case c : {Case{{0, 5, 0}, 1}, Case{{0, -5, 0}, -1}}) {  // straight above, below
        mat4_aim_camera(m, c.eye, {0, 0, 0});
        for (int i = 0; i < 8; ++i) EXPECT_EQ(m[i], 0) << i;
        EXPECT_EQ(column(m, 2), (Vec3{0, c.z, 0}));
        EXPECT_EQ(m[13], float(c.eye.y));
        Mat4 inverse;
        EXPECT_FALSE(mat4_invert(inverse, m));
    }
}

TEST(Mat4, TransformPointDividesByWUnlessZero) {
    // Bottom row zero: w = 0, so m * (p, 1) comes back undivided.
    Mat4 m = translation(1, 2, 3);
    m[0] = 2;
    m[15] = 0;
    expect_vec(point(m, {1, 1, 1}), {3, 3, 4}, 0);

    // w cancels to exactly 0 for this point only.
    m = translation(1, 2, 3);
    m[3] = 1;
    m[15] = -1;
    expect_vec(point(m, {1, 1, 1}), {2, 3, 4}, 0);
    expect_vec(point(m, {3, 1, 1}), {2, 1.5, 2}, 0);  // w = 2
}

TEST(Mat4, TransformDirectionIgnoresTranslationAndNormalises) {
    Mat4 m;
    mat4_compose(m, {10, 20, 30}, {0, 0, PI / 2}, {3, 3, 3});
    expect_vec(direction(m, {2, 0, 0}), {0, 1, 0}, 1e-6);
    // Too short to have a direction.
    EXPECT_EQ(direction(m, {0, 0, 0}), (Vec3{0, 0, 0}));
    EXPECT_EQ(direction(m, {1e-6, 0, 0}), (Vec3{0, 0, 0}));
    expect_vec(direction(m, {1e-5, 0, 0}), {0, 1, 0}, 1e-6);  // 3e-5 after scaling
}

TEST(Random, Mulberry32KnownSequences) {
    // Reference values worked out once outside this code base, from the
    // published generator.
    struct Case {
        uint32_t seed;
        uint32_t mixed[4];
    };
    const Case cases[] = {
        {0, {1144304738u, 1416247u, 958946056u, 627933444u}},
        {304, {1789529692u, 1513291267u, 3119812775u, 2462263407u}},
        {203, {3325453257u, 1123788095u, 1524804939u, 250713967u}},
    };
    for (const Case& c : cases) {
        uint32_t state = c.seed;
        for (uint32_t expected : c.mixed) {
            const double r = mulberry32_next(state);
            EXPECT_EQ(r, expected / 4294967296.0) << c.seed;
            EXPECT_EQ(mulberry32_mix(state), expected) << c.seed;
        }
    }
    uint32_t state = 0;
    EXPECT_EQ(mulberry32_next(state), 0.26642920868471265);
    EXPECT_EQ(mulberry32_next(state), 0.0003297457005828619);
}

TEST(Random, Mulberry32StateWrapsAndStaysBelowOne) {
    uint32_t state = 0xFFFFFFF0u;
    const double r = mulberry32_next(state);
    EXPECT_EQ(state, 0x6D2B79E5u);
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
}

TEST(Smooth, ClampsAndEases) {
    const double cases[][2] = {
        {-1, 0}, {0, 0}, {0.25, 0.15625}, {0.5, 0.5}, {0.75, 0.84375}, {1, 1}, {3, 1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(smooth(c[0]), c[1]) << c[0];
}

TEST(Spring, LongFramesAreClampedToEightSubSteps) {
    Spring a, b;
    spring_create(a, 13, 160);
    spring_create(b, 13, 160);
    a.velocity = b.velocity = 0.5;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(spring_update(a, 1, 1.0), spring_update(b, 1, 1.0 / 15.0));
        EXPECT_EQ(a.velocity, b.velocity);
    }
}

TEST(Spring, ZeroOrBadStepChangesNothing) {
    for (double dt : {0.0, -0.5, std::nan("")}) {
        Spring s;
        spring_create(s, 4, 50);
        s.value = 0.3;
        s.velocity = 2;
        EXPECT_EQ(spring_update(s, 1, dt), 0.3) << dt;
        EXPECT_EQ(s.velocity, 2) << dt;
    }
}

TEST(Spring, DampingDecaysVelocityExactly) {
    // No stiffness: the velocity decays by exp(-damping dt) whatever the
    // sub-steps, and the value moves by the integral of the sub-steps.
    Spring s;
    spring_create(s, 6, 0);
    s.velocity = 1;
    spring_update(s, 5, 1.0 / 15.0);
    EXPECT_NEAR(s.velocity, std::exp(-6.0 / 15.0), 1e-14);
}

TEST(Spring, IndependentOfFrameRate) {
    // The same second in frames of 1/30 and of 1/120 lands on the same state,
    // both runs using sub-steps of 1/120.
    Spring coarse, fine;
    spring_create(coarse, 13, 160);
    spring_create(fine, 13, 160);
    for (int i = 0; i < 30; ++i) spring_update(coarse, 1, 1.0 / 30.0);
    for (int i = 0; i < 120; ++i) spring_update(fine, 1, 1.0 / 120.0);
    EXPECT_NEAR(coarse.value, fine.value, 1e-12);
    EXPECT_NEAR(coarse.velocity, fine.velocity, 1e-12);
}

TEST(Spring, StiffSpringStaysStableAfterStalls) {
    // 0.1 s frames integrated in one step would explode at this stiffness.
    Spring s;
    spring_create(s, 20, 2000);
    double value = 0;
    for (int i = 0; i < 60; ++i) {
        value = spring_update(s, 1, 0.1);
        ASSERT_LT(std::abs(value), 2.0) << i;
    }
    EXPECT_NEAR(value, 1.0, 1e-6);
}
