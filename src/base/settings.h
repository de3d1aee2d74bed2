// The piece's numbers, by lifetime.
//
// - Tuning: built in, fixed when the program is built (TUNING). Modules read
//   it through `settings`, which is read-only: nothing but a test changes it.
// - The visitor's settings (`visitor`): what the tuning panel edits and the
//   visitor file keeps between runs. VISITOR_KEYS is their one table: the
//   file is read and written from it alone, and their defaults are its.
// - What changes while running (automatic cycling, the choices a capture
//   fixes) belongs to the module that changes it, not here.
#pragma once

#include <cstdint>

struct Tuning {
    double band_attack;
    double band_release;
    double envelope_attack;
    double envelope_release;
    double average_time;
    double envelope_range;
    double envelope_bias;
    double decibels_max;
    double decibels_min;
    double gain_floor;
    double onset_gap;
    double beat_gap;
    double beat_threshold;
    double onset_decay;
    double onset_threshold;
    double gain_decay;
    double spectrum_attack;
    double spectrum_release;
    double ascii_rows;
    double beat_glow;
    double pulse_gain;
    double emit_speed_gain;
    double box_response;
    int32_t boxes_maximum;
    int32_t boxes_minimum;
    double box_kick;
    double burst_impulse;
    double burst_persistence;
    double burst_streak;
    double curl_scale;
    double curl;
    double dust_aperture;
    double dust_sparkle;
    double dust_scale;
    double dust_turbulence;
    double fibers_curl;
    double fibers_persistence;
    double fibers_speed;
    double flash_level;
    double burst_level;
    double strobe_level;
    double strobe_time;
    double invert_level;
    double halftone;
    double invert_gap;
    double nebula_aperture;
    double nebula_speed;
    double nebula_turbulence;
    double orb_corona;
    double orb_persistence;
    double orb_swirl;
    double aberration;
    double bloom;
    double bloom_radius;
    double bloom_threshold;
    double exposure_pulse;
    double exposure;
    double grain;
    double exposure_key;
    double exposure_maximum;
    double exposure_minimum;
    double vignette;
    uint8_t pointer_enabled;
    double pointer_radius;
    double pointer_strength;
    double pulse_expansion;
    double pulse_persistence;
    double pulse_turbulence;
    double target_rate;
    double minimum_scale;
    // The measured mode of the adaptive resolution (a CPU device): the frame
    // rate it aims at (on a CPU device measured_cpu_rate, elsewhere
    // measured_rate), its lowest scale and its smallest particle budget.
    double measured_rate;
    double measured_cpu_rate;
    double measured_minimum_scale;
    double minimum_budget;
    double cycle_seconds;  // the canvas's own copy is what a run changes
    double morph_seconds;
    double shell_intensity;
    double shell_curl;
    double shell_impulse;
    double swirl_gold;
    double swirl_persistence;
    double swirl_speed;
};

