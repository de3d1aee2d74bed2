// Small synthesised audio files for the audio tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Writes 16-bit PCM; `samples` are interleaved, -1..1.
inline void write_wav(const std::string& path, const std::vector<float>& samples, int channels, int rate) {
    FILE* f = fopen(path.c_str(), "wb");
    // A path that can't be opened is skipped without a report, so a test notices only when it
    // loads the file.
    if (!f) return;
    uint32_t data = (uint32_t)samples.size() * 2;
    auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
    fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data header make 36.
    u32(36 + data);
    fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16((uint16_t)channels);
    u32((uint32_t)rate);
    u32((uint32_t)(rate * channels * 2));
    u16((uint16_t)(channels * 2));
    u16(16);
    fwrite("data", 1, 4, f);
    u32(data);
    for (float x : samples) {
        long v = lrintf(x * 32767.0f);
        // Clamped before narrowing, since a sample of 1.2 gives 39320, which would wrap to a
        // negative value in 16 bits.
        int16_t s = (int16_t)(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
        fwrite(&s, 2, 1, f);
    }
    fclose(f);
}

// A sine of `hz` for `seconds`, the same in every channel.
inline std::vector<float> sine(double hz, double seconds, int rate, int channels, float amplitude = 0.5f) {
    size_t frames = (size_t)(seconds * rate);
    std::vector<float> out(frames * channels);
    for (size_t i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) out[i * channels + c] = amplitude * (float)sin(2 * M_PI * hz * i / rate);
    return out;
}

// Clicks: a short burst of noise every `period` seconds over silence; what
// an onset detector must find.
inline std::vector<float> clicks(double period, double seconds, int rate) {
    size_t frames = (size_t)(seconds * rate);
    std::vector<float> out(frames * 2);
    // The fixed seed makes every call return the same noise, so results repeat.
    uint32_t state = 1;
    // `period` must span at least one frame, or the modulo below divides by zero.
    size_t every = (size_t)(period * rate);
    for (size_t i = 0; i < frames; i++) {
        size_t phase = i % every;
        float v = 0;
        // At 48000 Hz the burst fills the first 1440 frames of each period.
        if (phase < (size_t)(0.03 * rate)) {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits map to -1..1, then fade linearly; with the 60 Hz tone added the sum
            // can pass 1, which write_wav clamps.
            v = ((state >> 8) / 8388608.0f - 1.0f) * 0.8f * (1.0f - phase / (0.03f * rate));
            v += 0.6f * (float)sin(2 * M_PI * 60 * phase / rate);
        }
        out[2 * i] = out[2 * i + 1] = v;
    }
    return out;
}

inline bool have_program(const char* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    // The shell exits with 0 only when it finds the name.
    return system(command.c_str()) == 0;
}
