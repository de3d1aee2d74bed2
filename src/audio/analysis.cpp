/*
 * Turns each frame of decibel bins into the smoothed features held in one Analysis record, which
 * analysis_features then exposes to readers. analysis_init has to come first, since
 * analysis_update relies on the band edges, bin count and running statistics already in the
 * record. An update maps bins to 0..1, gathers them into bands and scales those by a decaying
 * peak. The scaled bands then feed the smoothed spectrum, the bass, mid and treble levels and the
 * flux that detects onsets. The envelope comes last because it depends on those levels and on the
 * onset.
 */
#include "audio/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/settings.h"

// NaN (from a file holding non-finite samples) reads as 0 so it cannot
// poison the running statistics.
static double clamp01(double x) { return !(x > 0) ? 0 : x > 1 ? 1 : x; }

// The fraction of the distance to the target covered in h seconds at `rate`.
static double approach(double rate, double h) { return 1 - exp(-rate * h); }

// The scalars are copied, but the spectrum is a view into the record, so a later update changes
// what an earlier Features shows.
Features analysis_features(const Analysis* a) {
    return Features{a->bass,     a->mid,      a->treble,
                    a->centroid, a->envelope, a->level,
                    a->onset,    a->onsets,   std::span<const float>(a->spectrum)};
}

void analysis_init(Analysis* analysis, double sample_rate, int fft_size) {
    memset(analysis, 0, sizeof *analysis);
    analysis->low_split = 68;
    analysis->high_split = 180;
    // Infinite timers let the very first beat or onset pass the minimum-gap tests.
    analysis->since_beat = std::numeric_limits<double>::infinity();
    analysis->since_onset = std::numeric_limits<double>::infinity();
    analysis->sensitivity = 1;
    analysis_configure(analysis, sample_rate, fft_size);
}

void analysis_configure(Analysis* analysis, double sample_rate, int fft_size) {
    double hz_per_bin = sample_rate / fft_size;
    for (int k = 0; k < ANALYSIS_BANDS; k++) {
        // Edges are spaced geometrically and neighbouring bands share one. At 48000 Hz and size
        // 2048 a bin is 23.4375 Hz wide, so band 0 runs from about 1.28 to 1.31 bins.
        analysis->edges[k][0] = 30 * pow(16000.0 / 30, (k + 1) / 256.0) / hz_per_bin;
        analysis->edges[k][1] = 30 * pow(16000.0 / 30, k / 256.0) / hz_per_bin;
    }
    // Fixed capacity: larger transforms only use their first 2048 bins.
    analysis->bin_count = std::min(fft_size / 2, ANALYSIS_BINS);
    // An update writes only the bins it is given while the bands read up to bin_count, so values
    // from the old size must not linger.
    memset(analysis->normalised, 0, sizeof analysis->normalised);
}

// Four lanes of f64 for the per-bin loops: each lane does the scalar
// operations, so the values are the same, at a fraction of the cost.
typedef float F4 __attribute__((vector_size(16), aligned(4), may_alias));
typedef double D4 __attribute__((vector_size(32)));
typedef long long L4 __attribute__((vector_size(32)));

// normalised[i] = clamp01((decibels[i] - low) / range) as f32, with -inf
// and NaN reading as 0.
static void normalise(const float* decibels, int n, double low, double range, float* normalised) {
    int i = 0;
    for (; i + 3 < n; i += 4) {
        D4 x = (__builtin_convertvector(*(const F4*)(decibels + i), D4) - low) / range;
        // Each comparison gives a per-lane mask. NaN fails x > 0 and so takes the zero branch,
        // matching clamp01.
        L4 positive = (L4)(x > 0.0), over = (L4)(x > 1.0);
        D4 clamped = positive ? (over ? D4{} + 1.0 : x) : D4{};
        *(F4*)(normalised + i) = __builtin_convertvector(clamped, F4);
    }
    for (; i < n; i++) normalised[i] = (float)clamp01((decibels[i] - low) / range);
}

