// The slow shape of a song: how loud the current passage is against the
// rest of the track, whether it is building or falling away, where one
// section gives way to the next, and where in the track the music stands.
//
// Computed in hops of FORM_HOP seconds by one causal follower. For a track
// known whole, a map runs the follower over the track from its start once
// and keeps every hop, so any moment of the track reads the same values
// however it was reached (a capture that seeks, or a window that played up
// to it); its ranges are the track's own. Listening, the follower runs on
// the live spectrum and its ranges adapt as it goes.
#pragma once

#include "audio/analyser.h"

#include <cstdint>

struct Track;

constexpr double FORM_HOP = 0.1;
constexpr int FORM_BANDS = 8;
// Three hours of hops, the longest track decoded.
constexpr int FORM_CAPACITY = 108000;

struct SongForm {
    double time;      // the track's clock, seconds (listening: seconds heard)
    double position;  // 0..1 through the track; 0 when listening
    double energy;    // 0..1, the passage's loudness from the track's quietest to its loudest
    double rise;      // -1..1: the last seconds against the last half-minute, > 0 building
    double novelty;   // 0..1: how much the sound has just changed; peaks at section changes
    int32_t section;  // section changes so far
    double since;     // seconds since the last section change
};

// The causal state shared by the map and the live path.
struct FormFollower {
    double fast;                // loudness over about a second
    double slow;                // over about half a minute
    double passage;             // the passage's loudness: quick to rise, slower to fall
    double recent[FORM_BANDS];  // band shape over the last seconds
    double past[FORM_BANDS];    // and over the last half-minute
    double novelty_raw;
    double last_novelty;   // the last hop's scaled novelty
    double low, high;      // running range of `passage` (live normalisation)
    double novelty_scale;  // running level of novelty_raw (live normalisation)
    int32_t hops;
    int32_t section;
    double since;
    double peak;         // the last change's marker, decaying
    double heard;        // seconds of hops seen (live)
    double accumulated;  // seconds since the last live hop
};

struct FormHop {
    float passage, rise, novelty, marker;
    int32_t section;
    float since;
};

struct FormMap {
    FormHop* hops;       // FORM_CAPACITY, allocated by form_map_init
    int32_t count;       // hops of a whole map; 0 while it is being built
    double duration;     // seconds of the track mapped
    const void* source;  // the samples the map was built from
    uint64_t source_frames;
    // The first pass so far, when the map is built a step at a time: hops
    // done of `total`, the follower, and each hop's raw novelty.
    int32_t built, total;
    FormFollower follower;
    float* novelties;  // FORM_CAPACITY, allocated by form_map_init
    Analyser analyser;
};

// Mean 0..1 levels of FORM_BANDS logarithmic bands (40 Hz to 16 kHz) of a
// spectrum already mapped to 0..1 (decibels from the settings' floor to
// ceiling), `bins` values `hz` apart.
void form_bands(const float* levels, int bins, double hz, float out[FORM_BANDS]);

void form_follower_init(FormFollower* follower);
// One hop of band levels.
void form_follower_hop(FormFollower* follower, const float bands[FORM_BANDS]);

void form_map_init(FormMap* map);
void form_map_destroy(FormMap* map);
// Maps a whole track (its mono mix, or its stereo); does nothing when this
// track is already mapped.
void form_map_build(FormMap* map, const Track* track);
// Goes on mapping the track for about `seconds` (a three-hour track takes
// seconds whole): true once its map is whole. Another track starts over.
// The same map as form_map_build, however it was divided.
bool form_map_step(FormMap* map, const Track* track, double seconds);
// The form at `seconds` of the mapped track (clamped to it).
SongForm form_map_read(const FormMap* map, double seconds);

// Listening: the follower takes the frame's 0..1 spectrum and reads its
// form after `dt` seconds.
SongForm form_live(FormFollower* follower, const float* levels, int bins, double hz, double dt);
