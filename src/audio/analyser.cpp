#include "audio/analyser.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

#include "base/util.h"

void analyser_init(Analyser* analyser, int size) {
    *analyser = {};
    // The transform halves the size stage by stage, and its first stages
    // work on blocks of eight.
    if (size < 8 || (size & (size - 1)) != 0) fatal("Analyser size %d is not a power of two of at least 8.", size);
    analyser->size = size;
    analyser->imaginary = (float*)calloc((size_t)size, sizeof(float));
    analyser->real = (float*)calloc((size_t)size, sizeof(float));
    analyser->window = (float*)calloc((size_t)size, sizeof(float));
    analyser->power = (double*)calloc((size_t)size / 2 + 1, sizeof(double));
    analyser->logs = (double*)calloc((size_t)size / 2 + 1, sizeof(double));
    if (!analyser->imaginary || !analyser->real || !analyser->window || !analyser->power || !analyser->logs)
        fatal("Out of memory for the analyser.");
    // Periodic Blackman: the denominator is N, not N - 1.
    for (int i = 0; i < size; i++) {
        double x = (double)i / size;
        analyser->window[i] =
            (float)(0.42 - 0.5 * cos(2 * std::numbers::pi * x) + 0.08 * cos(4 * std::numbers::pi * x));
    }
}

void analyser_destroy(Analyser* analyser) {
    free(analyser->imaginary);
    free(analyser->real);
    free(analyser->window);
    free(analyser->power);
    free(analyser->logs);
    *analyser = {};
}

// One butterfly of the transform as tuned: t = x[b] * w with the products in
// f64, then x[b] = x[a] - t and x[a] = x[a] + t stored as f32.
static inline void butterfly(float* real, float* imaginary, int a, int b, double w_re, double w_im) {
    double br = real[b], bi = imaginary[b];
    double t_re = br * w_re - bi * w_im;
    double t_im = br * w_im + bi * w_re;
    double ar = real[a], ai = imaginary[a];
    real[b] = (float)(ar - t_re);
    imaginary[b] = (float)(ai - t_im);
    real[a] = (float)(ar + t_re);
    imaginary[a] = (float)(ai + t_im);
}

// Four lanes of f32 storage widened to f64 arithmetic. Without AVX the
// compiler splits them into SSE2 pairs; the results are the same either way
// because each lane does exactly the scalar butterfly's operations (this file
// is compiled without floating-point contraction, so no fused multiply-add).
// The helpers below are static and inlined, so their vector arguments never
// cross a call boundary whose ABI could differ between the two builds.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef float F4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
// Inlined into each build of the transform, so they take its instructions.
#define ORL_INLINE inline __attribute__((always_inline))

// Unaligned, aliasing-safe views of the arrays, so a load or store is one
// instruction.
typedef float F4U __attribute__((vector_size(16), aligned(4), may_alias));
static ORL_INLINE D4 load4(const float* p) { return __builtin_convertvector(*(const F4U*)p, D4); }
static ORL_INLINE D4 load4(const double* p) {
    D4 v;
    memcpy(&v, p, sizeof v);
    return v;
}
static ORL_INLINE F4 narrow(D4 v) { return __builtin_convertvector(v, F4); }
static ORL_INLINE void store4(float* p, F4 v) { *(F4U*)p = v; }

// Four butterflies: b becomes a - t and a becomes a + t, t = b * w.
static ORL_INLINE void butterfly4(D4& ar, D4& ai, D4& br, D4& bi, D4 wr, D4 wi) {
    D4 t_re = br * wr - bi * wi;
    D4 t_im = br * wi + bi * wr;
    br = ar - t_re;
    bi = ai - t_im;
    ar = ar + t_re;
    ai = ai + t_im;
}

