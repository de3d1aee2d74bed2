#include "offline/video.h"

#include "offline/capture.h"
#include "offline/flashes.h"
#include "base/options.h"
#include "base/settings.h"
#include "base/util.h"
#include "gpu/gpu.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

uint64_t video_hash(uint64_t hash, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; i++) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

int video_frame_count(double from, double to, int fps) { return (int)std::lround((to - from) * fps); }

void video_clock(char* buffer, size_t size, double seconds) {
    long total = seconds > 0 ? (long)std::ceil(seconds) : 0;
    if (total >= 3600)
        snprintf(buffer, size, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        snprintf(buffer, size, "%ld:%02ld", total / 60, total % 60);
}

namespace {

constexpr OptionRule VIDEO_OPTIONS[] = {
    {.name = "from",
     .kind = OptionKind::number,
     .value = "S",
     .fallback = "0",
     .help = "seconds into the track to start at (default 0)",
     .maximum = 86400},
    {.name = "to",
     .kind = OptionKind::number,
     .value = "S",
     .help = "seconds into the track to end at (default: its end)",
     .maximum = 86400},
    {.name = "fps",
     .kind = OptionKind::choice,
     .value = "N",
     .fallback = "60",
     .help = "frames per second, 60 (default) or 30",
     .choices = "30|60"},
    {.name = "crf",
     .kind = OptionKind::whole,
     .value = "Q",
     .fallback = "18",
     .help = "H.264 quality, 0 (lossless) to 51 (default 18)",
     .maximum = 51},
    {.name = "preset",
     .kind = OptionKind::choice,
     .value = "P",
     .fallback = "veryfast",
     .help = "H.264 speed: ultrafast, superfast, veryfast (default),\nfaster, fast, medium, slow, slower or veryslow; "
             "slower\n"
             "presets make smaller files at the same quality",
     .choices = "ultrafast|superfast|veryfast|faster|fast|medium|slow|slower|veryslow"},
    {.name = "scenes",
     .kind = OptionKind::scenes,
     .value = "K",
     .fallback = "all",
     .help = "one scene key, or all (default): the scenes cycle",
     .choices = "all"},
    {.name = "cycle",
     .kind = OptionKind::number,
     .value = "S",
     .fallback = "24",
     .help =
         "with all scenes, seconds a scene stays at least before an\nonset moves on to the next (default 24, as in the "
         "piece)",
     .minimum = 1,
     .maximum = 3600},
    {.name = "preroll",
     .kind = OptionKind::number,
     .value = "S",
     .fallback = "8",
     .help = "seconds simulated before the first frame (default 8)",
     .maximum = 3600},
    {.name = "width",
     .kind = OptionKind::number,
     .value = "W",
     .fallback = "1920",
     .help = "logical width (default 1920)",
     .maximum = 16384},
    {.name = "height",
     .kind = OptionKind::number,
     .value = "H",
     .fallback = "1080",
     .help = "logical height (default 1080); pixel sides must be even",
     .maximum = 16384},
    {.name = "ratio",
     .kind = OptionKind::number,
     .value = "R",
     .fallback = "1",
     .help = "pixels per logical unit (default 1)",
     .maximum = 16,
     .above = true},
    {.name = "track",
     .kind = OptionKind::path,
     .value = "NAME",
     .fallback = "escape",
     .help = "a track in tracks/ (default escape), or an audio file's path"},
    {.name = "out", .kind = OptionKind::path, .value = "FILE", .help = "the video (default out/c/TRACK.mp4)"},
    {.name = "hash",
     .kind = OptionKind::flag,
     .help = "render only, and print a hash (64-bit FNV-1a) of the raw\nRGBA frames, and of the first frame alone"},
    {.name = "plain", .kind = OptionKind::flag},
    {.name = "ink", .kind = OptionKind::flag},
    {.name = "flicker", .kind = OptionKind::flag},
    {.name = "ascii", .kind = OptionKind::flag},
    {.name = "invert", .kind = OptionKind::flag, .help = "the finishing look (default: the window's look cycle)"},
    {.name = "flashes",
     .kind = OptionKind::number,
     .value = "V",
     .fallback = "1",
     .help = "the flashes setting, 0 to 1 (default: the visitor's)",
     .maximum = 1},
    {.name = "interface", .kind = OptionKind::flag},
    {.name = "idle", .kind = OptionKind::flag},
    {.name = "tuning",
     .kind = OptionKind::flag,
     .help = "draw the on-screen interface",
     .term = "--interface [--idle] [--tuning]"},
};

const CommandRules VIDEO_COMMAND = {
    "render video",
    "Usage: orrelin render video [OPTIONS]\n"
    "\n"
    "Renders a performance of a track, every frame, without a window or sound\n"
    "device, and encodes it with the track's audio into an MP4 file (H.264 and\n"
    "AAC) through the ffmpeg program. The scenes change on the music as they do\n"
    "in the piece, unless one scene is chosen. It looks as the window does: the\n"
    "looks cycle with the boxes, at the visitor's flashes setting, unless a look\n"
    "or --flashes is given. Every frame is also counted for flashes: the most in\n"
    "any one second is printed at the end, beside the limit; a video that passes\n"
    "the limit says so last and ends with status 3, unless --flashes asked for\n"
    "more than the window's default.\n",
    VIDEO_OPTIONS,
    nullptr,
    0,
    "SIGINT or SIGTERM stop the export early; the file then plays up to the last\n"
    "frame written.\n",
    canvas_scene_key,
    SCENE_COUNT,
};

#ifndef _WIN32

// The ffmpeg process and the pipe its standard input reads.
struct Encoder {
    pid_t pid;
    int input;                // write end, -1 once closed
    char log[PATH_CAPACITY];  // its standard error
};

// Starts ffmpeg with the argument vector, in a process group of its own so a
// Ctrl-C at the terminal reaches only this process, which then ends the
// input and lets ffmpeg finish the file. False with a message when it can't.
bool encoder_start(Encoder* encoder, const char* program, char* const* arguments, char* message, size_t size) {
    *encoder = {};
    encoder->pid = -1;
    encoder->input = -1;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        snprintf(message, size, "Couldn't start ffmpeg: %s", strerror(errno));
        return false;
    }
#ifdef F_SETPIPE_SZ
    // A whole small frame fits, so the writes block less.
    fcntl(pipe_ends[1], F_SETPIPE_SZ, 1 << 20);
#endif
    if (!temporary_path(encoder->log, sizeof encoder->log, ".log")[0]) {
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        snprintf(message, size, "Couldn't start ffmpeg: no temporary file for its messages");
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, encoder->log, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    int started = posix_spawn(&pid, program, &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[0]);
    if (started != 0) {
        close(pipe_ends[1]);
        remove(encoder->log);
        snprintf(message, size, "Couldn't start '%s': %s", program, strerror(started));
        return false;
    }
    encoder->pid = pid;
    encoder->input = pipe_ends[1];
    return true;
}

// Writes all the bytes; false when ffmpeg has stopped reading (it exited).
bool encoder_write(Encoder* encoder, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t written = write(encoder->input, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        count -= (size_t)written;
    }
    return true;
}

// Ends the input, waits for ffmpeg to exit and reaps it. True when it ended
// with status 0; otherwise describes how it ended, with the last line it
// printed.
bool encoder_finish(Encoder* encoder, char* message, size_t size) {
    if (encoder->input >= 0) close(encoder->input);
    encoder->input = -1;
    int status = 0;
    pid_t waited;
    do waited = waitpid(encoder->pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    encoder->pid = -1;
    bool ok = waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) {
        char last[512] = "";
        if (FILE* log = fopen(encoder->log, "r")) {
            char line[512];
            while (fgets(line, sizeof line, log))
                if (line[0] != '\n') snprintf(last, sizeof last, "%s", line);
            fclose(log);
        }
        last[strcspn(last, "\n")] = 0;
        if (waited > 0 && WIFSIGNALED(status))
            snprintf(message, size, "ffmpeg was stopped by signal %d%s%s", WTERMSIG(status), *last ? ": " : "", last);
        else if (waited > 0 && WIFEXITED(status))
            snprintf(message, size, "ffmpeg failed (status %d)%s%s", WEXITSTATUS(status), *last ? ": " : "", last);
        else
            snprintf(message, size, "ffmpeg could not be waited for");
    }
    remove(encoder->log);
    return ok;
}

long long file_size(const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file) return -1;
    fseek(file, 0, SEEK_END);
    long long bytes = ftell(file);
    fclose(file);
    return bytes;
}

// Progress on standard error: one line rewritten in place on a terminal,
// otherwise a plain line now and then.
// The rate counts from the first frame on, so the preroll doesn't hide the
// export's own speed.
struct Progress {
    bool terminal;
    double started, first, last;
};

double progress_rate(const Progress* progress, int done, double t) {
    return done > 1 && t > progress->first ? (done - 1) / (t - progress->first) : 0;
}

void progress_show(Progress* progress, int done, int total, bool final) {
    double t = now();
    if (done == 1 && !final) progress->first = t;
    if (!final && t - progress->last < (progress->terminal ? 0.25 : 10) && done != 1) return;
    progress->last = t;
    double rate = progress_rate(progress, done, t);
    char left[32];
    video_clock(left, sizeof left, rate > 0 ? (total - done) / rate : 0);
    if (progress->terminal)
        fprintf(stderr, "\r\x1b[Kframe %d/%d  %.1f frames/s  %s left%s", done, total, rate, left, final ? "\n" : "");
    else
        fprintf(stderr, "frame %d/%d  %.1f frames/s  %s left\n", done, total, rate, left);
    fflush(stderr);
}
#endif

}  // namespace

