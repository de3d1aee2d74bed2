#include "audio/track.h"

#include <miniaudio.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/util.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

void track_destroy(Track* track) {
    free(track->samples);
    free(track->mono);
    *track = {};
}

bool track_is_audio(const char* path) {
    const char* dot = strrchr(path, '.');
    if (!dot) return false;
    char extension[8] = "";
    size_t n = 0;
    for (const char* c = dot + 1; *c && n < 7; c++) extension[n++] = (char)tolower((unsigned char)*c);
    extension[n] = 0;
    for (const char* known : EXTENSIONS)
        if (strcmp(extension, known) == 0) return true;
    return false;
}

static ma_result open_decoder(const char* path, const ma_decoder_config* config, ma_decoder* decoder) {
#ifdef _WIN32
    wchar_t wide[4096];
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, 4096)) return MA_INVALID_ARGS;
    return ma_decoder_init_file_w(wide, config, decoder);
#else
    // File names are bytes here; the UTF-8 path opens as it stands.
    return ma_decoder_init_file(path, config, decoder);
#endif
}

// Decodes with miniaudio into the track. False when the file doesn't open,
// holds no frames, or memory runs out.
static bool decode(Track* track, const char* path, double rate) {
    ma_uint32 sample_rate = (ma_uint32)rate;
    if (sample_rate == 0) return false;
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, sample_rate);
    ma_decoder decoder;
    if (open_decoder(path, &config, &decoder) != MA_SUCCESS) return false;

    uint64_t capacity = (uint64_t)sample_rate * 60, frames = 0;
    float* samples = (float*)malloc(capacity * 2 * sizeof(float));
    bool ok = samples != nullptr;
    while (ok) {
        if (frames == capacity) {
            // Doubling keeps the number of reallocations logarithmic; a failed
            // one (or a size that cannot be represented) ends the decode.
            if (capacity > (SIZE_MAX / 4) / (2 * sizeof(float))) {
                ok = false;
                break;
            }
            float* grown = (float*)realloc(samples, capacity * 2 * 2 * sizeof(float));
            if (!grown) {
                ok = false;
                break;
            }
            samples = grown;
            capacity *= 2;
        }
        ma_uint64 read = 0;
        ma_result result = ma_decoder_read_pcm_frames(&decoder, samples + frames * 2, capacity - frames, &read);
        if (read == 0) break;
        frames += read;
        if (result != MA_SUCCESS && result != MA_AT_END) break;
    }
    ma_decoder_uninit(&decoder);
    if (!ok || frames == 0) {
        free(samples);
        return false;
    }
    // Give back the unused tail of the buffer; keep the original if that fails.
    if (float* shrunk = (float*)realloc(samples, frames * 2 * sizeof(float))) samples = shrunk;
    track->frames = frames;
    track->samples = samples;
    track->rate = (double)sample_rate;
    return true;
}

#ifndef _WIN32
// Runs ffmpeg (looked up on PATH) with the argument vector, no shell, with
// standard input and error on /dev/null; true when it exits with status 0.
static bool run_ffmpeg(char* const* arguments) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int started = posix_spawnp(&child, "ffmpeg", &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    pid_t waited;
    do waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

static bool decode_with_ffmpeg(Track* track, const char* path, double rate) {
    char temporary[PATH_CAPACITY];
    temporary_path(temporary, sizeof temporary, ".wav");
    char rate_text[32];
    snprintf(rate_text, sizeof rate_text, "%u", (unsigned)rate);
    bool ok = false;
#ifdef _WIN32
    // The same arguments through _spawnlp; the input is quoted for its command line.
    char input[PATH_CAPACITY + 16];
    snprintf(input, sizeof input, "\"file:%s\"", path);
    intptr_t status = _spawnlp(_P_WAIT, "ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", input,
                               "-ac", "2", "-ar", rate_text, "-f", "wav", temporary, nullptr);
    ok = status == 0;
#else
    // "file:" keeps a file name that looks like a protocol ("concat:...",
    // "http:...") or an option from being read as one.
    char input[PATH_CAPACITY + 8];
    snprintf(input, sizeof input, "file:%s", path);
    const char* arguments[] = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", input, "-ac", "2",
                               "-ar",    rate_text,  "-f",        "wav",   temporary, nullptr};
    ok = run_ffmpeg((char* const*)arguments);
#endif
    if (ok) ok = decode(track, temporary, rate);
    remove(temporary);
    return ok;
}

// Only regular files are tried: a FIFO or a device would block the decoder or
// never end.
static bool regular_file(const char* path) {
#ifdef _WIN32
    return file_exists(path);
#else
    struct stat info;
    return file_exists(path) && stat(path, &info) == 0 && S_ISREG(info.st_mode);
#endif
}

bool track_load(Track* track, const char* path, double rate, bool mono, char* message, size_t size) {
    *track = {};
    if (!regular_file(path)) {
        snprintf(message, size, "Couldn't open '%s'.", path);
        return false;
    }
    if (!decode(track, path, rate) && !decode_with_ffmpeg(track, path, rate)) {
        snprintf(message, size, "Couldn't decode '%s'.", path);
        return false;
    }
    if (mono) {
        track->mono = (float*)malloc(track->frames * sizeof(float));
        if (!track->mono) {
            track_destroy(track);
            snprintf(message, size, "Couldn't decode '%s'.", path);
            return false;
        }
        for (uint64_t i = 0; i < track->frames; i++)
            track->mono[i] = (track->samples[2 * i] + track->samples[2 * i + 1]) * 0.5f;
    }
    return true;
}
