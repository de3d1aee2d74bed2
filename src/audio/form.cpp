#include "audio/form.h"

#include "base/settings.h"
#include "base/util.h"
#include "audio/analyser.h"
#include "audio/track.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The map's spectrum: a shorter window than the frame's is plenty for eight
// bands and keeps mapping a whole track cheap.
constexpr int MAP_WINDOW = 2048;
// A change counts as a new section at most this often.
constexpr double SECTION_GAP = 6.0;
// Half-life of the marker a section change leaves.
constexpr double MARKER_HALF_LIFE = 2.0;
// Seconds over which a listening follower forgets its ranges.
constexpr double LIVE_MEMORY = 60.0;

double approach(double time_constant) { return 1.0 - std::exp(-FORM_HOP / time_constant); }

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// The section bookkeeping both paths share, on a novelty already scaled so
// that 1 marks a change.
void follow_sections(FormFollower* f, double novelty) {
    f->since += FORM_HOP;
    f->peak *= std::pow(0.5, FORM_HOP / MARKER_HALF_LIFE);
    // Rising through the mark, or still rising past it once the last
    // section has had its time: a build that keeps changing is marked again.
    if (novelty > 1.0 && novelty > f->last_novelty && f->since > SECTION_GAP) {
        f->section++;
        f->since = 0;
        f->peak = 1;
    }
    f->last_novelty = novelty;
}

double percentile(std::vector<float> values, double p) {
    if (values.empty()) return 0;
    size_t k = (size_t)std::lround(p * (double)(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + (ptrdiff_t)k, values.end());
    return values[k];
}

float novelty_out(double scaled, double peak) { return (float)clamp01(std::max(peak, 0.7 * scaled)); }

}  // namespace

void form_bands(const float* levels, int bins, double hz, float out[FORM_BANDS]) {
    if (bins <= 0 || !(hz > 0)) {
        for (int k = 0; k < FORM_BANDS; k++) out[k] = 0;
        return;
    }
    for (int k = 0; k < FORM_BANDS; k++) {
        double lo = 40.0 * std::pow(400.0, (double)k / FORM_BANDS);
        double hi = 40.0 * std::pow(400.0, (double)(k + 1) / FORM_BANDS);
        int first = std::clamp((int)std::ceil(lo / hz), 0, bins - 1);
        int last = std::clamp((int)std::ceil(hi / hz), first + 1, bins);
        double sum = 0;
        for (int i = first; i < last; i++) sum += levels[i];
        out[k] = (float)(sum / (last - first));
    }
}

void form_follower_init(FormFollower* follower) {
    *follower = FormFollower{};
    follower->since = SECTION_GAP;  // a change may come at once
}

void form_follower_hop(FormFollower* f, const float bands[FORM_BANDS]) {
    double loud = 0;
    for (int k = 0; k < FORM_BANDS; k++) loud += bands[k];
    loud /= FORM_BANDS;
    if (f->hops == 0) {
        // Start from the first sound rather than from nothing, so the
        // opening is not taken for a change.
        f->fast = f->slow = f->passage = loud;
        for (int k = 0; k < FORM_BANDS; k++) f->recent[k] = f->past[k] = bands[k];
        f->low = f->high = loud;
    }
    f->hops++;
    f->fast += approach(1.0) * (loud - f->fast);
    f->slow += approach(30.0) * (loud - f->slow);
    f->passage += approach(loud > f->passage ? 1.5 : 5.0) * (loud - f->passage);
    double change = 0;
    for (int k = 0; k < FORM_BANDS; k++) {
        f->recent[k] += approach(1.5) * (bands[k] - f->recent[k]);
        f->past[k] += approach(8.0) * (bands[k] - f->past[k]);
        change += std::fabs(f->recent[k] - f->past[k]);
    }
    f->novelty_raw = change / FORM_BANDS;
}

void form_map_init(FormMap* map) {
    *map = FormMap{};
    map->hops = (FormHop*)calloc(FORM_CAPACITY, sizeof(FormHop));
    map->novelties = (float*)calloc(FORM_CAPACITY, sizeof(float));
    analyser_init(&map->analyser, MAP_WINDOW);
}

void form_map_destroy(FormMap* map) {
    free(map->hops);
    free(map->novelties);
    analyser_destroy(&map->analyser);
    *map = FormMap{};
}

void form_map_build(FormMap* map, const Track* track) { form_map_step(map, track, INFINITY); }