// The largest of v[from..to) and 0, in f32 (the same value the f64 maximum
// would give, since every v is an f32).
static float largest(const float* v, int from, int to) {
    // Starting from zero makes an empty range return 0.
    F4 best4 = {0, 0, 0, 0};
    int i = from;
    for (; i + 3 < to; i += 4) {
        F4 x = *(const F4*)(v + i);
        best4 = x > best4 ? x : best4;
    }
    float best = std::max(std::max(best4[0], best4[1]), std::max(best4[2], best4[3]));
    for (; i < to; i++) best = std::max(best, v[i]);
    return best;
}

static double band_sample(const float* v, int bins, double upper, double lower) {
    if (bins <= 0) return 0;
    // Bin i has its centre at i + 0.5, hence the half-bin shift. Edges 9.8 and 10.4 give c = 9.6,
    // so the result lies 0.6 of the way from v[9] to v[10]. Past either end the nearest bin is
    // used.
    if (upper - lower < 1) {
        // Narrower than a bin: interpolate at the band's centre.
        double c = (upper + lower) / 2 - 0.5;
        int i = std::max((int)floor(c), 0);
        if (i > bins - 1) i = bins - 1;
        double f = clamp01(c - i);
        return v[i] + (v[std::min(i + 1, bins - 1)] - v[i]) * f;
    }
    // Rounding outwards includes partly covered bins: edges 20.3 and 22.1 read bins 20 to 22. A
    // wide band starting beyond the last bin reads 0.
    return largest(v, (int)floor(lower), std::min((int)ceil(upper), bins));
}

static double mean(const float* v, int from, int to) {
    if (to <= from) return 0;
    double sum = 0;
    for (int k = from; k < to; k++) sum += v[k];
    return sum / (to - from);
}

static void smooth_towards(double* value, double target, double attack, double release, double h) {
    // The exponential step makes smoothing independent of frame rate: for a fixed target, two half
    // steps equal one whole step.
    double rate = target > *value ? attack : release;
    *value += approach(rate, h) * (target - *value);
}

double analysis_envelope_next(const Analysis* a, double envelope, double onset, double dt) {
    const Tuning& s = settings;
    double h = std::min(dt, 0.05);
    double e = 0.5 * a->bass + 0.35 * a->mid + 0.15 * a->treble;
    double x = clamp01((e - a->average) / s.envelope_range + s.envelope_bias);
    // The smoothstep curve flattens both ends, so x = 0.25 becomes about 0.156. A fresh onset of 1
    // raises the target to at least 0.9.
    double target = std::max(0.9 * onset, x * x * (3 - 2 * x));
    smooth_towards(&envelope, target, s.envelope_attack, s.envelope_release, h);
    return envelope;
}

double analysis_onset_decay(double onset, double dt) {
    double h = std::min(dt, 0.05);
    // The setting is a half-life in seconds; zero or less drops the onset at once.
    return onset * (settings.onset_decay > 0 ? pow(0.5, h / settings.onset_decay) : 0);
}

