/*
 * Builds, chains and inverts the matrices that place objects and the camera, and applies them to
 * points and directions. The pieces combine as projection * inverse(camera) * object:
 * mat4_perspective, then mat4_invert of a mat4_aim_camera result, then mat4_compose, joined by
 * mat4_multiply. Angles and vectors are worked in f64 and rounded when an element is stored, while
 * products and cofactors are f32. The functions share no state, so the order of calls matters only
 * through the matrices passed on.
 */
#include "gpu/maths.h"

#include <numbers>

void mat4_identity(Mat4& out) { out = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Column j of the result is a applied to column j of b, so b acts on a point first. With a moving
// x by 5 and b scaling by 2, r[0] = 2 and r[12] = 5, and x = 1 goes to 7.
void mat4_multiply(Mat4& out, const Mat4& a, const Mat4& b) {
    // Built in a temporary so that out may alias a or b.
    Mat4 r;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[4 * k + i] * b[4 * j + k];
            r[4 * j + i] = sum;
        }
    }
    out = r;
}

// All sixteen elements are copied before out is written, which is what lets out be m itself.
bool mat4_invert(Mat4& out, const Mat4& m) {
    // a<c><r>: element of column c, row r.
    const float a00 = m[0], a01 = m[1], a02 = m[2], a03 = m[3];
    const float a10 = m[4], a11 = m[5], a12 = m[6], a13 = m[7];
    const float a20 = m[8], a21 = m[9], a22 = m[10], a23 = m[11];
    const float a30 = m[12], a31 = m[13], a32 = m[14], a33 = m[15];

    // 2 x 2 sub-determinants of columns 0-1 and of columns 2-3.
    const float b00 = a00 * a11 - a01 * a10;
    const float b01 = a00 * a12 - a02 * a10;
    const float b02 = a00 * a13 - a03 * a10;
    const float b03 = a01 * a12 - a02 * a11;
    const float b04 = a01 * a13 - a03 * a11;
    const float b05 = a02 * a13 - a03 * a12;
    const float b06 = a20 * a31 - a21 * a30;
    const float b07 = a20 * a32 - a22 * a30;
    const float b08 = a20 * a33 - a23 * a30;
    const float b09 = a21 * a32 - a22 * a31;
    const float b10 = a21 * a33 - a23 * a31;
    const float b11 = a22 * a33 - a23 * a32;

    // The cofactors are stored already transposed and signed, so dividing by the determinant is
    // all that remains. For a diagonal of 2, 4, 5, 1: b11 = 5, adj[0] = 4 * 5 = 20, det = 2 * 20 =
    // 40 and out[0] = 0.5.
    const float adj[16] = {
        a11 * b11 - a12 * b10 + a13 * b09, a02 * b10 - a01 * b11 - a03 * b09, a31 * b05 - a32 * b04 + a33 * b03,
        a22 * b04 - a21 * b05 - a23 * b03, a12 * b08 - a10 * b11 - a13 * b07, a00 * b11 - a02 * b08 + a03 * b07,
        a32 * b02 - a30 * b05 - a33 * b01, a20 * b05 - a22 * b02 + a23 * b01, a10 * b10 - a11 * b08 + a13 * b06,
        a01 * b08 - a00 * b10 - a03 * b06, a30 * b04 - a31 * b02 + a33 * b00, a21 * b02 - a20 * b04 - a23 * b00,
        a11 * b07 - a10 * b09 - a12 * b06, a00 * b09 - a01 * b07 + a02 * b06, a31 * b01 - a30 * b03 - a32 * b00,
        a20 * b03 - a21 * b01 + a22 * b00,
    };

    // Expansion along the first column.
    const double det = double(a00) * adj[0] + double(a01) * adj[4] + double(a02) * adj[8] + double(a03) * adj[12];
    if (det == 0.0) {
        mat4_identity(out);
        return false;
    }
    for (int i = 0; i < 16; ++i) out[i] = float(adj[i] / det);
    return true;
}

