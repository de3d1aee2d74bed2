// 4 x 4 matrices in the layout the GPU reads, the f64 vector they act on, and
// the two small numeric helpers every module shares: the mulberry32
// generator and the smooth step.
//
// A Mat4 holds 16 f32 in column-major order: element (row r, column c) is at
// index 4c + r and the translation sits in 12, 13, 14. Points are column
// vectors multiplied on the right (M * p). WGSL's mat4x4f reads exactly this
// layout from a uniform buffer, so a Mat4 is copied into uniforms unchanged.
// Vectors are f64; matrices are f32. Nothing here allocates, keeps state or
// fails.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

using Mat4 = std::array<float, 16>;

struct Vec3 {
    double x;
    double y;
    double z;
};

constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator*(Vec3 v, double s) { return {v.x * s, v.y * s, v.z * s}; }
constexpr Vec3 operator*(double s, Vec3 v) { return v * s; }
constexpr bool operator==(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline double vec3_length(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// out = identity.
void mat4_identity(Mat4& out);

// out = a * b, accumulated in f32. out may be a or b.
void mat4_multiply(Mat4& out, const Mat4& a, const Mat4& b);

// out = inverse of m by the adjugate: f32 cofactors, an f64 determinant and an
// f64 division rounded to f32. A determinant of exactly 0 leaves the identity
// in out and returns false. out may be m.
bool mat4_invert(Mat4& out, const Mat4& m);

// Right-handed perspective looking down -z, vertical field of view in
// radians, aspect = width / height. Depth runs from 0 at the near plane to 1
// at the far plane (WebGPU clip space, not -1..1).
void mat4_perspective(Mat4& out, double fov, double aspect, double near, double far);

// out = T * R * S with R = Rx * Ry * Rz of the Euler angles in radians (the
// object is turned about z first, then y, then x).
void mat4_compose(Mat4& out, Vec3 position, Vec3 rotation, Vec3 scale);

// World matrix of a camera at eye looking at target with world up (0, 1, 0):
// columns x, y, z and (eye, 1), z pointing from target to eye. When eye and
// target (nearly) coincide the three axis columns are zero; looking straight up
// or down only the z column is set. Either way the matrix is singular and its
// inverse falls back to the identity.
void mat4_aim_camera(Mat4& out, Vec3 eye, Vec3 target);

// out = (m * (p, 1)).xyz / w in f64, where w = 1 when the bottom row gives
// exactly 0. Returns out.
Vec3& mat4_transform_point(Vec3& out, const Mat4& m, Vec3 p);

// out = upper 3 x 3 of m times d, normalised; (0, 0, 0) when its length is at
// most 1e-5. Returns out.
Vec3& mat4_transform_direction(Vec3& out, const Mat4& m, Vec3 d);

// mulberry32, the one pseudo-random generator. Each user keeps its own 32-bit
// state from a fixed seed, so the same audio draws the same numbers.
//
// The mixing of an already advanced state, for users that advance the state
// themselves and mix it later.
constexpr uint32_t mulberry32_mix(uint32_t state) {
    uint32_t t = state;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return t ^ (t >> 14);
}

// One draw: advances the state by 0x6D2B79F5 and returns the mixed state
// divided by 2^32, in [0, 1).
constexpr double mulberry32_next(uint32_t& state) {
    state += 0x6D2B79F5u;
    return mulberry32_mix(state) / 4294967296.0;
}

// x clamped to 0..1, then x^2 (3 - 2x).
constexpr double smooth(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}