// The stages of lengths 2 and 4 have too few butterflies per block for four
// lanes, so they take four blocks' worth at once from eight values, picking
// the a and b positions apart with shuffles and putting them back after.
static ORL_INLINE void first_stages(float* real, float* imaginary, int n, const double* twiddle_re,
                                    const double* twiddle_im, int length) {
    for (int s = 0; s < n; s += 8) {
        F4 r0, r1, i0, i1;
        memcpy(&r0, real + s, 16);
        memcpy(&r1, real + s + 4, 16);
        memcpy(&i0, imaginary + s, 16);
        memcpy(&i1, imaginary + s + 4, 16);
        D4 ar, ai, br, bi, wr, wi;
        if (length == 2) {
            ar = __builtin_convertvector(__builtin_shufflevector(r0, r1, 0, 2, 4, 6), D4);
            br = __builtin_convertvector(__builtin_shufflevector(r0, r1, 1, 3, 5, 7), D4);
            ai = __builtin_convertvector(__builtin_shufflevector(i0, i1, 0, 2, 4, 6), D4);
            bi = __builtin_convertvector(__builtin_shufflevector(i0, i1, 1, 3, 5, 7), D4);
            wr = D4{} + twiddle_re[0];
            wi = D4{} + twiddle_im[0];
        } else {
            ar = __builtin_convertvector(__builtin_shufflevector(r0, r1, 0, 1, 4, 5), D4);
            br = __builtin_convertvector(__builtin_shufflevector(r0, r1, 2, 3, 6, 7), D4);
            ai = __builtin_convertvector(__builtin_shufflevector(i0, i1, 0, 1, 4, 5), D4);
            bi = __builtin_convertvector(__builtin_shufflevector(i0, i1, 2, 3, 6, 7), D4);
            wr = D4{twiddle_re[0], twiddle_re[1], twiddle_re[0], twiddle_re[1]};
            wi = D4{twiddle_im[0], twiddle_im[1], twiddle_im[0], twiddle_im[1]};
        }
        butterfly4(ar, ai, br, bi, wr, wi);
        F4 fa = narrow(ar), fb = narrow(br), ga = narrow(ai), gb = narrow(bi);
        if (length == 2) {
            r0 = __builtin_shufflevector(fa, fb, 0, 4, 1, 5);
            r1 = __builtin_shufflevector(fa, fb, 2, 6, 3, 7);
            i0 = __builtin_shufflevector(ga, gb, 0, 4, 1, 5);
            i1 = __builtin_shufflevector(ga, gb, 2, 6, 3, 7);
        } else {
            r0 = __builtin_shufflevector(fa, fb, 0, 1, 4, 5);
            r1 = __builtin_shufflevector(fa, fb, 2, 3, 6, 7);
            i0 = __builtin_shufflevector(ga, gb, 0, 1, 4, 5);
            i1 = __builtin_shufflevector(ga, gb, 2, 3, 6, 7);
        }
        memcpy(real + s, &r0, 16);
        memcpy(real + s + 4, &r1, 16);
        memcpy(imaginary + s, &i0, 16);
        memcpy(imaginary + s + 4, &i1, 16);
    }
}

// Where the processor has AVX2 the loader picks a build of the transform
// with four-lane f64 arithmetic; the operations, and so the results, are
// the same as the default build's. The resolver runs before a sanitizer
// runtime is ready, so sanitized builds take the default build.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ORL_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORL_WIDE_CLONES
#endif

// The step between twiddles of a stage: e^(-2 pi i / length).
static void twiddle_step(int length, double* step_re, double* step_im) {
    if (length == 2) {
        *step_re = -1.0;
        *step_im = -1.2246467991473532e-16;
    } else {
        double theta = -2 * std::numbers::pi / length;
        *step_re = cos(theta);
        *step_im = sin(theta);
    }
}

// The twiddles of every stage up to length 4096, each stage generated by
// recurrence from w = 1 (every block of a stage uses the same j-th value).
// Stage `length` keeps its length/2 values from index length/2 on. Built
// once: the recurrence is a long dependent chain, too slow to redo per read.
constexpr int TWIDDLE_HALF = 2048;
struct Twiddles {
    alignas(32) double re[2 * TWIDDLE_HALF];
    alignas(32) double im[2 * TWIDDLE_HALF];
    uint16_t reversed[2 * TWIDDLE_HALF];  // i with its 12 bits in reverse order
};

static const Twiddles& stage_twiddles() {
    static Twiddles table;
    static const bool built = [] {
        Twiddles* t = &table;
        for (int i = 0; i < 2 * TWIDDLE_HALF; i++) {
            int r = 0;
            for (int bit = 0; bit < 12; bit++) r |= ((i >> bit) & 1) << (11 - bit);
            t->reversed[i] = (uint16_t)r;
        }
        for (int half = 1; half <= TWIDDLE_HALF; half <<= 1) {
            double step_re, step_im;
            twiddle_step(2 * half, &step_re, &step_im);
            double w_re = 1.0, w_im = 0.0;
            for (int j = 0; j < half; j++) {
                t->re[half + j] = w_re;
                t->im[half + j] = w_im;
                double next_re = w_re * step_re - w_im * step_im;
                w_im = w_re * step_im + w_im * step_re;
                w_re = next_re;
            }
        }
        return true;
    }();
    (void)built;
    return table;
}

