#include "audio/analyser.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "app/util.h"

void analyser_init(Analyser* analyser, int size) {
    *analyser = {};
    if (size < 1) fatal("Analyser size %d is not a power of two.", size);
    analyser->size = size;
    analyser->imaginary = (float*)calloc((size_t)size, sizeof(float));
    analyser->real = (float*)calloc((size_t)size, sizeof(float));
    analyser->window = (float*)calloc((size_t)size, sizeof(float));
    if (!analyser->imaginary || !analyser->real || !analyser->window) fatal("Out of memory for the analyser.");
    // Periodic Blackman: the denominator is N, not N - 1.
    for (int i = 0; i < size; i++) {
        double x = (double)i / size;
        analyser->window[i] = (float)(0.42 - 0.5 * cos(2 * M_PI * x) + 0.08 * cos(4 * M_PI * x));
    }
}

void analyser_destroy(Analyser* analyser) {
    free(analyser->imaginary);
    free(analyser->real);
    free(analyser->window);
    *analyser = {};
}

void fft(float* real, float* imaginary, int n) {
    if (n < 2) return;
    // Bit-reversal permutation.
    for (int i = 1, j = 0; i < n; i++) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            float t = real[i];
            real[i] = real[j];
            real[j] = t;
            t = imaginary[i];
            imaginary[i] = imaginary[j];
            imaginary[j] = t;
        }
    }
    for (int length = 2; length <= n; length <<= 1) {
        double step_re, step_im;
        if (length == 2) {
            step_re = -1.0;
            step_im = -1.2246467991473532e-16;
        } else {
            double theta = -2 * M_PI / length;
            step_re = cos(theta);
            step_im = sin(theta);
        }
        int half = length / 2;
        for (int s = 0; s < n; s += length) {
            double w_re = 1.0, w_im = 0.0;
            for (int j = 0; j < half; j++) {
                int a = s + j, b = s + j + half;
                double br = real[b], bi = imaginary[b];
                double t_re = br * w_re - bi * w_im;
                double t_im = br * w_im + bi * w_re;
                double ar = real[a], ai = imaginary[a];
                real[b] = (float)(ar - t_re);
                imaginary[b] = (float)(ai - t_im);
                real[a] = (float)(ar + t_re);
                imaginary[a] = (float)(ai + t_im);
                double next_re = w_re * step_re - w_im * step_im;
                w_im = w_re * step_im + w_im * step_re;
                w_re = next_re;
            }
        }
    }
}

static void transform(Analyser* analyser, float* decibels) {
    int n = analyser->size;
    fft(analyser->real, analyser->imaginary, n);
    for (int i = 0; i < n / 2; i++) {
        double m = hypot((double)analyser->real[i], (double)analyser->imaginary[i]) / n;
        decibels[i] = m > 1e-12 ? (float)(20 * log10(m)) : -std::numeric_limits<float>::infinity();
    }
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
