// Every tunable number of the piece, in one global record read directly by
// the modules each frame, so a change shows on the next frame.
//
// Six members belong to the visitor (beats, flashes, sensitivity,
// resolution, repeat, boxes_enabled); they persist between runs in the
// visitor file. The rest are built-in tuning and are never stored.
#pragma once

#include <cstdint>

struct Settings {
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
    uint8_t boxes_enabled;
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
    uint8_t resolution;
    double target_rate;
    double minimum_scale;
    // The measured mode of the adaptive resolution (a CPU device): the frame
    // rate it aims at (on a CPU device measured_cpu_rate, elsewhere
    // measured_rate), its lowest scale and its smallest particle budget.
    double measured_rate;
    double measured_cpu_rate;
    double measured_minimum_scale;
    double minimum_budget;
    uint8_t auto_cycle;
    double cycle_seconds;
    double morph_seconds;
    double shell_intensity;
    double shell_curl;
    double shell_impulse;
    double swirl_gold;
    double swirl_persistence;
    double swirl_speed;
    double beats;
    double flashes;
    double sensitivity;
    uint8_t repeat;  // the play queue starts over at its end
};

extern const Settings DEFAULTS;
extern Settings settings;

// settings = DEFAULTS.
void settings_reset();

// Reads the visitor file into settings; a missing or unreadable file leaves
// them as they are. Values are clamped to 0..1; "resolution" is "full" or
// "adaptive", "boxes" "on" or "off".
void visitor_load();

// Writes the five visitor members; true when the file now holds them. The
// file is replaced atomically: a failure, a crash or a full disk mid-write
// leaves the previous file whole.
bool visitor_save();

// Where the visitor file lives ("<settings directory>/visitor").
const char* visitor_path();