ORL_WIDE_CLONES
void fft(float* real, float* imaginary, int n) {
    if (n < 2) return;
    const Twiddles& twiddles = stage_twiddles();
    // Bit-reversal permutation.
    if (n <= 2 * TWIDDLE_HALF) {
        int shift = __builtin_ctz(2 * TWIDDLE_HALF) - __builtin_ctz(n);
        for (int i = 1; i < n; i++) {
            int j = twiddles.reversed[i] >> shift;
            if (i < j) {
                std::swap(real[i], real[j]);
                std::swap(imaginary[i], imaginary[j]);
            }
        }
    } else {
        for (int i = 1, j = 0; i < n; i++) {
            int bit = n >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) {
                std::swap(real[i], real[j]);
                std::swap(imaginary[i], imaginary[j]);
            }
        }
    }
    for (int length = 2; length <= n; length <<= 1) {
        int half = length / 2;
        if (half > TWIDDLE_HALF) {
            // Beyond the table: the plain loop, twiddle walked per block.
            double step_re, step_im;
            twiddle_step(length, &step_re, &step_im);
            for (int s = 0; s < n; s += length) {
                double w_re = 1.0, w_im = 0.0;
                for (int j = 0; j < half; j++) {
                    butterfly(real, imaginary, s + j, s + j + half, w_re, w_im);
                    double next_re = w_re * step_re - w_im * step_im;
                    w_im = w_re * step_im + w_im * step_re;
                    w_re = next_re;
                }
            }
            continue;
        }
        const double* twiddle_re = twiddles.re + half;
        const double* twiddle_im = twiddles.im + half;
        if (length <= 4 && n >= 8) {
            first_stages(real, imaginary, n, twiddle_re, twiddle_im, length);
            continue;
        }
        for (int s = 0; s < n; s += length) {
            int j = 0;
            for (; j + 3 < half; j += 4) {
                int a = s + j, b = a + half;
                D4 ar = load4(real + a), ai = load4(imaginary + a);
                D4 br = load4(real + b), bi = load4(imaginary + b);
                butterfly4(ar, ai, br, bi, load4(twiddle_re + j), load4(twiddle_im + j));
                store4(real + a, narrow(ar));
                store4(imaginary + a, narrow(ai));
                store4(real + b, narrow(br));
                store4(imaginary + b, narrow(bi));
            }
            for (; j < half; j++) butterfly(real, imaginary, s + j, s + j + half, twiddle_re[j], twiddle_im[j]);
        }
    }
}

// The decibel level of one bin exactly as defined: the magnitude through
// hypot, scaled by 1/N, then 20 log10, with -inf at or below 1e-12.
static float bin_decibels(float re, float im, int n) {
    double m = hypot((double)re, (double)im) / n;
    return m > 1e-12 ? (float)(20 * log10(m)) : -std::numeric_limits<float>::infinity();
}

// The natural logarithm of positive normal values, four at a time, to
// within 1e-13: s = 2^e * x with x in [sqrt(1/2), sqrt(2)), and
// log x = 2 atanh(r), r = (x - 1) / (x + 1), |r| < 0.172, summed to r^15
// (the rest of the series is below 2e-14).
typedef long long I4 __attribute__((vector_size(32)));
ORL_WIDE_CLONES
static void log4(const double* in, double* out, int count) {
    for (int i = 0; i + 3 < count; i += 4) {
        D4 s = load4(in + i);
        I4 bits;
        memcpy(&bits, &s, sizeof bits);
        I4 e = ((bits >> 52) & 0x7ff) - 1023;
        I4 mantissa = (bits & 0x000fffffffffffffLL) | 0x3ff0000000000000LL;
        D4 x;
        memcpy(&x, &mantissa, sizeof x);
        I4 big = (I4)(x > 1.4142135623730951);  // all ones where true
        D4 halve;
        I4 halve_bits = (big & 0x3fe0000000000000LL) | (~big & 0x3ff0000000000000LL);
        memcpy(&halve, &halve_bits, sizeof halve);
        x = x * halve;
        e = e - big;  // big is -1 where true
        D4 r = (x - 1.0) / (x + 1.0);
        D4 r2 = r * r;
        D4 p = D4{} + 1.0 / 15.0;
        for (int k = 13; k >= 1; k -= 2) p = p * r2 + 1.0 / k;
        D4 exponent = __builtin_convertvector(e, D4);
        // ln 2 in two parts so e * ln2_high is exact.
        D4 result = exponent * 0.6931471803691238 + (2.0 * r * p + exponent * 1.9082149292705877e-10);
        memcpy(out + i, &result, sizeof result);
    }
}