inline constexpr Tuning TUNING = {
    .band_attack = 18,
    .band_release = 5,
    .envelope_attack = 28,
    .envelope_release = 2.5,
    .average_time = 2.5,
    .envelope_range = 0.18,
    .envelope_bias = 0.15,
    .decibels_max = -24,
    .decibels_min = -92,
    .gain_floor = 0.35,
    .onset_gap = 0.12,
    .beat_gap = 0.2,
    .beat_threshold = 0.8,
    .onset_decay = 0.14,
    .onset_threshold = 1.5,
    .gain_decay = 8,
    .spectrum_attack = 40,
    .spectrum_release = 8,
    .ascii_rows = 90,
    .beat_glow = 1,
    .pulse_gain = 1,
    .emit_speed_gain = 1,
    .box_response = 1,
    .boxes_maximum = 12,
    .boxes_minimum = 3,
    .box_kick = 0.12,
    .burst_impulse = 3,
    .burst_persistence = 0.35,
    .burst_streak = 0.03,
    .curl_scale = 0.9,
    .curl = 0.35,
    .dust_aperture = 0.035,
    .dust_sparkle = 1,
    .dust_scale = 1,
    .dust_turbulence = 0.8,
    .fibers_curl = 1.3,
    .fibers_persistence = 0.6,
    .fibers_speed = 0.8,
    .flash_level = 0.6,
    .burst_level = 0.85,
    .strobe_level = 0.72,
    .strobe_time = 1.5,
    .invert_level = 0.8,
    .halftone = 1,
    .invert_gap = 6,
    .nebula_aperture = 0.035,
    .nebula_speed = 0.5,
    .nebula_turbulence = 0.6,
    .orb_corona = 0.9,
    .orb_persistence = 0.3,
    .orb_swirl = 0.7,
    .aberration = 0.006,
    .bloom = 0.7,
    .bloom_radius = 1,
    .bloom_threshold = 0.6,
    .exposure_pulse = 0.12,
    .exposure = 1,
    .grain = 0.05,
    .exposure_key = 0.06,
    .exposure_maximum = 2.5,
    .exposure_minimum = 0.3,
    .vignette = 0.45,
    .pointer_enabled = 1,
    .pointer_radius = 0.25,
    .pointer_strength = 0.8,
    .pulse_expansion = 2,
    .pulse_persistence = 0.35,
    .pulse_turbulence = 0.4,
    .target_rate = 55,
    .minimum_scale = 0.6,
    .measured_rate = 20,
    .measured_cpu_rate = 30,
    .measured_minimum_scale = 0.25,
    .minimum_budget = 0.0625,
    .cycle_seconds = 24,
    .morph_seconds = 2,
    .shell_intensity = 1,
    .shell_curl = 0.9,
    .shell_impulse = 2.4,
    .swirl_gold = 0.5,
    .swirl_persistence = 0.6,
    .swirl_speed = 0.6,
};

// The built-in tuning as modules read it, every frame.
extern const Tuning& settings;

struct VisitorSettings {
    double beats;        // how strongly the beat drives the image
    double flashes;      // how much flashing the flicker may do
    double sensitivity;  // gain of the audio analysis
    uint8_t resolution;  // 1 adaptive, 0 full
    uint8_t repeat;      // the play queue starts over at its end
    uint8_t boxes_enabled;
};

// One line of the visitor file. A number is clamped to its range; a switch
// is written as words[value], and only the word for the other value than
// the default reads as it ("resolution=FULL" is adaptive).
struct VisitorKey {
    const char* key;
    double VisitorSettings::*number = nullptr;  // set for a number, null for a switch
    uint8_t VisitorSettings::*flag = nullptr;   // set for a switch, null for a number
    double minimum = 0, maximum = 0;
    double fallback = 0;  // the default
    const char* words[2] = {};
};

inline constexpr VisitorKey VISITOR_KEYS[] = {
    {.key = "beats", .number = &VisitorSettings::beats, .flag = nullptr, .minimum = 0, .maximum = 1, .fallback = 1},
    {.key = "flashes",
     .number = &VisitorSettings::flashes,
     .flag = nullptr,
     .minimum = 0,
     .maximum = 1,
     .fallback = 0.05},
    {.key = "sensitivity",
     .number = &VisitorSettings::sensitivity,
     .flag = nullptr,
     .minimum = 0,
     .maximum = 1,
     .fallback = 1},
    {.key = "resolution",
     .number = nullptr,
     .flag = &VisitorSettings::resolution,
     .fallback = 1,
     .words = {"full", "adaptive"}},
    {.key = "repeat", .number = nullptr, .flag = &VisitorSettings::repeat, .fallback = 0, .words = {"off", "on"}},
    {.key = "boxes", .number = nullptr, .flag = &VisitorSettings::boxes_enabled, .fallback = 1, .words = {"off", "on"}},
};

constexpr VisitorSettings visitor_defaults() {
    VisitorSettings defaults{};
    for (const VisitorKey& k : VISITOR_KEYS) {
        if (k.number) defaults.*k.number = k.fallback;
        if (k.flag) defaults.*k.flag = (uint8_t)k.fallback;
    }
    return defaults;
}

inline constexpr VisitorSettings VISITOR_DEFAULTS = visitor_defaults();

extern VisitorSettings visitor;

// Reads the visitor file into `into`; a missing or unreadable file leaves it
// as it is. visitor_load reads it into `visitor`.
void visitor_read(VisitorSettings* into);
void visitor_load();

// Writes the visitor's settings; true when the file now holds them. The
// file is replaced atomically: a failure, a crash or a full disk mid-write
// leaves the previous file whole.
bool visitor_save();

// Where the visitor file lives ("<settings directory>/visitor").
const char* visitor_path();