bool form_map_step(FormMap* map, const Track* track, double seconds) {
    if (!map->hops || !map->novelties) return false;
    // The mono mix where the track was decoded so (captures), else its
    // 16-bit stereo (the window's): the same map either way.
    const void* samples = track && track->mono ? (const void*)track->mono
                          : track              ? (const void*)track->samples
                                               : nullptr;
    if (!samples || track->frames == 0) {
        map->count = 0;
        map->source = nullptr;
        return false;
    }
    if (map->source != samples || map->source_frames != track->frames) {
        map->source = samples;
        map->source_frames = track->frames;
        map->duration = (double)track->frames / track->rate;
        map->total = (int)std::min<double>(std::floor(map->duration / FORM_HOP) + 1, FORM_CAPACITY);
        map->count = 0;
        map->built = 0;
        form_follower_init(&map->follower);
    }
    if (map->count > 0) return true;
    const int count = map->total;
    const double until = now() + seconds;

    float window[MAP_WINDOW], decibels[MAP_WINDOW / 2], levels[MAP_WINDOW / 2], bands[FORM_BANDS];
    const double floor_db = settings.decibels_min, range = settings.decibels_max - settings.decibels_min;
    FormFollower& follower = map->follower;
    Analyser& analyser = map->analyser;
    // First pass: the causal follower over the whole track, raw; the clock
    // is read every few hops.
    for (int steps = 0; map->built < count; map->built++, steps++) {
        if (steps % 16 == 15 && now() > until) return false;
        const int h = map->built;
        int64_t end = std::llround(h * FORM_HOP * track->rate);
        for (int i = 0; i < MAP_WINDOW; i++) {
            int64_t at = end - MAP_WINDOW + i;
            window[i] = at < 0 || at >= (int64_t)track->frames ? 0.0f
                        : track->mono                          ? track->mono[at]
                                      : (track->samples[2 * at] + track->samples[2 * at + 1]) * 0.5f / 32767.0f;
        }
        analyser_read(&analyser, window, decibels);
        for (int i = 0; i < MAP_WINDOW / 2; i++) levels[i] = (float)clamp01((decibels[i] - floor_db) / range);
        form_bands(levels, MAP_WINDOW / 2, track->rate / MAP_WINDOW, bands);
        form_follower_hop(&follower, bands);
        map->hops[h].passage = (float)follower.passage;
        map->hops[h].rise = (float)(follower.fast - follower.slow);
        map->novelties[h] = (float)follower.novelty_raw;
    }

    std::vector<float> passages(count), novelties(map->novelties, map->novelties + count);
    for (int h = 0; h < count; h++) passages[h] = map->hops[h].passage;
    // Second pass: in the track's own ranges, with its sections.
    double low = percentile(passages, 0.05), high = percentile(passages, 0.97);
    double span = std::max(high - low, 0.02);
    // A change is a novelty above most of the track's own: the few largest
    // are its sections' edges.
    double scale = std::max(0.5 * percentile(novelties, 0.96), 1e-3);
    form_follower_init(&follower);
    for (int h = 0; h < count; h++) {
        FormHop& hop = map->hops[h];
        double n = novelties[h] / scale;
        follow_sections(&follower, n);
        hop.passage = (float)clamp01((hop.passage - low) / span);
        hop.rise = (float)std::clamp(hop.rise / span, -1.0, 1.0);
        hop.novelty = novelty_out(n, follower.peak);
        hop.marker = (float)follower.peak;
        hop.section = follower.section;
        hop.since = (float)follower.since;
    }
    map->count = count;
    return true;
}

SongForm form_map_read(const FormMap* map, double seconds) {
    SongForm form = {};
    form.time = seconds;
    if (!map->hops || map->count == 0) return form;
    double at = std::clamp(seconds / FORM_HOP, 0.0, (double)(map->count - 1));
    int i = (int)at;
    int j = std::min(i + 1, map->count - 1);
    double f = at - i;
    const FormHop& a = map->hops[i];
    const FormHop& b = map->hops[j];
    form.position = clamp01(seconds / map->duration);
    form.energy = a.passage + (b.passage - a.passage) * f;
    form.rise = a.rise + (b.rise - a.rise) * f;
    form.novelty = a.novelty + (b.novelty - a.novelty) * f;
    form.section = a.section;
    form.since = a.since + f * FORM_HOP;
    return form;
}

SongForm form_live(FormFollower* f, const float* levels, int bins, double hz, double dt) {
    f->heard += dt;
    f->accumulated += dt;
    while (f->accumulated >= FORM_HOP) {
        f->accumulated -= FORM_HOP;
        float bands[FORM_BANDS];
        form_bands(levels, bins, hz, bands);
        form_follower_hop(f, bands);
        // The ranges widen at once and narrow over a minute.
        double forget = approach(LIVE_MEMORY);
        f->high = std::max(f->passage, f->high + forget * (f->passage - f->high));
        f->low = std::min(f->passage, f->low + forget * (f->passage - f->low));
        f->novelty_scale = std::max(f->novelty_raw, f->novelty_scale * (1.0 - forget));
        follow_sections(f, f->novelty_raw / std::max(0.5 * f->novelty_scale, 1e-3));
    }
    SongForm form = {};
    form.time = f->heard;
    double span = std::max(f->high - f->low, 0.02);
    form.energy = clamp01((f->passage - f->low) / span);
    form.rise = std::clamp((f->fast - f->slow) / span, -1.0, 1.0);
    form.novelty = novelty_out(f->novelty_raw / std::max(0.5 * f->novelty_scale, 1e-3), f->peak);
    form.section = f->section;
    form.since = f->since;
    return form;
}
