// Per-frame audio features from the decibel spectrum: 256 logarithmic bands
// (30 Hz to 16 kHz) with automatic gain, a smoothed spectrum, bass / mid /
// treble, level, spectral centroid, an onset detector and an energy envelope.
// Tuning comes from the global settings, the sensitivity from the
// analysis's owner; main thread only.
#pragma once

#include <cstdint>
#include <span>

constexpr int ANALYSIS_BANDS = 256;
constexpr int ANALYSIS_BINS = 2048;

struct Analysis {
    double bass;                      // 0..1, smoothed mean of the low bands
    double mid;                       // 0..1
    double treble;                    // 0..1
    double edges[ANALYSIS_BANDS][2];  // upper, lower edge of each band, in FFT bins
    double centroid;                  // 0..1, band index / 255
    double envelope;                  // 0..1
    double level;                     // 0..1, mean of spectrum
    double onset;                     // 1 at an onset, then decaying
    int32_t onsets;                   // onsets since init
    float spectrum[ANALYSIS_BANDS];   // 0..1, smoothed bands
    uint8_t spectrum_bytes[ANALYSIS_BANDS];
    int32_t low_split;   // first mid band: 68
    int32_t high_split;  // first treble band: 180
    double flux_mean, flux_variance;
    double low_flux_mean, low_flux_variance;
    double since_beat;                // seconds since the last bass beat
    double average;                   // slow average of the weighted band energy
    float normalised[ANALYSIS_BINS];  // decibel bins mapped to 0..1
    int32_t bin_count;                // FFT size / 2
    double peak;                      // decaying maximum band value
    float previous[ANALYSIS_BANDS];   // last frame's bands
    float bands[ANALYSIS_BANDS];      // this frame's gain-normalised bands
    double since_onset;               // seconds since the last onset
    // The onset detection's gain, 0..1: the owner's to set (the player
    // follows the visitor's setting; offline runs keep the 1 they start with).
    double sensitivity;
};

// What the pictures read of a frame of analysis: the shared values and the
// smoothed spectrum, none of the analyser's workings.
struct Features {
    double bass, mid, treble;         // 0..1
    double centroid;                  // 0..1
    double envelope;                  // 0..1
    double level;                     // 0..1
    double onset;                     // 1 at an onset, then decaying
    int32_t onsets;                   // onsets since init
    std::span<const float> spectrum;  // the smoothed bands; valid while the analysis is
};

// The features of `analysis` as it stands.
Features analysis_features(const Analysis* analysis);

// Zeroes the record and configures it.
void analysis_init(Analysis* analysis, double sample_rate, int fft_size);
// Recomputes the band edges for a new rate or size and clears `normalised`;
// the smoothed features carry over.
void analysis_configure(Analysis* analysis, double sample_rate, int fft_size);
// One frame: `count` decibel bins (-inf allowed) and the frame time. Steps
// longer than 0.05 s are treated as 0.05 s. Returns the new `onset`.
double analysis_update(Analysis* analysis, const float* decibels, int count, double dt);
// The envelope one frame on from `envelope`, lifted by `onset`, against the
// band energies and slow average the record holds now (after an update).
double analysis_envelope_next(const Analysis* analysis, double envelope, double onset, double dt);
// `onset` one frame of decay later.
double analysis_onset_decay(double onset, double dt);