// Rounds the fast path's levels to f32 four at a time where every value
// within 1e-10 dB rounds the same way, and marks the rest NaN for the exact
// path; a bin whose power is outside the fast range is marked too.
ORL_WIDE_CLONES
static void decibels_round(const double* power, const double* logs, int count, double scale, double offset,
                           double floor_power, double ceiling_power, float* decibels) {
    constexpr double MARGIN = 1e-10;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i + 3 < count; i += 4) {
        D4 p = load4(power + i);
        D4 y = scale * load4(logs + i) - offset;
        F4 below = narrow(y - MARGIN), above = narrow(y + MARGIN);
        typedef int I4x32 __attribute__((vector_size(16)));
        I4x32 ok = (below == above) & __builtin_convertvector((p > floor_power) & (p < ceiling_power), I4x32);
        F4 out = ok ? below : F4{} + nan;
        store4(decibels + i, out);
    }
}

static void transform(Analyser* analyser, float* decibels) {
    int n = analyser->size;
    float* re = analyser->real;
    float* im = analyser->imaginary;
    fft(re, im, n);
    // The fast path: 20 log10(|z| / N) = (10 / ln 10) ln(re^2 + im^2) -
    // 20 log10 N, with squares of f32 values exact in f64. Its error is below
    // 1e-12 dB, so wherever every value within 1e-10 dB of it rounds to the
    // same f32 the exact definition does too; the rare bins near a rounding
    // boundary, near the floor or not finite take the exact path. The output
    // is the exact path's, bit for bit, at a fraction of the cost.
    int half = n / 2;
    double* power = analyser->power;
    double* logs = analyser->logs;
    for (int i = 0; i < half; i++) power[i] = (double)re[i] * re[i] + (double)im[i] * im[i];
    // Below this the magnitude is near the 1e-12 floor or the power could be
    // subnormal: exact path. 1e-12 N squared, with room for the rounding.
    const double floor_power = 1.001e-24 * (double)n * n, ceiling_power = 1e300;
    int quads = half & ~3;
    for (int i = 0; i < quads; i++) logs[i] = power[i] > floor_power && power[i] < ceiling_power ? power[i] : 1.0;
    log4(logs, logs, quads);
    decibels_round(power, logs, quads, 10 / std::numbers::ln10, 20 * log10((double)n), floor_power, ceiling_power,
                   decibels);
    for (int i = 0; i < half; i++)
        if (i >= quads || !(decibels[i] == decibels[i])) decibels[i] = bin_decibels(re[i], im[i], n);
}

void analyser_read(Analyser* analyser, const float* samples, float* decibels) {
    int n = analyser->size;
    for (int i = 0; i < n; i++) {
        analyser->real[i] = samples[i] * analyser->window[i];
        analyser->imaginary[i] = 0;
    }
    transform(analyser, decibels);
}

void analyser_read_at(Analyser* analyser, const float* samples, uint64_t count, double rate, double time,
                      float* decibels) {
    int n = analyser->size;
    // A position far outside any track (or NaN) reads as silence; the clamp
    // keeps the index arithmetic below from overflowing.
    double position = time * rate;
    if (!(position > -1e15 && position < 1e15)) position = -1e15;
    int64_t end = (int64_t)llround(position);
    int64_t first = end - n;
    for (int k = 0; k < n; k++) {
        int64_t index = first + k;
        float sample = (index >= 0 && (uint64_t)index < count) ? samples[index] : 0.0f;
        analyser->real[k] = sample * analyser->window[k];
        analyser->imaginary[k] = 0;
    }
    transform(analyser, decibels);
}
