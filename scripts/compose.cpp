// Composes the three tracks the program ships with and writes one of them as
// a 16-bit stereo WAV on standard output:
//
//     compose tidewell|escape|driftline > track.wav
//
// Everything is synthesised here, deterministically (a fixed seed per track):
// drums, a filtered bass line, detuned pads, a lead on the track's scale, and
// sections that build and drop. Built and run by scripts/tracks.sh.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sample rate of every bus and of the WAV. The reverb's delay lengths are plain sample counts, so
// a change here would also change their duration.
constexpr double RATE = 44100;
constexpr double TAU = 6.283185307179586;

// The whole sequence follows from the starting state, so equal seeds give equal output. Each draw
// moves the state on: adding, dropping or reordering one alters whatever is drawn later.
struct Random {
    uint32_t state;
    // mulberry32
    double next() {
        // Unsigned arithmetic wraps at 32 bits here and in the multiplications below, and the
        // mixing relies on that.
        uint32_t t = state += 0x6D2B79F5u;
        t = (t ^ (t >> 15)) * (t | 1u);
        t ^= t + (t ^ (t >> 7)) * (t | 61u);
        // Dividing a 32-bit value by 2^32 gives a result from 0 up to, but not including, 1.
        return ((t ^ (t >> 14)) >> 0) / 4294967296.0;
    }
    // Ranges from -1 up to, but not including, 1.
    double noise() { return next() * 2 - 1; }
    // Gives 0 to n - 1 for a positive n: with n = 4, a draw of 0.99 becomes 3.96 and is cut to 3.
    // The min guards the top end.
    int below(int n) { return std::min(n - 1, (int)(next() * n)); }
};

// Equal temperament: 12 notes double the frequency, so 69 gives 440 Hz, 57 gives 220 and 33 gives
// 55.
double midi_hz(double note) { return 440.0 * pow(2.0, (note - 69) / 12); }

// Band-limited saw: the naive ramp with its step smoothed by a polyBLEP.
struct Saw {
    double phase = 0;
    double step(double hz) {
        double dt = hz / RATE;
        phase += dt;
        // One subtraction is enough to bring the phase back into 0..1 as long as hz stays below
        // RATE.
        if (phase >= 1) phase -= 1;
        double t = phase, value = 2 * t - 1;
        // First sample after the wrap, with t rescaled to 0..1. At t = 0 the correction is -1,
        // lifting the ramp from -1 to 0; at t = 1 it has faded to nothing.
        if (t < dt) {
            t /= dt;
            value -= t + t - t * t - 1;
        } else if (t > 1 - dt) {
            // Last sample before the wrap, with t rescaled to -1..0. At 0 the correction is 1,
            // pulling the ramp from 1 down to 0, so both sides of the step meet in the middle.
            t = (t - 1) / dt;
            value -= t * t + t + t + 1;
        }
        return value;
    }
};

// Pulse from two saws half a cycle apart.
struct Pulse {
    Saw a, b;
    // The width is taken on the first step only; passing another one later has no effect on a
    // running pulse.
    bool started = false;
    double step(double hz, double width) {
        if (!started) {
            // The offset between the saws is the duty cycle. Both advance by the same hz, so it
            // holds for the whole note.
            b.phase = width;
            started = true;
        }
        // The ramps cancel and leave two levels, 1 - width and -width. With width 0.3 that is 0.7
        // for 30% of the cycle and -0.3 for the rest, which averages to zero, so no width adds a
        // constant offset.
        return 0.5 * (a.step(hz) - b.step(hz));
    }
};

