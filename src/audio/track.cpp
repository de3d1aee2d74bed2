#include "audio/track.h"

#include <miniaudio.h>

#include <atomic>
#include <initializer_list>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

static bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

void track_destroy(Track* track) {
    free(track->samples);
    free(track->mono);
    *track = {};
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

// needs_ffmpeg: a failed decode of a kind of file only ffmpeg reads, and no
// ffmpeg to read it.
enum class Decoded { ok, failed, too_long, needs_ffmpeg };

// The most frames `longest` seconds give at the rate; a decode reaching one
// more than this is refused.
static uint64_t frame_limit(uint32_t sample_rate, double longest) {
    double frames = longest * sample_rate;
    return frames < 1 ? 1 : frames > 1e15 ? (uint64_t)1e15 : (uint64_t)frames;
}

// Converts the decoder's float to the stored 16-bit value, rounded and
// clipped: a 16-bit step is far below anything heard or analysed.
static int16_t to_16(float value) {
    float scaled = value * 32767.0f;
    scaled = scaled > 32767.0f ? 32767.0f : scaled < -32768.0f ? -32768.0f : scaled;
    return (int16_t)lrintf(scaled);
}

// Reads an open decoder to its end into the track, then uninitialises it.
// Fails when nothing is read or memory runs out; refuses more than `limit`
// frames: up front when the decoder knows its length, else by never growing
// the buffer past limit + 1 frames. The decoder gives float a block at a
// time; the track keeps four bytes a frame, either the stereo as 16-bit
// pairs or (with `mono`) the float mix (left + right) / 2, so a decoded
// track is held once, at the size of its mono floats.
static Decoded read_all(Track* track, ma_decoder* decoder, uint32_t sample_rate, uint64_t limit, bool mono,
                        const std::atomic<bool>* cancel) {
    static_assert(sizeof(float) == 2 * sizeof(int16_t));
    constexpr size_t FRAME = sizeof(float);
    ma_uint64 known = 0;
    if (ma_decoder_get_length_in_pcm_frames(decoder, &known) != MA_SUCCESS) known = 0;
    if (known > limit) {
        ma_decoder_uninit(decoder);
        return Decoded::too_long;
    }
    // A second at a time, so a cancel is noticed promptly.
    constexpr ma_uint64 BLOCK = 1u << 16;
    // Room for a minute, or for the known length with a second to spare (a
    // resampler may give a frame or two more than it promised).
    uint64_t capacity = known > 0 ? known + sample_rate : (uint64_t)sample_rate * 60, frames = 0;
    if (capacity > limit + 1) capacity = limit + 1;
    bool fits = capacity <= SIZE_MAX / FRAME;
    void* samples = fits ? malloc(capacity * FRAME) : nullptr;
    float* block = (float*)malloc(BLOCK * 2 * sizeof(float));
    Decoded result = samples && block ? Decoded::ok : Decoded::failed;
    while (result == Decoded::ok) {
        if (frames == capacity) {
            if (capacity > limit) {
                result = Decoded::too_long;
                break;
            }
            // Doubling keeps the number of reallocations logarithmic; a failed
            // one (or a size that cannot be represented) ends the decode.
            uint64_t grown_capacity = capacity * 2 > limit + 1 ? limit + 1 : capacity * 2;
            if (grown_capacity > SIZE_MAX / FRAME) {
                result = Decoded::failed;
                break;
            }
            void* grown = realloc(samples, grown_capacity * FRAME);
            if (!grown) {
                result = Decoded::failed;
                break;
            }
            samples = grown;
            capacity = grown_capacity;
        }
        if (cancelled(cancel)) {
            result = Decoded::failed;
            break;
        }
        ma_uint64 want = capacity - frames < BLOCK ? capacity - frames : BLOCK;
        ma_uint64 read = 0;
        ma_result status = ma_decoder_read_pcm_frames(decoder, block, want, &read);
        if (read == 0) break;
        if (mono) {
            float* out = (float*)samples + frames;
            for (ma_uint64 i = 0; i < read; i++) out[i] = (block[2 * i] + block[2 * i + 1]) * 0.5f;
        } else {
            int16_t* out = (int16_t*)samples + 2 * frames;
            for (ma_uint64 i = 0; i < 2 * read; i++) out[i] = to_16(block[i]);
        }
        frames += read;
        if (status != MA_SUCCESS && status != MA_AT_END) break;
    }
    free(block);
    ma_decoder_uninit(decoder);
    if (result == Decoded::ok && frames == 0) result = Decoded::failed;
    if (result != Decoded::ok) {
        free(samples);
        return result;
    }
    // Give back the unused tail of the buffer; keep the original if that fails.
    if (void* shrunk = realloc(samples, frames * FRAME)) samples = shrunk;
    track->frames = frames;
    if (mono)
        track->mono = (float*)samples;
    else
        track->samples = (int16_t*)samples;
    track->rate = (double)sample_rate;
    return Decoded::ok;
}

// Decodes the file with miniaudio into the track.
static Decoded decode(Track* track, const char* path, double rate, double longest, bool mono,
                      const std::atomic<bool>* cancel) {
    ma_uint32 sample_rate = (ma_uint32)rate;
    if (sample_rate == 0) return Decoded::failed;
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, sample_rate);
    ma_decoder decoder;
    if (open_decoder(path, &config, &decoder) != MA_SUCCESS) return Decoded::failed;
    return read_all(track, &decoder, sample_rate, frame_limit(sample_rate, longest), mono, cancel);
}