double analysis_update(Analysis* a, const float* decibels, int count, double dt) {
    const Tuning& s = settings;
    double h = std::min(dt, 0.05);
    int bins = a->bin_count;

    // 1. Normalise (-inf maps to 0 through the clamp).
    int n = std::min(count, bins);
    double range = s.decibels_max - s.decibels_min;
    normalise(decibels, n, s.decibels_min, range, a->normalised);

    // 2. Bands.
    double mx = 0;
    for (int k = 0; k < ANALYSIS_BANDS; k++) {
        a->bands[k] = (float)band_sample(a->normalised, bins, a->edges[k][0], a->edges[k][1]);
        mx = std::max(mx, (double)a->bands[k]);
    }

    // 3. Automatic gain.
    double decay = s.gain_decay > 0 ? pow(0.5, h / s.gain_decay) : 0;
    // The peak rises immediately but halves only every gain_decay seconds, so quiet passages
    // regain full scale gradually. The floor limits how far near-silence is amplified.
    a->peak = std::max(mx, decay * a->peak);
    double g = std::max(a->peak, s.gain_floor);
    for (int k = 0; k < ANALYSIS_BANDS; k++) a->bands[k] = (float)std::min(a->bands[k] / g, 1.0);

    // 4. Spectrum.
    double sum = 0, weighted = 0;
    double attack = approach(s.spectrum_attack, h), release = approach(s.spectrum_release, h);
    for (int k = 0; k < ANALYSIS_BANDS; k++) {
        double x = a->bands[k], v = a->spectrum[k];
        v = v + (x > v ? attack : release) * (x - v);
        a->spectrum[k] = (float)v;
        a->spectrum_bytes[k] = (uint8_t)roundf(a->spectrum[k] * 255);
        sum += a->spectrum[k];
        weighted += (k / 255.0) * a->spectrum[k];
    }

    // 5. Level and centroid.
    a->level = sum / ANALYSIS_BANDS;
    // In near-silence the ratio would be meaningless, so the last centroid is kept.
    if (sum > 0.001) a->centroid = weighted / sum;

    // 6. Band levels, from the unsmoothed bands.
    int low = std::clamp(a->low_split, 0, ANALYSIS_BANDS), high = std::clamp(a->high_split, low, ANALYSIS_BANDS);
    smooth_towards(&a->bass, mean(a->bands, 0, low), s.band_attack, s.band_release, h);
    smooth_towards(&a->mid, mean(a->bands, low, high), s.band_attack, s.band_release, h);
    smooth_towards(&a->treble, mean(a->bands, high, ANALYSIS_BANDS), s.band_attack, s.band_release, h);

    // 7. Flux.
    double flux_sum = 0, low_sum = 0;
    for (int k = 0; k < ANALYSIS_BANDS; k++) {
        // Only rises count, so a fading sound adds no flux.
        double d = std::max((double)a->bands[k] - a->previous[k], 0.0);
        flux_sum += d;
        if (k < low) low_sum += d;
    }
    double flux = flux_sum / ANALYSIS_BANDS;
    double low_flux = low > 0 ? low_sum / low : 0;
    memcpy(a->previous, a->bands, sizeof a->previous);

    // 8. Timers and thresholds, against the statistics before this frame.
    a->since_onset += h;
    a->since_beat += h;
    // Sensitivity 0 gives w = 0.5, which doubles the deviations needed; 1 leaves the thresholds as
    // set.
    double w = 0.5 + 0.5 * a->sensitivity;
    // The constant margin stops tiny changes from triggering when the variance is near zero.
    bool candidate = flux > sqrt(a->flux_variance) * (s.onset_threshold / w) + a->flux_mean + 0.004;
    bool beat = low_flux > sqrt(a->low_flux_variance) * (s.beat_threshold / w) + a->low_flux_mean + 0.01 &&
                a->since_beat > s.beat_gap;
    if (beat) a->since_beat = 0;
    // A beat needs just 0.07 s since the last onset instead of onset_gap. A beat and a candidate
    // in one frame count as one onset.
    if ((candidate && a->since_onset > s.onset_gap) || (beat && a->since_onset > 0.07)) {
        a->onsets += 1;
        a->since_onset = 0;
        a->onset = 1;
    }

    // 9. Flux statistics.
    double rate = 1 - exp(-h / 1.2);
    double delta = flux - a->flux_mean;
    a->flux_mean += rate * delta;
    // This is an exponentially weighted variance: delta must be measured from the mean before it
    // moved.
    a->flux_variance = (a->flux_variance + rate * delta * delta) * (1 - rate);
    delta = low_flux - a->low_flux_mean;
    a->low_flux_mean += rate * delta;
    a->low_flux_variance = (a->low_flux_variance + rate * delta * delta) * (1 - rate);

    // 10. Envelope.
    double e = 0.5 * a->bass + 0.35 * a->mid + 0.15 * a->treble;
    a->average += (1 - exp(-h / s.average_time)) * (e - a->average);
    // The onset is passed before its decay, so the envelope sees the full 1 on the frame that
    // detects it.
    a->envelope = analysis_envelope_next(a, a->envelope, a->onset, dt);

    // 11. Onset decay.
    a->onset = analysis_onset_decay(a->onset, dt);
    return a->onset;
}