int video_main(int argc, char** argv) {
    Options options;
    if (int status = options_read(&VIDEO_COMMAND, argc, argv, 2, &options); status >= 0) return status;
#ifdef _WIN32
    fprintf(stderr, "Video export isn't available on Windows yet.\n");
    return 1;
#else
    // Every option is checked before the GPU starts or the track is decoded.
    double from = options_value(&options, "from");
    bool toGiven = options_given(&options, "to");
    double to = toGiven ? options_value(&options, "to") : -1;
    if (toGiven && to <= from) options_fail("render video", "--to (%g) must be after --from (%g)", to, from);
    int fps = (int)options_value(&options, "fps");
    double crf = options_value(&options, "crf");
    const char* preset = options_text(&options, "preset");
    double preroll = options_value(&options, "preroll");
    double ratio = options_value(&options, "ratio");
    int width = (int)std::floor(options_value(&options, "width") * ratio);
    int height = (int)std::floor(options_value(&options, "height") * ratio);
    if (width < 2 || height < 2 || width > 16384 || height > 16384)
        options_fail("render video", "frames of %d x %d pixels can't be rendered: each side must be 2 to 16384", width,
                     height);
    // The 4:2:0 chroma every player decodes halves both sides.
    if (width % 2 || height % 2)
        options_fail("render video", "a video's frames need even sides, not %d x %d pixels", width, height);
    int scenes[32];
    int sceneCount = options_scenes(&options, "scenes", scenes, 32);
    bool cycle = strcmp(options_text(&options, "scenes"), "all") == 0;
    if (sceneCount < 1) fatal("No scenes are built into this version.");
    double cycleSeconds = options_value(&options, "cycle");
    bool hashing = options_flag(&options, "hash");

    char trackPath[PATH_CAPACITY], title[256];
    const char* trackName = options_text(&options, "track");
    capture_track(trackName, trackPath, sizeof trackPath, title, sizeof title);

    // The encoder and the file are checked before anything is rendered.
    char program[PATH_CAPACITY] = "", outPath[PATH_CAPACITY] = "", partPath[PATH_CAPACITY + 8] = "";
    char outDefault[300];
    snprintf(outDefault, sizeof outDefault, "out/c/%s.mp4", title);
    const char* outText = options_given(&options, "out") ? options_text(&options, "out") : outDefault;
    if (!hashing) {
        if (!find_program("ffmpeg", getenv("PATH"), program, sizeof program)) {
            fprintf(stderr,
                    "Video export needs the ffmpeg program, and it isn't on PATH.\n"
                    "Install it (on Debian or Ubuntu: sudo apt install ffmpeg) and try again.\n");
            return 1;
        }
        if (path_is_absolute(outText))
            snprintf(outPath, sizeof outPath, "%s", outText);
        else
            repository_path(outPath, sizeof outPath, outText);
        if (same_file(outPath, trackPath)) {
            fprintf(stderr, "Won't write the video over '%s': it is the track played.\n", outText);
            return 1;
        }
        if (is_directory(outPath)) {
            fprintf(stderr, "Couldn't write '%s': it is a folder.\n", outText);
            return 1;
        }
        // The video is renamed into place, which would replace a device, a
        // FIFO or a socket with a regular file for everyone who uses it; and
        // an MP4 needs a seekable file, so such an output is refused.
        struct stat info;
        if (stat(outPath, &info) == 0 && !S_ISREG(info.st_mode)) {
            fprintf(stderr, "Couldn't write '%s': it is not a regular file (a device, FIFO or socket).\n", outText);
            return 1;
        }
        capture_make_parent(outPath);
        // Encoded under a temporary name and renamed at the end, so a failed
        // export never leaves a broken file under the name asked for.
        snprintf(partPath, sizeof partPath, "%s.part", outPath);
        FILE* probe = fopen(partPath, "wb");
        if (!probe) {
            fprintf(stderr, "Couldn't write '%s': %s\n", outText, strerror(errno));
            return 1;
        }
        fclose(probe);
        remove(partPath);
    }
    interrupt_install();
    // A write to an ffmpeg that has exited fails with EPIPE instead of
    // killing this process.
    signal(SIGPIPE, SIG_IGN);

    CaptureRun* run = new CaptureRun{};
    run->as_window = true;
    capture_session_start(run, &options, width, height, ratio);
    double duration = (double)run->source.track.frames / run->source.track.rate;
    if (to < 0) to = duration;
    char message[1024] = "";
    char length[32];
    video_clock(length, sizeof length, duration);
    if (from >= duration || to > duration + 1e-6) {
        fprintf(stderr, "The range %g to %g seconds is outside the track '%s', which lasts %s (%.2f seconds).\n", from,
                to, title, length, duration);
        session_end(run);
        delete run;
        return 1;
    }
    int total = video_frame_count(from, to, fps);
    if (total < 1) {
        fprintf(stderr, "The range %g to %g seconds is shorter than one frame.\n", from, to);
        session_end(run);
        delete run;
        return 1;
    }

    // Allocated before ffmpeg starts, so no fatal error leaves it behind.
    // Two read-backs in turn: one frame is mapped while the next is drawn.
    GpuReadback readback[2];
    for (GpuReadback& r : readback) gpu_readback_init(&r, width, height, "video read-back");
    uint8_t* frame = (uint8_t*)malloc((size_t)width * (size_t)height * 4);
    if (!frame) fatal("Out of memory for a %d x %d frame.", width, height);
    Encoder encoder = {};
    encoder.pid = -1;
    encoder.input = -1;
    if (!hashing) {
        char size[32], rate[16], quality[16], start[32], span[32], input[PATH_CAPACITY + 8], output[PATH_CAPACITY + 8];
        snprintf(size, sizeof size, "%dx%d", width, height);
        snprintf(rate, sizeof rate, "%d", fps);
        snprintf(quality, sizeof quality, "%d", (int)crf);
        snprintf(start, sizeof start, "%.6f", from);
        snprintf(span, sizeof span, "%.6f", (double)total / fps);
        // "file:" keeps names that look like protocols or options from being
        // read as such.
        snprintf(input, sizeof input, "file:%s", trackPath);
        snprintf(output, sizeof output, "file:%s", partPath);
        const char* arguments[] = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
                                   "-pix_fmt", "rgba", "-s", size, "-framerate", rate, "-i", "pipe:0", "-ss", start,
                                   "-t", span, "-i", input, "-map", "0:v:0", "-map", "1:a:0", "-c:v", "libx264",
                                   "-preset", preset, "-crf", quality, "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                                   "192k",
                                   // An interrupted export ends the sound with the last frame.
                                   "-shortest", "-movflags", "+faststart", "-f", "mp4", output, nullptr};
        if (!encoder_start(&encoder, program, (char* const*)arguments, message, sizeof message)) {
            fprintf(stderr, "%s\n", message);
            for (GpuReadback& r : readback) gpu_readback_destroy(&r);
            free(frame);
            session_end(run);
            delete run;
            return 1;
        }
    }

    uint64_t hash = VIDEO_HASH_START, first = VIDEO_HASH_START;
    Progress progress = {isatty(2) != 0, now(), now(), now()};
    int written = 0;
    bool failed = false;
    int steps = 60 / fps;
    size_t frameBytes = (size_t)width * (size_t)height * 4;
    // Every frame goes past the flash counter, so an export says whether it
    // stays within the limit before anyone watches it.
    FlashTracker flashes;
    flashes_init(&flashes, width, height, fps);

    // Consumes the frame in `slot`: into the hash, or to ffmpeg.
    auto deliver = [&](int slot) {
        if (!gpu_readback_finish(&readback[slot], frame)) {
            snprintf(message, sizeof message, "Couldn't read the frame back.");
            return false;
        }
        gpu_pixels_to_rgba(frame, (size_t)width * (size_t)height, gpu.format);
        flashes_add(&flashes, frame);
        if (hashing) {
            hash = video_hash(hash, frame, frameBytes);
            if (written == 0) first = hash;
        } else if (!encoder_write(&encoder, frame, frameBytes)) {
            snprintf(message, sizeof message, "ffmpeg stopped reading the frames");
            return false;
        }
        written++;
        progress_show(&progress, written, total, false);
        return true;
    };

    // Frame 0 is a capture at --from after the preroll, as a still at that
    // time; every later one continues it, 1/60 s per step, as the piece does.
    for (int k = 0; k < total && !interrupt_signal(); k++) {
        if (k == 0) {
            canvas_capture(&run->canvas, scenes[0], from, preroll, &CAPTURE_DRIVE, run->view);
            // The whole track cycles through the scenes on the music.
            settings.auto_cycle = cycle ? 1 : 0;
            settings.cycle_seconds = cycleSeconds;
        } else {
            for (int s = 0; s < steps; s++) {
                canvas_set_frames_to_output(&run->canvas, steps == 1 ? -1 : steps - 1 - s);
                capture_source_update(&run->source, 1.0 / 60.0);
                canvas_advance(&run->canvas, 1.0 / 60.0, s == steps - 1 ? run->view : nullptr);
            }
            canvas_set_frames_to_output(&run->canvas, -1);
        }
        if (interrupt_signal()) break;
        capture_overlay(run, 1.0 / fps);
        gpu_readback_start(&readback[k % 2], run->texture);
        // The previous frame is handed on while this one is being drawn.
        if (k > 0 && !deliver((k - 1) % 2)) {
            failed = true;
            break;
        }
    }
    // The last frame drawn is still waiting (also after an interrupt).
    if (!failed && readback[written % 2].pending && !deliver(written % 2)) failed = true;
    progress_show(&progress, written, total, true);
    for (GpuReadback& r : readback) gpu_readback_destroy(&r);
    free(frame);
    session_end(run);
    delete run;

    double elapsed = now() - progress.started;
    int stopped = interrupt_signal();
    char flashLine[160] = "";
    if (written > 0) {
        int length =
            snprintf(flashLine, sizeof flashLine, "at most %d flashes in any one second (%d general, %d red; limit %d)",
                     flashes.highest.most(), flashes.highest.general, flashes.highest.red, FLASH_LIMIT);
        if (flashes.highest.most() > 0)
            length += snprintf(flashLine + length, sizeof flashLine - length, ", the most in the second before %.2f s",
                               from + (double)(flashes.highest_frame + 1) / fps);
        snprintf(flashLine + length, sizeof flashLine - length, "\n");
    }
    // Past the limit the video is not one to show as it is, unless the
    // visitor's own setting asked for more flashes than the window's default.
    const bool over = written > 0 && flashes.highest.most() > FLASH_LIMIT;
    const bool chosen = options_given(&options, "flashes") && options_value(&options, "flashes") > DEFAULTS.flashes;
    char overLine[200] = "";
    if (over)
        snprintf(overLine, sizeof overLine, "%s: this video passes the limit of %d flashes in any one second%s\n",
                 chosen ? "Warning" : "Too many flashes", FLASH_LIMIT,
                 chosen ? ", as --flashes asked" : "; --flashes 0.05, the window's default, keeps to it");
    const int overStatus = over && !chosen ? 3 : 0;
    flashes_destroy(&flashes);
    if (hashing) {
        if (failed) {
            fprintf(stderr, "%s\n", message);
            return 1;
        }
        // The first frame's own hash matches a still's pixels at --from.
        printf("%d frames at %d fps, %dx%d: hash %016llx (first frame %016llx)\n", written, fps, width, height,
               (unsigned long long)hash, (unsigned long long)first);
        printf("%.2f frames/s after the first, in %.1f s\n", progress_rate(&progress, written, progress.last), elapsed);
        fputs(flashLine, stdout);
        if (stopped) {
            fprintf(stderr, "Interrupted: the render stopped early.\n");
            return 128 + stopped;
        }
        fputs(overLine, stdout);
        return overStatus;
    }

    char finishMessage[1024] = "";
    bool encoded = encoder_finish(&encoder, finishMessage, sizeof finishMessage);
    if (failed || !encoded || (stopped && written == 0)) {
        remove(partPath);
        if (stopped && written == 0 && !failed) {
            fprintf(stderr, "Interrupted before the first frame: no video was written.\n");
            return 128 + stopped;
        }
        fprintf(stderr, "The export failed: %s%s%s. No video was written.\n", failed ? message : finishMessage,
                failed && *finishMessage ? "; " : "", failed ? finishMessage : "");
        return 1;
    }
    if (rename(partPath, outPath) != 0) {
        fprintf(stderr, "Couldn't write '%s': %s\n", outText, strerror(errno));
        remove(partPath);
        return 1;
    }
    long long bytes = file_size(outPath);
    char took[32];
    video_clock(took, sizeof took, elapsed);
    printf("video: %d frames (%.2f s at %d fps) in %s (%.2f frames/s after the first) → %s (%.1f MB)\n", written,
           (double)written / fps, fps, took, progress_rate(&progress, written, progress.last), outText, bytes / 1e6);
    fputs(flashLine, stdout);
    if (stopped) {
        printf("Interrupted after %d of %d frames: the video plays up to the last frame written (%.2f s).\n", written,
               total, (double)written / fps);
        fflush(stdout);
        return 128 + stopped;
    }
    fputs(overLine, stdout);
    return overStatus;
#endif
}