#ifndef _WIN32
// Runs ffmpeg (looked up in PATH's absolute folders) with the argument vector, no shell, with
// standard input and error on /dev/null; true when it exits with status 0.
static bool run_ffmpeg(char* const* arguments, const std::atomic<bool>* cancel) {
    // Found by an absolute path: an empty or relative PATH entry would run
    // whatever ffmpeg the working directory holds.
    char program[PATH_CAPACITY];
    if (!find_program("ffmpeg", getenv("PATH"), program, sizeof program)) return false;
    pid_t parent = getpid();
    // The child calls only what is safe between fork and exec.
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
#ifdef __linux__
        // However the piece ends (a fatal error's immediate exit, a kill),
        // the conversion ends with it rather than running on for an hour.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
#endif
        int null = open("/dev/null", O_RDWR);
        if (null < 0) _exit(127);
        for (int fd = 0; fd < 3; fd++) dup2(null, fd);
        if (null > 2) close(null);
        execve(program, arguments, environ);
        _exit(127);
    }
    (void)parent;
    // Polled rather than waited for, so a cancel (the piece quitting) stops
    // the conversion instead of waiting for a long file to finish.
    int status = 0;
    pid_t waited;
    for (;;) {
        waited = waitpid(child, &status, WNOHANG);
        if (waited == child || (waited < 0 && errno != EINTR)) break;
        if (cancelled(cancel)) {
            kill(child, SIGTERM);
            do waited = waitpid(child, &status, 0);
            while (waited < 0 && errno == EINTR);
            return false;
        }
        usleep(20000);
    }
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#else
// The same on Windows: ffmpeg (found as CreateProcess finds programs) with
// the arguments quoted into one UTF-16 command line, no window, standard
// handles on NUL, polled so that a cancel ends it.
static bool run_ffmpeg(char* const* arguments, const std::atomic<bool>* cancel) {
    char line[3 * PATH_CAPACITY];
    line[0] = 0;
    for (char* const* argument = arguments; *argument; argument++)
        if (!command_line_append(line, sizeof line, *argument)) return false;
    wchar_t wide[3 * PATH_CAPACITY];
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line, -1, wide, 3 * PATH_CAPACITY)) return false;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) return false;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION process = {};
    BOOL started =
        CreateProcessW(nullptr, wide, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    CloseHandle(nul);
    if (!started) return false;
    DWORD code = 1;
    for (;;) {
        DWORD waited = WaitForSingleObject(process.hProcess, 20);
        if (waited == WAIT_OBJECT_0) {
            if (!GetExitCodeProcess(process.hProcess, &code)) code = 1;
            break;
        }
        if (waited == WAIT_FAILED || cancelled(cancel)) {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
            code = 1;
            break;
        }
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0;
}
#endif

// Whether an ffmpeg program is there to run.
static bool ffmpeg_found() {
#ifdef _WIN32
    wchar_t found[MAX_PATH];
    return SearchPathW(nullptr, L"ffmpeg.exe", nullptr, MAX_PATH, found, nullptr) > 0;
#else
    char program[PATH_CAPACITY];
    return find_program("ffmpeg", getenv("PATH"), program, sizeof program);
#endif
}

// The file's name ends in one of the kinds miniaudio reads itself.
static bool read_in_process(const char* path) {
    static const char* const KINDS[] = {"wav", "flac", "mp3"};
    return path_has_extension(path, KINDS, 3);
}

static Decoded decode_with_ffmpeg(Track* track, const char* path, double rate, bool mono,
                                  const std::atomic<bool>* cancel) {
    if (!ffmpeg_found()) return read_in_process(path) ? Decoded::failed : Decoded::needs_ffmpeg;
    char temporary[PATH_CAPACITY];
    if (!temporary_path(temporary, sizeof temporary, ".wav")[0]) return Decoded::failed;
    char rate_text[32];
    snprintf(rate_text, sizeof rate_text, "%u", (unsigned)rate);
    // ffmpeg stops a second past the longest track, so a longer file is
    // still recognised as too long without filling the disk first.
    char duration[32];
    snprintf(duration, sizeof duration, "%.0f", TRACK_LONGEST + 1);
    // "file:" keeps a file name that looks like a protocol ("concat:...",
    // "http:...") or an option from being read as one.
    char input[PATH_CAPACITY + 8];
    snprintf(input, sizeof input, "file:%s", path);
    const char* arguments[] = {"ffmpeg", "-nostdin", "-loglevel", "error",   "-y", "-i",  input,     "-t",   duration,
                               "-ac",    "2",        "-ar",       rate_text, "-f", "wav", temporary, nullptr};
    bool ok = run_ffmpeg((char* const*)arguments, cancel);
    Decoded result = ok ? decode(track, temporary, rate, TRACK_LONGEST, mono, cancel) : Decoded::failed;
    remove_file(temporary);
    return result;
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

// Reports a decode's result.
static bool finish(Decoded result, const char* name, char* message, size_t size) {
    if (result == Decoded::too_long) {
        snprintf(message, size, "Couldn't decode '%s': longer than three hours.", name);
        return false;
    }
    if (result == Decoded::needs_ffmpeg) {
        snprintf(message, size, "Couldn't decode '%s': this kind of file needs the ffmpeg program. Install it.", name);
        return false;
    }
    if (result == Decoded::failed) {
        snprintf(message, size, "Couldn't decode '%s'.", name);
        return false;
    }
    return true;
}

bool track_load(Track* track, const char* path, double rate, bool mono, char* message, size_t size,
                const std::atomic<bool>* cancel) {
    *track = {};
    if (!regular_file(path)) {
        snprintf(message, size, "Couldn't open '%s'.", path);
        return false;
    }
    Decoded result = decode(track, path, rate, TRACK_LONGEST, mono, cancel);
    // A file miniaudio finds too long would be as long through ffmpeg.
    if (result == Decoded::failed && !cancelled(cancel)) result = decode_with_ffmpeg(track, path, rate, mono, cancel);
    return finish(result, path, message, size);
}

bool track_decode_memory(Track* track, const void* data, size_t bytes, double rate, const char* name, char* message,
                         size_t size, double longest) {
    *track = {};
    ma_uint32 sample_rate = (ma_uint32)rate;
    Decoded result = Decoded::failed;
    if (sample_rate > 0) {
        ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, sample_rate);
        ma_decoder decoder;
        if (ma_decoder_init_memory(data, bytes, &config, &decoder) == MA_SUCCESS)
            result = read_all(track, &decoder, sample_rate, frame_limit(sample_rate, longest), false, nullptr);
    }
    return finish(result, name, message, size);
}
