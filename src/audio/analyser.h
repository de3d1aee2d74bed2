// The spectrum analyser: one window of mono samples in, a magnitude spectrum
// in decibels out. The window size N is a power of two (4096 here), so one
// read gives N/2 bins; bin 0 is DC and the Nyquist bin is not produced.
#pragma once

#include <cstdint>

struct Analyser {
    int size;          // N
    float* imaginary;  // N, imaginary parts during the transform
    float* real;       // N, windowed samples, then real parts
    float* window;     // N, the periodic Blackman window
    double* power;     // N/2, squared magnitudes during the decibel conversion
    double* logs;      // N/2, their logarithms
};

// Allocates the arrays (zero-filled) and computes the window. A size that is
// not a power of two of at least 8, or running out of memory, is fatal.
void analyser_init(Analyser* analyser, int size);
// Frees the arrays and zeroes the record; safe on a zeroed record.
void analyser_destroy(Analyser* analyser);

// samples: N values, oldest first. decibels: N/2 values; -inf where the
// magnitude is at or below 1e-12.
void analyser_read(Analyser* analyser, const float* samples, float* decibels);

// The N samples that end at `time` seconds into a mono track, with silence
// in place of samples before the start or past the end, then as analyser_read.
void analyser_read_at(Analyser* analyser, const float* samples, uint64_t count, double rate, double time,
                      float* decibels);

// In-place forward radix-2 transform (e^(-2*pi*i*k*t/n), unscaled); n a power
// of two, nothing for n < 2.
void fft(float* real, float* imaginary, int n);