// Topology-preserving state-variable filter. Callers refresh the
// coefficients every 8 samples (`due`), which is plenty for these sweeps.
struct Filter {
    // ic1 and ic2 carry the signal from sample to sample; the rest are coefficients from set().
    // Until set() has run, a1 to a3 are zero and the low-pass output stays silent.
    double ic1 = 0, ic2 = 0, g = 0, k = 1, a1 = 0, a2 = 0, a3 = 0;
    // True for 0, 8, 16 and so on. Because it holds for 0, a loop that starts there sets the
    // coefficients before its first step().
    static bool due(size_t i) { return (i & 7) == 0; }
    void set(double hz, double resonance) {
        // The tangent below grows without bound towards half the sample rate. The cap at 0.45 of
        // the rate, 19845 Hz, keeps g finite even when a sweep asks for more.
        hz = std::clamp(hz, 20.0, RATE * 0.45);
        g = tan(M_PI * hz / RATE);
        // k is the damping: resonance 0 gives 2, 0.45 gives 1.1 and the cap of 0.95 gives 0.1. It
        // never reaches zero, so the filter doesn't ring on undamped.
        k = 2 - 2 * std::clamp(resonance, 0.0, 0.95);
        a1 = 1 / (1 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    // Returns low-pass; band and high through the pointers when wanted.
    double step(double x, double* band = nullptr, double* high = nullptr) {
        // Both outputs are solved together from the input and the old state, so ic1 and ic2 may be
        // updated only after this line.
        double v3 = x - ic2, v1 = a1 * ic1 + a2 * v3, v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2 * v1 - ic1;
        ic2 = 2 * v2 - ic2;
        if (band) *band = v1;
        if (high) *high = x - k * v1 - v2;
        return v2;
    }
};

// Level at t seconds into a note held for `length`; the release comes after that, so a caller must
// render at least length + release samples' worth or the note is cut off. With attack 0.004, decay
// 0.15 and sustain 0.7, the level halfway through the decay is 1 - 0.3 * 0.5 = 0.85.
double adsr(double t, double length, double attack, double decay, double sustain, double release) {
    double level;
    if (t < attack)
        level = t / attack;
    else if (t < attack + decay)
        level = 1 - (1 - sustain) * (t - attack) / decay;
    else
        level = sustain;
    // The release scales whatever the stages above give, so a note shorter than its attack and
    // decay fades from the level it has reached, without a jump.
    if (t > length) level *= std::max(0.0, 1 - (t - length) / release);
    return level;
}

// A stereo buffer as long as the whole piece, starting silent. Voices add into it, so they may
// overlap and come in any order.
struct Bus {
    std::vector<float> left, right;
    explicit Bus(size_t n) : left(n), right(n) {}
    void add(size_t i, double l, double r) {
        // Samples past the end are dropped, which lets a voice write its full tail without
        // checking the length of the piece.
        if (i < left.size()) {
            left[i] += (float)l;
            right[i] += (float)r;
        }
    }
    size_t size() const { return left.size(); }
};

// Schroeder-Moorer reverb: damped combs in parallel, then all-passes; the
// right channel's delays are a little longer for width.
struct Reverb {
    struct Comb {
        std::vector<float> line;
        size_t at = 0;
        double store = 0;
        double step(double x, double feedback, double damp) {
            // Read before the new value is written to the same slot, so the delay is exactly the
            // length of the line.
            double out = line[at];
            // A one-pole low-pass inside the loop: each trip round loses some treble, and the tail
            // grows duller as it fades.
            store = out * (1 - damp) + store * damp;
            line[at] = (float)(x + store * feedback);
            if (++at == line.size()) at = 0;
            return out;
        }
    };
    struct AllPass {
        std::vector<float> line;
        size_t at = 0;
        double step(double x) {
            double delayed = line[at];
            double out = -x + delayed;
            line[at] = (float)(x + delayed * 0.5);
            if (++at == line.size()) at = 0;
            return out;
        }
    };
    Comb combs[2][4];
    AllPass passes[2][2];
    Reverb() {
        // The right channel's lines are 23 samples longer: 1116 on the left goes with 1139 on the
        // right.
        const int comb_lengths[4] = {1116, 1188, 1277, 1356}, pass_lengths[2] = {556, 441};
        for (int c = 0; c < 2; c++) {
            for (int i = 0; i < 4; i++) combs[c][i].line.assign(comb_lengths[i] + 23 * c, 0);
            for (int i = 0; i < 2; i++) passes[c][i].line.assign(pass_lengths[i] + 23 * c, 0);
        }
    }
    // Adds only the reverberated signal to `out`; the dry signal is mixed elsewhere. `size` is the
    // feedback of the combs and must stay below 1 for the tail to die away.
    void process(const Bus& in, Bus& out, double size, double gain) {
        for (size_t i = 0; i < in.size(); i++) {
            double x[2] = {in.left[i], in.right[i]};
            double y[2];
            for (int c = 0; c < 2; c++) {
                // Both sides are fed the same mono sum, so the width comes only from the differing
                // delay lengths and not from the panning of the input.
                double mono = (x[0] + x[1]) * 0.5, sum = 0;
                for (auto& comb : combs[c]) sum += comb.step(mono, size, 0.3);
                for (auto& pass : passes[c]) sum = pass.step(sum);
                y[c] = sum * gain;
            }
            out.add(i, y[0], y[1]);
        }
    }
};

// Stereo ping-pong echo: the first repeat on the left, the next on the
// right, and so on, each quieter by the feedback.
void echo(const Bus& in, Bus& out, double seconds, double feedback, double gain) {
    size_t d = (size_t)(seconds * RATE);
    std::vector<float> l(in.size()), r(in.size());
    for (size_t i = 0; i < in.size(); i++) {
        // Nothing has been delayed yet during the first d samples, and the test also keeps i - d
        // from wrapping below zero.
        double dl = i >= d ? l[i - d] : 0, dr = i >= d ? r[i - d] : 0;
        // Input enters the left line alone; the right line repeats the left, and its output
        // returns here through the feedback. The level therefore drops once per left-right pair:
        // with feedback 0.38 the repeats at d and 2d are equally loud, and those at 3d and 4d are
        // at 0.38 of that.
        l[i] = (float)((in.left[i] + in.right[i]) * 0.5 + dr * feedback);
        r[i] = (float)dl;
        out.add(i, dl * gain, dr * gain);
    }
}

// ---- The songs ---------------------------------------------------------

enum Part : unsigned {
    // Each part is a bit of its own, so a section can combine them with | and the composer can
    // test them with &.
    KICK = 1,
    SNARE = 2,
    HATS = 4,
    OPEN_HATS = 8,
    BASS = 16,
    PADS = 32,
    LEAD = 64,
    ARP = 128,
    BUILD = 256,  // snare roll and riser over the section
    CRASH = 512,  // crash at the section's start
    // The two fades are applied to the finished mix in main(); the composer doesn't act on them.
    FADE_IN = 1024,
    FADE_OUT = 2048,
    PLUCKS = 4096,
};

// Sections play in list order. Chords and melody repeat every four bars counted from the start of
// the song, so a section length that isn't a multiple of 4 would shift them against the sections
// after it.
struct Section {
    int bars;
    unsigned parts;
    double brightness;  // 0..1, opens the bass and pad filters
};

struct Song {
    const char* name;
    double bpm;
    int root;  // MIDI note of the key's tonic, the bass register's octave
    int scale[7];
    int progression[4];  // scale degrees, one chord per bar
    double swing;        // delay of the off 16ths, as a fraction of a 16th
    // Selects the kick and hat patterns, the bass line and sound, the lead voice and the top note
    // of the pads.
    int style;           // 0 tidewell, 1 escape, 2 driftline
    uint32_t seed;
    std::vector<Section> sections;
};

const int MINOR[7] = {0, 2, 3, 5, 7, 8, 10};
const int DORIAN[7] = {0, 2, 3, 5, 7, 9, 10};

// A name that matches neither test gives the last song, so callers must check it first, as main()
// does.
Song song_named(const std::string& name) {
    if (name == "tidewell")
        return {"tidewell",
                96,
                50,
                {DORIAN[0], DORIAN[1], DORIAN[2], DORIAN[3], DORIAN[4], DORIAN[5], DORIAN[6]},
                {0, 5, 2, 6},
                0.22,
                0,
                0x71de,
                {{4, PADS | FADE_IN, 0.25},
                 {8, PADS | HATS | BASS | KICK, 0.4},
                 {4, PADS | HATS | BASS | KICK | SNARE | BUILD, 0.5},
                 {16, PADS | HATS | OPEN_HATS | BASS | KICK | SNARE | LEAD | CRASH, 0.75},
                 {8, PADS | LEAD | HATS, 0.35},
                 {4, PADS | BASS | HATS | SNARE | BUILD, 0.5},
                 {12, PADS | HATS | OPEN_HATS | BASS | KICK | SNARE | LEAD | CRASH, 0.85},
                 {4, PADS | KICK | FADE_OUT, 0.3}}};
    if (name == "escape")
        return {"escape",
                128,
                45,
                {MINOR[0], MINOR[1], MINOR[2], MINOR[3], MINOR[4], MINOR[5], MINOR[6]},
                {0, 5, 2, 6},
                0.0,
                1,
                0xe5ca9e,
                {{8, PADS | HATS | FADE_IN, 0.2},
                 {8, PADS | HATS | KICK | BASS | BUILD, 0.45},
                 {16, KICK | SNARE | HATS | OPEN_HATS | BASS | PADS | PLUCKS | LEAD | CRASH, 0.9},
                 {8, PADS | LEAD, 0.3},
                 {8, PADS | HATS | BASS | SNARE | BUILD, 0.5},
                 {24, KICK | SNARE | HATS | OPEN_HATS | BASS | PADS | PLUCKS | LEAD | CRASH, 1.0},
                 {8, KICK | PADS | HATS | FADE_OUT, 0.35}}};
    // 68 bars of 240 / 108 seconds make about 151 seconds; the other two songs last 150 before the
    // tail.
    return {"driftline",
            108,
            42,
            {MINOR[0], MINOR[1], MINOR[2], MINOR[3], MINOR[4], MINOR[5], MINOR[6]},
            {0, 5, 3, 4},
            0.0,
            2,
            0xd71f7,
            {{8, PADS | ARP | FADE_IN, 0.3},
             {16, PADS | ARP | KICK | SNARE | HATS | BASS, 0.55},
             {4, PADS | ARP | BASS | SNARE | BUILD, 0.6},
             {16, PADS | ARP | KICK | SNARE | HATS | OPEN_HATS | BASS | LEAD | CRASH, 0.85},
             {8, PADS | LEAD, 0.35},
             {4, PADS | ARP | BASS | SNARE | BUILD, 0.6},
             {8, PADS | ARP | KICK | SNARE | HATS | OPEN_HATS | BASS | LEAD | CRASH, 0.95},
             {4, PADS | ARP | FADE_OUT, 0.3}}};
}

// Renders the song into separate dry buses plus two effect sends. They stay apart because main()
// ducks only the bass and pads, and runs the reverb and the echo on their own inputs.
struct Composer {
    Song song;
    // One generator serves the melody and all noise and random phases, so the order of the calls
    // is part of the result: an extra hat early on changes every noise after it.
    Random random;
    // At 96 beats per minute this is 60 / 96 / 4 = 0.15625 s.
    double sixteenth;  // seconds
    Bus drums, bass, pads, lead, send, delay_send;
    // Kicks lower this by taking the minimum, so overlapping dips don't multiply. A kick at
    // velocity 1 starts at 0.35 and is back to about 0.96 after 0.2 s.
    std::vector<float> duck;  // side-chain gain, 1 = untouched
    size_t total;

    Composer(const Song& s, size_t n)
        : song(s),
          random{s.seed},
          sixteenth(60.0 / s.bpm / 4),
          drums(n),
          bass(n),
          pads(n),
          lead(n),
          send(n),
          delay_send(n),
          duck(n, 1.0f),
          total(n) {}

    int degree_note(int degree, int octave) const {
        // Rounds the octave down for negative degrees too, where plain division would round
        // towards zero. Degree -1 gives octave -1 and scale step 6; degree 9 gives octave 1 and
        // step 2.
        int o = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
        int d = degree - o * 7;
        // For tidewell, degree 9 in octave 1 is 50 + 12 * 2 + 3 = 77.
        return song.root + 12 * (octave + o) + song.scale[d];
    }

    // Turns a time or a duration into samples, rounded down. Negative values become 0, since
    // converting them to size_t would not be valid.
    size_t at(double seconds) const { return (size_t)std::max(0.0, seconds * RATE); }

    // Time of a 16th step, with swing on the off 16ths.
    double step_time(double bar_start, int step) const {
        double t = bar_start + step * sixteenth;
        // Only odd steps move. In tidewell the delay is 0.22 * 0.15625 s, about 34 ms.
        if (step % 2) t += song.swing * sixteenth;
        return t;
    }

    // ---- drums
    void kick(double t, double velocity) {
        size_t start = at(t), n = at(0.5);
        double phase = 0;
        for (size_t i = 0; i < n; i++) {
            double s = i / RATE;
            // The pitch drops from 168 Hz towards 48 Hz.
            double hz = 48 + 120 * exp(-s * 28);
            // Summed step by step because the frequency changes; multiplying the current frequency
            // by the time would give the wrong pitch during the drop.
            phase += TAU * hz / RATE;
            // The last factor ramps up over the first 1.25 ms, so the body itself starts without a
            // step.
            double body = sin(phase) * exp(-s * 6.5) * std::min(1.0, s * 800);
            // Noise is drawn only during the first 4 ms, so this limit also decides how many
            // values a kick takes from the shared generator.
            double click = s < 0.004 ? random.noise() * (1 - s / 0.004) * 0.25 : 0;
            double v = (body + click) * velocity * 0.9;
            drums.add(start + i, v, v);
            // The bass and pads dip under the kick and come back within 0.2 s.
            if (start + i < total)
                duck[start + i] = std::min(duck[start + i], (float)(1 - 0.65 * velocity * exp(-s * 14)));
        }
    }

    void snare(double t, double velocity, double reverb) {
        size_t start = at(t), n = at(0.35);
        Filter hp;
        double p1 = 0, p2 = 0;
        for (size_t i = 0; i < n; i++) {
            double s = i / RATE;
            p1 += TAU * 190 / RATE;
            p2 += TAU * 330 / RATE;
            double tone = (sin(p1) + 0.5 * sin(p2)) * exp(-s * 30) * 0.5;
            // The cutoff never changes here, but the filter is silent until it has been set once,
            // which happens at i = 0.
            if (Filter::due(i)) hp.set(1800, 0.2);
            double high;
            hp.step(random.noise(), nullptr, &high);
            // The tone fades at rate 30 and the noise at 16, so the drum ends as noise alone.
            double v = (tone + high * exp(-s * 16) * 0.7) * velocity * 0.55;
            drums.add(start + i, v, v);
            send.add(start + i, v * reverb, v * reverb);
        }
    }

    void hat(double t, double velocity, bool open, double pan) {
        // The closed hat is cut at 70 ms and the open one at 350 ms; by then their decays have
        // brought them to roughly 2% and 4%.
        size_t start = at(t), n = at(open ? 0.35 : 0.07);
        Filter f;
        for (size_t i = 0; i < n; i++) {
            double s = i / RATE;
            if (Filter::due(i)) f.set(9000, 0.3);
            double band, high;
            f.step(random.noise(), &band, &high);
            double v = (high * 0.6 + band * 0.4) * exp(-s * (open ? 9 : 55)) * velocity * 0.22;
            // Pan runs from -1 to 1 and shifts level from one side to the other: 0.25 gives 0.75
            // on the left and 1.25 on the right.
            drums.add(start + i, v * (1 - pan), v * (1 + pan));
        }
    }

    void crash(double t) {
        size_t start = at(t), n = at(3.0);
        // Each side has its own filter and its own noise, so left and right are unrelated and the
        // crash sounds wide.
        Filter fl, fr;
        for (size_t i = 0; i < n; i++) {
            double s = i / RATE;
            if (Filter::due(i)) fl.set(5000, 0.1);
            if (Filter::due(i)) fr.set(5200, 0.1);
            double hl, hr;
            fl.step(random.noise(), nullptr, &hl);
            fr.step(random.noise(), nullptr, &hr);
            double e = exp(-s * 1.6) * 0.16;
            drums.add(start + i, hl * e, hr * e);
            send.add(start + i, hl * e * 0.3, hr * e * 0.3);
        }
    }

    // Filtered noise rising in pitch and level over the build.
    void riser(double t, double length) {
        size_t start = at(t), n = at(length);
        Filter fl, fr;
        for (size_t i = 0; i < n; i++) {
            double x = (double)i / n;
            if (Filter::due(i)) {
                // Rises by equal ratios, as pitch is heard: 300 Hz at the start, about 1640
                // halfway and close to 9000 at the end.
                double hz = 300 * pow(30.0, x);
                fl.set(hz, 0.6);
                fr.set(hz * 1.05, 0.6);
            }
            double bl, br;
            fl.step(random.noise(), &bl);
            fr.step(random.noise(), &br);
            // The level is highest at the very end and then stops at once. In all three songs the
            // section after a build starts with a crash, which covers the cut.
            double e = x * x * 0.25;
            drums.add(start + i, bl * e, br * e);
            send.add(start + i, bl * e * 0.4, br * e * 0.4);
        }
    }

    // ---- tonal parts
    void bass_note(double t, double length, int note, double velocity, double brightness) {
        // The extra 0.08 s leaves room for the 0.06 s release below.
        size_t start = at(t), n = at(length + 0.08);
        Saw saw;
        Pulse pulse;
        Filter f;
        double sub = 0, hz = midi_hz(note);
        for (size_t i = 0; i < n; i++) {
            double s = i / RATE;
            double env = adsr(s, length, 0.004, 0.15, 0.7, 0.06);
            // The first part follows the note and the second is a short pluck on top. At 55 Hz and
            // brightness 1 the cutoff starts at 247.5 + 2500 Hz and falls back towards 247.5.
            if (Filter::due(i)) f.set(hz * (1.5 + brightness * 3) + 2500 * brightness * exp(-s * 14), 0.45);
            double osc = song.style == 2 ? pulse.step(hz, 0.3) : saw.step(hz);
            sub += TAU * hz / RATE;  // a sine under the fundamental keeps the low end round
            double v = (f.step(osc) * 0.55 + sin(sub) * 0.45) * env * velocity * 0.5;
            bass.add(start + i, v, v);
        }
    }

    // Each chord tone is a detuned pair of saws, one to each side, through
    // its own slowly breathing low-pass. The reverb send is taken from the
    // whole pad bus afterwards.
    void pad_chord(double t, double length, const int* notes, int count, double brightness, double level) {
        // Cut to the end of the piece because the loop below writes through raw pointers without
        // the check in Bus::add. Testing total > start first keeps the unsigned subtraction from
        // wrapping.
        size_t start = at(t), n = std::min(at(length + 1.2), total > start ? total - start : 0);
        // Nine cents either way, about half a percent in frequency.
        const double down = pow(2, -9 / 1200.0), up = pow(2, 9 / 1200.0);
        for (int k = 0; k < count; k++) {
            Saw left, right;
            // Random starting points keep the saws of a chord from all stepping together at its
            // first sample.
            left.phase = random.next();
            right.phase = random.next();
            Filter fl, fr;
            double hz = midi_hz(notes[k]);
            float* out_l = pads.left.data() + start;
            float* out_r = pads.right.data() + start;
            for (size_t i = 0; i < n; i++) {
                double s = i / RATE;
                if (Filter::due(i)) {
                    // Uses the time in the song, not in the note, so the five-second sweep carries
                    // on smoothly from chord to chord. Adding k sets each chord tone one radian
                    // apart.
                    double lfo = 1 + 0.15 * sin(TAU * 0.2 * (t + s) + k);
                    double cutoff = (500 + 2600 * brightness) * lfo;
                    fl.set(cutoff, 0.2);
                    fr.set(cutoff * 1.03, 0.2);
                }
                // The 1.1 s release runs into the 0.35 s attack of the next chord, so consecutive
                // chords blend without a gap.
                double g = adsr(s, length, 0.35, 0.5, 0.8, 1.1) * level * 0.11;
                out_l[i] += (float)(fl.step(left.step(hz * down)) * g);
                out_r[i] += (float)(fr.step(right.step(hz * up)) * g);
            }
        }
    }

    void pluck(double t, int note, double brightness, double pan) {
        size_t start = at(t), n = at(0.35);
        Saw a, b;
        Filter f;
        double hz = midi_hz(note);
        for (size_t i = 0; i < n; i++) {
            double s = i / RATE;
            if (Filter::due(i)) f.set(300 + 4000 * brightness * exp(-s * 18), 0.3);
            double v = f.step(a.step(hz * 1.004) + b.step(hz * 0.996)) * exp(-s * 9) * 0.08;
            // The pan reaches both extremes in use: at -1 the left gets 2v and the right nothing.
            // The echo send below stays centred whatever the pan.
            lead.add(start + i, v * (1 - pan), v * (1 + pan));
            delay_send.add(start + i, v * 0.3, v * 0.3);
        }
    }

    void lead_note(double t, double length, int note, double velocity) {
        // The extra 0.4 s covers the longest release of the three voices, 0.35 s.
        size_t start = at(t), n = at(length + 0.4);
        double hz = midi_hz(note);
        if (song.style == 0) {
            // Soft FM bell.
            double carrier = 0, modulator = 0;
            for (size_t i = 0; i < n; i++) {
                double s = i / RATE;
                modulator += TAU * hz * 2 / RATE;
                // The modulation fades quickly, so a note opens bright and settles into nearly a
                // plain sine.
                double index = 2.2 * exp(-s * 6);
                carrier += TAU * hz / RATE;
                double env = adsr(s, length, 0.005, 0.4, 0.35, 0.35);
                double v = sin(carrier + index * sin(modulator)) * env * velocity * 0.17;
                lead.add(start + i, v * 0.9, v * 1.1);
                delay_send.add(start + i, v * 0.45, v * 0.45);
                send.add(start + i, v * 0.4, v * 0.4);
            }
        } else if (song.style == 1) {
            // Five detuned saws through a low-pass, wide.
            Saw voices[5];
            // Takes five values from the shared generator for each note, in this style only.
            for (auto& v : voices) v.phase = random.next();
            double ratio[5];
            // Offsets in cents, from lowest to highest.
            const double spread[5] = {-14, -6, 0, 6, 14};
            for (int v = 0; v < 5; v++) ratio[v] = pow(2, spread[v] / 1200);
            Filter fl, fr;
            for (size_t i = 0; i < n; i++) {
                double s = i / RATE;
                double env = adsr(s, length, 0.01, 0.2, 0.75, 0.25);
                double l = 0, r = 0;
                for (int v = 0; v < 5; v++) {
                    double x = voices[v].step(hz * ratio[v]);
                    // The two lower voices lean left and the two upper ones right, at half level
                    // on the far side; the middle voice is equal on both.
                    l += x * (v <= 2 ? 1.0 : 0.5);
                    r += x * (v >= 2 ? 1.0 : 0.5);
                }
                if (Filter::due(i)) {
                    double cutoff = 1800 + 3500 * exp(-s * 5);
                    fl.set(cutoff, 0.25);
                    fr.set(cutoff, 0.25);
                }
                double g = env * velocity * 0.045;
                l = fl.step(l) * g;
                r = fr.step(r) * g;
                lead.add(start + i, l, r);
                delay_send.add(start + i, l * 0.35, r * 0.35);
                send.add(start + i, l * 0.3, r * 0.3);
            }
        } else {
            // Square with delayed vibrato.
            Pulse pulse;
            Filter f;
            double phase_lfo = 0;
            for (size_t i = 0; i < n; i++) {
                double s = i / RATE;
                phase_lfo += TAU * 5.5 / RATE;
                // The vibrato reaches full depth after half a second, so short notes stay almost
                // steady. The full depth of 0.6% is about 10 cents.
                double vibrato = 1 + 0.006 * std::min(1.0, s * 2) * sin(phase_lfo);
                double env = adsr(s, length, 0.01, 0.25, 0.7, 0.2);
                if (Filter::due(i)) f.set(2600 + 1500 * exp(-s * 8), 0.2);
                double v = f.step(pulse.step(hz * vibrato, 0.5)) * env * velocity * 0.13;
                lead.add(start + i, v, v);
                delay_send.add(start + i, v * 0.5, v * 0.5);
                send.add(start + i, v * 0.35, v * 0.35);
            }
        }
    }

    void arp_note(double t, int note, double brightness, double pan) {
        // The envelope below ends at 0.8 of a step plus 0.05 s, so this length covers its whole
        // release.
        size_t start = at(t), n = at(sixteenth * 0.9 + 0.05);
        Pulse pulse;
        Filter f;
        double hz = midi_hz(note);
        for (size_t i = 0; i < n; i++) {
            double s = i / RATE;
            if (Filter::due(i)) f.set(600 + 3000 * brightness * exp(-s * 20), 0.35);
            double env = adsr(s, sixteenth * 0.8, 0.002, 0.1, 0.5, 0.05);
            double v = f.step(pulse.step(hz, 0.25)) * env * 0.07;
            lead.add(start + i, v * (1 - pan), v * (1 + pan));
            delay_send.add(start + i, v * 0.4, v * 0.4);
        }
    }

    // ---- the melody: a four-bar phrase over the progression, repeated with
    // a varied last bar. Rhythm from a few templates; pitches walk the scale
    // and land on chord tones on the strong steps.
    struct Note {
        int step;    // 16th within the phrase (0..63)
        int length;  // in 16ths
        // Counts from the song's root: 0 is the tonic and 7 the tonic an octave higher.
        // degree_note() turns it into a pitch.
        int degree;  // scale degree, absolute
    };

    std::vector<Note> make_phrase(bool vary) {
        // One row per rhythm, as steps of a bar in rising order, with -1 after the last. The fifth
        // row is reached only in a varied last bar.
        static const int rhythms[][8] = {
            {0, 3, 6, 8, 10, 12, -1, -1},  {0, 2, 4, 7, 10, 12, 14, -1}, {0, 4, 6, 8, 11, 14, -1, -1},
            {0, 6, 8, 12, 14, -1, -1, -1}, {0, 3, 4, 8, 12, -1, -1, -1},
        };
        std::vector<Note> notes;
        int degree = 7 + song.progression[0] % 7;
        for (int bar = 0; bar < 4; bar++) {
            int chord = song.progression[bar];
            // A varied last bar uses one of the last two rows, any other bar one of the first
            // four. Either way exactly one value is drawn.
            const int* rhythm = rhythms[(bar == 3 && vary) ? 4 - random.below(2) : random.below(4)];
            for (int r = 0; r < 8 && rhythm[r] >= 0; r++) {
                int step = rhythm[r];
                // The step of the following note, or the end of the bar; it limits the length so
                // the held notes don't overlap.
                int next = (r + 1 < 8 && rhythm[r + 1] >= 0) ? rhythm[r + 1] : 16;
                double roll = random.next();
                // Mostly single steps: 35% up, 35% down, 12% each for two up or two down, and 6%
                // for a repeated note.
                int move = roll < 0.35 ? 1 : roll < 0.7 ? -1 : roll < 0.82 ? 2 : roll < 0.94 ? -2 : 0;
                degree += move;
                if (step == 0 || step == 8) {
                    // Nearest chord tone (root, third or fifth of this bar's chord).
                    int best = degree, distance = 99;
                    for (int candidate = degree - 3; candidate <= degree + 3; candidate++) {
                        // The second % makes negative differences wrap correctly: candidate 5 over
                        // chord 6 is -1, which becomes 6. Chord tones are never more than three
                        // degrees apart, so the search always finds one. On a tie the lower wins,
                        // as the scan goes up and only a smaller distance replaces the best.
                        int relative = ((candidate - chord) % 7 + 7) % 7;
                        if ((relative == 0 || relative == 2 || relative == 4) && abs(candidate - degree) < distance) {
                            best = candidate;
                            distance = abs(candidate - degree);
                        }
                    }
                    degree = best;
                }
                // Keeps the walk within a range of ten degrees; in tidewell, with the octave added
                // in compose(), that is notes 71 to 86.
                degree = std::clamp(degree, 5, 14);
                // Notes last at most three 16ths, except that one on step 12 of the last bar may
                // last four and fill the phrase.
                int length = std::min(next - step, step == 12 && bar == 3 ? 4 : 3);
                notes.push_back({bar * 16 + step, std::max(1, length), degree});
            }
        }
        return notes;
    }

    void compose() {
        double bar_seconds = sixteenth * 16;
        // Both phrases are drawn before any sound. The answer is a fresh walk rather than a copy,
        // so its earlier bars can differ too.
        std::vector<Note> phrase = make_phrase(false), answer = make_phrase(true);
        int bar_index = 0;
        for (const Section& section : song.sections) {
            double section_start = bar_index * bar_seconds;
            if (section.parts & BUILD) riser(section_start, section.bars * bar_seconds);
            if (section.parts & CRASH) crash(section_start);
            // b counts within the section and bar_index through the whole song; times, chords and
            // the turn of the melody follow bar_index.
            for (int b = 0; b < section.bars; b++, bar_index++) {
                double start = bar_index * bar_seconds;
                int chord = song.progression[bar_index % 4];
                compose_bar(section, b, start, chord);
                if ((section.parts & LEAD) && bar_index % 4 == 0) {
                    // Bars 0 to 3 play the phrase, 4 to 7 the answer, and so on in turn.
                    const std::vector<Note>& notes = (bar_index / 4) % 2 ? answer : phrase;
                    double velocity = (section.parts & KICK) ? 1.0 : 0.7;
                    // Notes in bars past the end of the section are left out, so the lead doesn't
                    // run on into a section that doesn't ask for it.
                    for (const Note& note : notes)
                        if (note.step / 16 < section.bars - b)
                            lead_note(step_time(start + (note.step / 16) * bar_seconds, note.step % 16),
                                      note.length * sixteenth * 0.9, degree_note(note.degree, 1), velocity);
                }
            }
        }
    }

    void compose_bar(const Section& section, int b, double start, int chord) {
        unsigned parts = section.parts;
        double bright = section.brightness;
        bool last_of_section = b == section.bars - 1;
        bool build = parts & BUILD;
        double progress = (double)b / section.bars;
        // In a four-bar build the factor goes 0.6, 0.75, 0.9, 1.05, opening the filters bar by
        // bar.
        if (build) bright *= 0.6 + 0.6 * progress;

        // Drums.
        for (int step = 0; step < 16; step++) {
            double t = step_time(start, step);
            if (parts & KICK) {
                bool hit;
                if (song.style == 0)
                    hit = step == 0 || step == 7 || step == 10;
                else if (song.style == 1)
                    hit = step % 4 == 0;
                else
                    hit = step % 4 == 0 || (step == 14 && b % 2 == 1);
                // Outside tidewell, a build keeps only the kicks on steps 0 and 8.
                if (build && song.style != 0) hit = hit && step % 8 == 0;
                if (hit) kick(t, step == 0 ? 1.0 : 0.9);
            }
            // Backbeat on the second and fourth beats. A build leaves it out because the roll
            // below takes over the snare.
            if ((parts & SNARE) && !build && (step == 4 || step == 12)) snare(t, 0.9, song.style == 2 ? 0.8 : 0.4);
            // The closed hat makes room on the steps where the open one plays.
            if ((parts & HATS) && !(parts & OPEN_HATS && step % 4 == 2)) {
                // Driftline plays only eighths until a section adds the open hats; the other songs
                // always play sixteenths.
                bool sixteenths = song.style != 2 || (parts & OPEN_HATS);
                if (sixteenths || step % 2 == 0)
                    hat(t, step % 4 == 2 ? 0.9 : step % 2 ? 0.45 : 0.65, false, step % 2 ? 0.25 : -0.2);
            }
            if ((parts & OPEN_HATS) && step % 4 == 2) hat(t, 0.7, true, 0.1);
        }
        // In a four-bar build, progress is 0, 0.25, 0.5 and 0.75, giving 1, 1, 2 and 4 hits per
        // beat. The hits are spaced evenly, without swing, and their velocity climbs from 0.35
        // towards 0.9.
        if (build && (parts & SNARE)) {
            // Snare roll: quarters, then eighths, then sixteenths over the build.
            int per_beat = progress < 0.5 ? 1 : progress < 0.75 ? 2 : 4;
            if (last_of_section && song.style == 1) per_beat = 8;
            int hits = per_beat * 4;
            for (int i = 0; i < hits; i++)
                snare(start + i * sixteenth * 16 / hits, 0.35 + 0.55 * (progress + (double)i / hits / section.bars),
                      0.3);
        }

        // Chord tones of this bar.
        int triad[4] = {degree_note(chord, 1), degree_note(chord + 2, 1), degree_note(chord + 4, 1),
                        degree_note(chord + 6, 1)};
        double bar_seconds = sixteenth * 16;

        if (parts & PADS) {
            // Escape doubles the root an octave up where the other songs have the seventh.
            int voicing[4] = {triad[0], triad[1], triad[2], song.style == 1 ? triad[0] + 12 : triad[3]};
            // The pads come up a little where the lead plays without the kick, to fill the thinner
            // sections.
            double level = (parts & LEAD) && !(parts & KICK) ? 1.2 : 1.0;
            pad_chord(start, bar_seconds - 0.05, voicing, 4, bright, level);
        }

        if (parts & BASS) {
            int root = degree_note(chord, -1);
            if (song.style == 0) {
                // The third of the four notes is the chord's fifth; the others are its root.
                const int steps[] = {0, 6, 10, 14}, lengths[] = {5, 3, 3, 2};
                for (int i = 0; i < 4; i++)
                    bass_note(step_time(start, steps[i]), lengths[i] * sixteenth,
                              i == 2 ? degree_note(chord + 4, -1) : root, 0.9, bright);
            } else if (song.style == 1) {
                // Starts on the off-beats, between the kicks on every fourth step. The quieter
                // note an octave up is dropped during builds.
                for (int step = 2; step < 16; step += 4) {
                    bass_note(step_time(start, step), sixteenth * 1.6, root, 1.0, bright);
                    if (!build) bass_note(step_time(start, step + 1), sixteenth * 0.8, root + 12, 0.6, bright);
                }
            } else {
                // Steady eighths, accented on the beats, jumping up an octave on steps 6 and 14.
                for (int step = 0; step < 16; step += 2)
                    bass_note(step_time(start, step), sixteenth * 1.7, step == 6 || step == 14 ? root + 12 : root,
                              step % 4 == 0 ? 1.0 : 0.8, bright);
            }
        }

        if (parts & PLUCKS) {
            for (int step = 2; step < 16; step += 4)
                for (int k = 0; k < 3; k++) pluck(step_time(start, step), triad[k] + 12, bright, k - 1.0);
        }

        if (parts & ARP) {
            const int order[8] = {0, 1, 2, 3, 2, 1, 0, 2};
            for (int step = 0; step < 16; step++) {
                // Runs up and down the four chord tones an octave above the pads, and one octave
                // higher again in the second half of the bar.
                int note = triad[order[step % 8] % 4] + (step >= 8 ? 12 : 0) + 12;
                arp_note(step_time(start, step), note, bright, step % 2 ? 0.35 : -0.35);
            }
        }
    }
};

// Look-ahead limiter: the gain each sample needs is taken as the minimum
// over the next 2 ms, then smoothed (fast down, slow up), so peaks are held
// under the ceiling without hard clipping.
void limit(Bus& mix, double ceiling) {
    // 0.002 * 44100 is 88.2, so the window looks 88 samples ahead.
    size_t n = mix.size(), ahead = (size_t)(0.002 * RATE);
    std::vector<float> need(n);
    for (size_t i = 0; i < n; i++) {
        double peak = std::max(fabs(mix.left[i]), fabs(mix.right[i]));
        // The louder side decides for both, so the stereo balance holds. A peak of 1.782 under a
        // ceiling of 0.891 needs a gain of 0.5.
        need[i] = (float)(peak > ceiling ? ceiling / peak : 1.0);
    }
    // Sliding minimum over [i, i + ahead] with a monotonic deque.
    std::vector<size_t> deque(n + 1);
    size_t head = 0, tail = 0;
    std::vector<float> window(n);
    // Runs past the end by the look-ahead so that the windows of the last samples are completed
    // too.
    for (size_t j = 0; j < n + ahead; j++) {
        // Entries that need no less reduction than... are handled here: older indices whose gain
        // is at or above the new one can't be a minimum any more and are dropped, leaving the
        // smallest at the head.
        if (j < n) {
            while (tail > head && need[deque[tail - 1]] >= need[j]) tail--;
            deque[tail++] = j;
        }
        if (j >= ahead) {
            // The window of sample i is complete once j has reached i + ahead. Indices before i
            // are then discarded; the newest entry is never older than i, so the deque can't run
            // empty.
            size_t i = j - ahead;
            while (deque[head] < i) head++;
            window[i] = need[deque[head]];
        }
    }
    // Time constants of 0.5 ms down and 150 ms up. The 2 ms of warning are four of the short ones,
    // enough to close about 98% of the gap before the peak arrives.
    double gain = 1, attack = 1 - exp(-1 / (0.0005 * RATE)), release = 1 - exp(-1 / (0.15 * RATE));
    for (size_t i = 0; i < n; i++) {
        double target = window[i];
        gain += (target - gain) * (target < gain ? attack : release);
        // Bounds how far the smoothed gain may lag behind the needed one; the saturation below
        // takes care of the rest.
        gain = std::min(gain, (double)window[i] + 0.02);
        for (float* channel : {&mix.left[i], &mix.right[i]}) {
            double x = *channel * gain;
            // Gentle saturation above 0.9 of the ceiling catches what is left.
            double knee = ceiling * 0.9;
            // tanh never exceeds 1, so the result can't pass the ceiling, and copysign restores
            // the sign. With a ceiling of 0.891 the knee is 0.8019, and an input of 1.0 comes out
            // at about 0.889.
            if (fabs(x) > knee) x = copysign(knee + (ceiling - knee) * tanh((fabs(x) - knee) / (ceiling - knee)), x);
            *channel = (float)x;
        }
    }
}

void write_wav(FILE* out, const Bus& mix) {
    // Four bytes per frame: two channels of 16 bits.
    uint32_t frames = (uint32_t)mix.size(), data = frames * 4;
    // Writes the bytes in the machine's own order. WAV is little-endian, so the output is correct
    // only on a little-endian machine, samples included.
    auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, out); };
    auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, out); };
    fwrite("RIFF", 1, 4, out);
    // The RIFF size excludes its own eight-byte header: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36.
    u32(36 + data);
    fwrite("WAVEfmt ", 1, 8, out);
    u32(16);
    // Format 1 is plain PCM; the fields after it are channels, sample rate, bytes per second,
    // bytes per frame and bits per sample.
    u16(1);
    u16(2);
    u32((uint32_t)RATE);
    u32((uint32_t)RATE * 4);
    u16(4);
    u16(16);
    fwrite("data", 1, 4, out);
    u32(data);
    // Has its own fixed seed, so the file is the same on every run.
    Random dither{12345};
    std::vector<int16_t> block;
    block.reserve(8192);
    for (uint32_t i = 0; i < frames; i++) {
        for (float x : {mix.left[i], mix.right[i]}) {
            double v = x * 32767.0 + (dither.next() - dither.next());  // TPDF dither
            block.push_back((int16_t)std::clamp(lrint(v), -32767L, 32767L));
        }
        // Two samples are added per frame, so a full block holds 4096 frames; the second test
        // writes out the shorter last one.
        if (block.size() >= 8192 || i + 1 == frames) {
            fwrite(block.data(), 2, block.size(), out);
            block.clear();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (strcmp(argv[1], "tidewell") && strcmp(argv[1], "escape") && strcmp(argv[1], "driftline"))) {
        // Goes to standard error because standard output is reserved for the WAV.
        fputs("Usage: compose tidewell|escape|driftline > track.wav\n", stderr);
        return 1;
    }
    Song song = song_named(argv[1]);
    double bar_seconds = 60.0 / song.bpm * 4;
    int bars = 0;
    for (const Section& s : song.sections) bars += s.bars;
    double tail = 3.0;  // let the last notes and the reverb ring out
    // For tidewell, 60 bars of 2.5 s plus the tail make 153 s. Every bus gets this length, so the
    // loops below can share one index.
    size_t n = (size_t)((bars * bar_seconds + tail) * RATE);
    Composer composer(song, n);
    composer.compose();

    Bus mix(n);
    // Must come before the reverb, which reads this send. The pads are taken before ducking, so
    // their reverb doesn't dip with the kick.
    for (size_t i = 0; i < n; i++) {
        composer.send.left[i] += composer.pads.left[i] * 0.5f;
        composer.send.right[i] += composer.pads.right[i] * 0.5f;
    }
    Reverb reverb;
    reverb.process(composer.send, mix, 0.84, 0.22);
    // Repeats come three 16ths apart, which is 0.46875 s in tidewell.
    echo(composer.delay_send, mix, 60.0 / song.bpm * 0.75, 0.38, 0.55);
    // Added on top of the reverb and echo already in the mix. Drums and lead skip the ducking
    // gain.
    for (size_t i = 0; i < n; i++) {
        double d = composer.duck[i];
        mix.left[i] +=
            composer.drums.left[i] + (composer.bass.left[i] * 1.0 + composer.pads.left[i]) * d + composer.lead.left[i];
        mix.right[i] += composer.drums.right[i] + (composer.bass.right[i] * 1.0 + composer.pads.right[i]) * d +
                        composer.lead.right[i];
    }

    // Fades over the sections that ask for them.
    int bar = 0;
    for (const Section& s : song.sections) {
        double begin = bar * bar_seconds, end = (bar + s.bars) * bar_seconds;
        if (s.parts & (FADE_IN | FADE_OUT)) {
            // A fade-in stops at the end of its section, while a fade-out runs on to the end of
            // the piece to take in the ringing tail. It therefore belongs on the last section.
            for (size_t i = (size_t)(begin * RATE); i < n; i++) {
                double t = i / RATE;
                if (s.parts & FADE_IN) {
                    if (t >= end) break;
                    double g = 0.35 + 0.65 * (t - begin) / (end - begin);
                    mix.left[i] *= (float)g;
                    mix.right[i] *= (float)g;
                } else {
                    // Reaches zero 0.6 s before the end of the piece. In tidewell it starts at 140
                    // s; when the bars end at 150 s the value is about 0.19, squared to about
                    // 0.04.
                    double g = std::max(0.0, 1 - (t - begin) / (end - begin + tail * 0.8));
                    mix.left[i] *= (float)(g * g);
                    mix.right[i] *= (float)(g * g);
                }
            }
        }
        bar += s.bars;
    }

    // Loudness: bring the RMS of the whole piece to about -15 dBFS, then hold
    // the peaks under -1 dBFS.
    double sum = 0;
    // Measured after the fades, so the quiet ends count towards the average.
    for (size_t i = 0; i < n; i++) sum += mix.left[i] * mix.left[i] + mix.right[i] * mix.right[i];
    double rms = sqrt(sum / (2.0 * n));
    // A silent mix keeps its level, as there is nothing to divide by.
    double scale = rms > 0 ? 0.178 / rms : 1;
    for (size_t i = 0; i < n; i++) {
        mix.left[i] *= (float)scale;
        mix.right[i] *= (float)scale;
    }
    // Runs last, since the scaling above may push peaks well past full scale.
    limit(mix, 0.891);
    write_wav(stdout, mix);
    // Flushing here lets a failure to write out the remaining buffered data show up in the exit
    // status.
    return fflush(stdout) == 0 ? 0 : 1;
}