// aspect must not be 0 and near must differ from far, since both are divisors.
void mat4_perspective(Mat4& out, double fov, double aspect, double near, double far) {
    // tan(pi/2 - fov/2) is the cotangent of half the field of view: 1 for 90 degrees, larger for a
    // narrower view.
    const double f = std::tan(std::numbers::pi / 2.0 - fov / 2.0);
    const double nf = 1.0 / (near - far);
    out = {};
    out[0] = float(f / aspect);
    out[5] = float(f);
    // With near 1 and far 3, nf = -0.5 and elements 10 and 14 are both -1.5. A point at z = -1
    // gets depth 0, and one at z = -3 gets 3, divided by w = 3 to give 1.
    out[10] = float(far * nf);
    // Puts -z into w, so the later division by w shrinks distant things.
    out[11] = -1.0f;
    out[14] = float(near * far * nf);
}

void mat4_compose(Mat4& out, Vec3 position, Vec3 rotation, Vec3 scale) {
    const double cx = std::cos(rotation.x), sx = std::sin(rotation.x);
    const double cy = std::cos(rotation.y), sy = std::sin(rotation.y);
    const double cz = std::cos(rotation.z), sz = std::sin(rotation.z);
    // Each scale factor multiplies a whole column, so scaling happens along the object's own axes
    // before it is turned.
    out[0] = float(cy * cz * scale.x);
    out[1] = float((cx * sz + sx * sy * cz) * scale.x);
    out[2] = float((sx * sz - cx * sy * cz) * scale.x);
    out[3] = 0.0f;
    out[4] = float(-cy * sz * scale.y);
    out[5] = float((cx * cz - sx * sy * sz) * scale.y);
    out[6] = float((sx * cz + cx * sy * sz) * scale.y);
    out[7] = 0.0f;
    out[8] = float(sy * scale.z);
    out[9] = float(-sx * cy * scale.z);
    out[10] = float(cx * cy * scale.z);
    out[11] = 0.0f;
    out[12] = float(position.x);
    out[13] = float(position.y);
    out[14] = float(position.z);
    out[15] = 1.0f;
}

void mat4_aim_camera(Mat4& out, Vec3 eye, Vec3 target) {
    // The zeroed axes and the eye are stored first, so both early returns below leave a fully
    // written matrix.
    out = {};
    out[12] = float(eye.x);
    out[13] = float(eye.y);
    out[14] = float(eye.z);
    out[15] = 1.0f;

    Vec3 z = eye - target;
    const double z_length = vec3_length(z);
    if (z_length <= 1e-5) return;
    z = z * (1.0 / z_length);
    out[8] = float(z.x);
    out[9] = float(z.y);
    out[10] = float(z.z);

    // x = up x z with up = (0, 1, 0).
    Vec3 x{z.z, 0.0, -z.x};
    const double x_length = vec3_length(x);
    if (x_length <= 1e-5) return;
    x = x * (1.0 / x_length);
    // y = z x x needs no normalising, as z and x are perpendicular unit vectors. From eye (0, 0,
    // 5) to the origin, z = (0, 0, 1), x = (1, 0, 0) and y = (0, 1, 0).
    const Vec3 y{z.y * x.z - z.z * x.y, z.z * x.x - z.x * x.z, z.x * x.y - z.y * x.x};
    out[0] = float(x.x);
    out[1] = float(x.y);
    out[2] = float(x.z);
    out[4] = float(y.x);
    out[5] = float(y.y);
    out[6] = float(y.z);
}

Vec3& mat4_transform_point(Vec3& out, const Mat4& m, Vec3 p) {
    double w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    // Only an exact 0 is replaced; a negative w, as for a point behind a perspective camera, is
    // divided by as it is.
    if (w == 0.0) w = 1.0;
    const Vec3 r{
        (m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]) / w,
        (m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]) / w,
        (m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]) / w,
    };
    out = r;
    return out;
}

// Leaves out the translation column, as a direction has no position. Uneven scale in m also bends
// surface normals, which would need the inverse transpose instead.
Vec3& mat4_transform_direction(Vec3& out, const Mat4& m, Vec3 d) {
    const Vec3 v{
        m[0] * d.x + m[4] * d.y + m[8] * d.z,
        m[1] * d.x + m[5] * d.y + m[9] * d.z,
        m[2] * d.x + m[6] * d.y + m[10] * d.z,
    };
    const double length = vec3_length(v);
    out = length > 1e-5 ? v * (1.0 / length) : Vec3{0.0, 0.0, 0.0};
    return out;
}
