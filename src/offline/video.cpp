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

// The result can be passed in again as the start for more bytes, which gives the hash of both
// pieces joined. video_main uses this to hash a whole video one frame at a time. The
// multiplication wraps at 64 bits by design of FNV.
uint64_t video_hash(uint64_t hash, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; i++) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Rounds to the nearest frame: 10.01 s at 60 fps is 600.6, so 601 frames. A range under half a
// frame gives 0, which video_main turns down.
int video_frame_count(double from, double to, int fps) { return (int)std::lround((to - from) * fps); }

void video_clock(char* buffer, size_t size, double seconds) {
    // Rounds up, so a time left doesn't read 0:00 while a fraction of a second remains: 59.2
    // becomes 60 and prints as 1:00, and 3725 prints as 1:02:05. Zero and negative times print as
    // 0:00.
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
    .name = "render video",
    .head =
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
    .options = VIDEO_OPTIONS,
    .modes = nullptr,
    .words = 0,
    .tail =
        "SIGINT or SIGTERM stop the export early; the file then plays up to the last\n"
        "frame written.\n",
    .key = canvas_scene_key,
    .key_count = SCENE_COUNT,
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
    // Descriptor 0 is a valid one, so the zeroed struct isn't enough to say that nothing is open;
    // -1 is, and encoder_finish tests for it.
    encoder->pid = -1;
    encoder->input = -1;
    int pipe_ends[2];
    // Close-on-exec keeps the write end out of the child. If ffmpeg inherited it, it would hold
    // its own input open and never see the end of the frames.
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
    // The duplicate on descriptor 0 doesn't carry the close-on-exec flag, so it survives into
    // ffmpeg. Standard error goes to the log, from which encoder_finish takes the last line when
    // ffmpeg fails.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, encoder->log, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across an exec, and video_main ignores SIGPIPE, so the child
    // gets the default actions back, along with an empty signal mask.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setpgroup(&attributes, 0);
    // The attributes set above take effect only when their flags are named here. Process group 0
    // means a new group numbered after the child.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    int started = posix_spawn(&pid, program, &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the read end whether or not the start worked. While it held one, a write
    // after ffmpeg's exit would fill the pipe and block instead of failing with EPIPE.
    close(pipe_ends[0]);
    if (started != 0) {
        close(pipe_ends[1]);
        remove(encoder->log);
        // posix_spawn returns its error number rather than setting errno, hence strerror(started).
        snprintf(message, size, "Couldn't start '%s': %s", program, strerror(started));
        return false;
    }
    encoder->pid = pid;
    encoder->input = pipe_ends[1];
    return true;
}

// Writes all the bytes; false when ffmpeg has stopped reading (it exited).
bool encoder_write(Encoder* encoder, const uint8_t* bytes, size_t count) {
    // A pipe may take only part of a write: a 1920 x 1080 frame is 8,294,400 bytes, far more than
    // the pipe holds. The pointer and count move on by what was taken, and a call cut short by a
    // signal before it wrote anything is repeated.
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
    // Closing comes before the wait, because the end of its input is what makes ffmpeg finish the
    // file; waiting first would leave both processes waiting for each other.
    if (encoder->input >= 0) close(encoder->input);
    encoder->input = -1;
    int status = 0;
    pid_t waited;
    // A signal such as a second Ctrl-C can cut the wait short, and giving up then would leave
    // ffmpeg unreaped and its result unknown.
    do waited = waitpid(encoder->pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    encoder->pid = -1;
    bool ok = waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) {
        char last[512] = "";
        if (FILE* log = fopen(encoder->log, "r")) {
            char line[512];
            // Each line that isn't blank replaces the one before, so the last one stays. A line
            // longer than the buffer arrives in pieces and only its final piece is kept.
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
    // The log goes in both cases, after its last line has been copied into the message.
    remove(encoder->log);
    return ok;
}

// Gives -1 when the file can't be opened.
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
    // Times from now(): when the export started, when the first frame was delivered and when
    // progress was last printed.
    double started, first, last;
};

double progress_rate(const Progress* progress, int done, double t) {
    // The first frame only starts the clock, so it isn't counted: 61 frames with the first at 10 s
    // and the latest at 12 s give 60 / 2 = 30. With fewer than two frames there is no interval to
    // measure and the rate is 0.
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
// One export as its options ask for it.
struct VideoRequest {
    double from, to;  // seconds; `to` below 0 until the track's end is known
    int fps;
    double crf;
    const char* preset;
    double preroll, ratio;
    int width, height;  // pixels
    int scenes[32];
    int scene_count;
    bool cycle;  // all scenes: the track cycles through them on the music
    double cycle_seconds;
    bool hashing;  // --hash: the frames are hashed, nothing is encoded
    char track_path[PATH_CAPACITY], title[256];
    char program[PATH_CAPACITY];                                 // ffmpeg
    char out_path[PATH_CAPACITY], part_path[PATH_CAPACITY + 8];  // the video, and the name it is encoded under
    char out_default[300];
    const char* out_text;  // --out as typed, or the default
};

// Every option is checked before the GPU starts or the track is decoded.
void video_request(const Options* options, VideoRequest* request) {
    double from = options_value(options, "from");
    bool to_given = options_given(options, "to");
    double to = to_given ? options_value(options, "to") : -1;
    if (to_given && to <= from) options_fail("render video", "--to (%g) must be after --from (%g)", to, from);
    request->from = from;
    request->to = to;
    request->fps = (int)options_value(options, "fps");
    request->crf = options_value(options, "crf");
    request->preset = options_text(options, "preset");
    request->preroll = options_value(options, "preroll");
    double ratio = options_value(options, "ratio");
    int width = (int)std::floor(options_value(options, "width") * ratio);
    int height = (int)std::floor(options_value(options, "height") * ratio);
    if (width < 2 || height < 2 || width > 16384 || height > 16384)
        options_fail("render video", "frames of %d x %d pixels can't be rendered: each side must be 2 to 16384", width,
                     height);
    // The 4:2:0 chroma every player decodes halves both sides.
    if (width % 2 || height % 2)
        options_fail("render video", "a video's frames need even sides, not %d x %d pixels", width, height);
    request->ratio = ratio;
    request->width = width;
    request->height = height;
    request->scene_count = options_scenes(options, "scenes", request->scenes, 32);
    request->cycle = strcmp(options_text(options, "scenes"), "all") == 0;
    if (request->scene_count < 1) fatal("No scenes are built into this version.");
    request->cycle_seconds = options_value(options, "cycle");
    request->hashing = options_flag(options, "hash");

    const char* track_name = options_text(options, "track");
    capture_track(track_name, request->track_path, sizeof request->track_path, request->title, sizeof request->title);
    snprintf(request->out_default, sizeof request->out_default, "out/c/%s.mp4", request->title);
    request->out_text = options_given(options, "out") ? options_text(options, "out") : request->out_default;
}

// The encoder and the file are checked before anything is rendered: false,
// with the reason on standard error, when the video can't be written.
bool video_check_output(VideoRequest* request) {
    const char* out_text = request->out_text;
    char* out_path = request->out_path;
    char* part_path = request->part_path;
    if (!find_program("ffmpeg", getenv("PATH"), request->program, sizeof request->program)) {
        fprintf(stderr,
                "Video export needs the ffmpeg program, and it isn't on PATH.\n"
                "Install it (on Debian or Ubuntu: sudo apt install ffmpeg) and try again.\n");
        return false;
    }
    if (path_is_absolute(out_text))
        snprintf(out_path, sizeof request->out_path, "%s", out_text);
    else
        repository_path(out_path, sizeof request->out_path, out_text);
    if (same_file(out_path, request->track_path)) {
        fprintf(stderr, "Won't write the video over '%s': it is the track played.\n", out_text);
        return false;
    }
    if (is_directory(out_path)) {
        fprintf(stderr, "Couldn't write '%s': it is a folder.\n", out_text);
        return false;
    }
    // The video is renamed into place, which would replace a device, a
    // FIFO or a socket with a regular file for everyone who uses it; and
    // an MP4 needs a seekable file, so such an output is refused.
    struct stat info;
    if (stat(out_path, &info) == 0 && !S_ISREG(info.st_mode)) {
        fprintf(stderr, "Couldn't write '%s': it is not a regular file (a device, FIFO or socket).\n", out_text);
        return false;
    }
    capture_make_parent(out_path);
    // Encoded under a temporary name and renamed at the end, so a failed
    // export never leaves a broken file under the name asked for.
    snprintf(part_path, sizeof request->part_path, "%s.part", out_path);
    FILE* probe = fopen(part_path, "wb");
    if (!probe) {
        fprintf(stderr, "Couldn't write '%s': %s\n", out_text, strerror(errno));
        return false;
    }
    fclose(probe);
    remove(part_path);
    return true;
}

// The frames of the range: 0 (after saying why) when the range is outside
// the track or shorter than a frame. A range to the end ends with the track.
int video_frames_in_range(const CaptureRun* run, VideoRequest* request) {
    double from = request->from;
    double duration = (double)run->source.track.frames / run->source.track.rate;
    if (request->to < 0) request->to = duration;
    double to = request->to;
    char length[32];
    video_clock(length, sizeof length, duration);
    if (from >= duration || to > duration + 1e-6) {
        fprintf(stderr, "The range %g to %g seconds is outside the track '%s', which lasts %s (%.2f seconds).\n", from,
                to, request->title, length, duration);
        return 0;
    }
    int total = video_frame_count(from, to, request->fps);
    if (total < 1) {
        fprintf(stderr, "The range %g to %g seconds is shorter than one frame.\n", from, to);
        return 0;
    }
    return total;
}

// The frames of an export on their way out: read back in turn, counted for
// flashes, and hashed or handed to ffmpeg.
struct VideoFrames {
    // Two read-backs in turn: one frame is mapped while the next is drawn.
    GpuReadback readback[2];
    uint8_t* frame;
    size_t frame_bytes;
    Encoder encoder;
    uint64_t hash, first;
    Progress progress;
    int written, total;
    bool failed;
    // Every frame goes past the flash counter, so an export says whether it
    // stays within the limit before anyone watches it.
    FlashTracker flashes;
    char message[PATH_CAPACITY + 128];  // room for the program's path and a reason
};

// Allocated before ffmpeg starts, so no fatal error leaves it behind; false
// (with the reason on standard error, everything freed) when ffmpeg can't
// be started.
bool video_frames_open(VideoFrames* frames, const VideoRequest* request, int total) {
    int width = request->width, height = request->height, fps = request->fps;
    for (GpuReadback& r : frames->readback) gpu_readback_init(&r, width, height, "video read-back");
    frames->frame = (uint8_t*)malloc((size_t)width * (size_t)height * 4);
    if (!frames->frame) fatal("Out of memory for a %d x %d frame.", width, height);
    Encoder& encoder = frames->encoder;
    encoder = {};
    encoder.pid = -1;
    encoder.input = -1;
    if (!request->hashing) {
        char size[32], rate[16], quality[16], start[32], span[32], input[PATH_CAPACITY + 8], output[PATH_CAPACITY + 16];
        snprintf(size, sizeof size, "%dx%d", width, height);
        snprintf(rate, sizeof rate, "%d", fps);
        snprintf(quality, sizeof quality, "%d", (int)request->crf);
        snprintf(start, sizeof start, "%.6f", request->from);
        snprintf(span, sizeof span, "%.6f", (double)total / fps);
        // "file:" keeps names that look like protocols or options from being
        // read as such.
        snprintf(input, sizeof input, "file:%s", request->track_path);
        snprintf(output, sizeof output, "file:%s", request->part_path);
        const char* preset = request->preset;
        const char* arguments[] = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
                                   "-pix_fmt", "rgba", "-s", size, "-framerate", rate, "-i", "pipe:0", "-ss", start,
                                   "-t", span, "-i", input, "-map", "0:v:0", "-map", "1:a:0", "-c:v", "libx264",
                                   "-preset", preset, "-crf", quality, "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                                   "192k",
                                   // An interrupted export ends the sound with the last frame.
                                   "-shortest", "-movflags", "+faststart", "-f", "mp4", output, nullptr};
        if (!encoder_start(&encoder, request->program, (char* const*)arguments, frames->message,
                           sizeof frames->message)) {
            fprintf(stderr, "%s\n", frames->message);
            for (GpuReadback& r : frames->readback) gpu_readback_destroy(&r);
            free(frames->frame);
            return false;
        }
    }

    frames->hash = frames->first = VIDEO_HASH_START;
    frames->progress = {isatty(2) != 0, now(), now(), now()};
    frames->written = 0;
    frames->total = total;
    frames->failed = false;
    frames->frame_bytes = (size_t)width * (size_t)height * 4;
    flashes_init(&frames->flashes, width, height, fps);
    return true;
}

// Consumes the frame in `slot`: into the hash, or to ffmpeg.
bool video_deliver(VideoFrames* frames, const VideoRequest* request, int slot) {
    uint8_t* frame = frames->frame;
    if (!gpu_readback_finish(&frames->readback[slot], frame)) {
        snprintf(frames->message, sizeof frames->message, "Couldn't read the frame back.");
        return false;
    }
    gpu_pixels_to_rgba(frame, (size_t)request->width * (size_t)request->height, gpu.format);
    flashes_add(&frames->flashes, frame);
    if (request->hashing) {
        frames->hash = video_hash(frames->hash, frame, frames->frame_bytes);
        if (frames->written == 0) frames->first = frames->hash;
    } else if (!encoder_write(&frames->encoder, frame, frames->frame_bytes)) {
        snprintf(frames->message, sizeof frames->message, "ffmpeg stopped reading the frames");
        return false;
    }
    frames->written++;
    progress_show(&frames->progress, frames->written, frames->total, false);
    return true;
}

// Frame 0 is a capture at --from after the preroll, as a still at that
// time; every later one continues it, 1/60 s per step, as the piece does.
void video_render(CaptureRun* run, VideoFrames* frames, const VideoRequest* request) {
    const int* scenes = request->scenes;
    bool cycle = request->cycle;
    double cycle_seconds = request->cycle_seconds, from = request->from, preroll = request->preroll;
    int fps = request->fps, total = frames->total;
    GpuReadback* readback = frames->readback;
    int steps = 60 / fps;
    for (int k = 0; k < total && !interrupt_signal(); k++) {
        if (k == 0) {
            canvas_capture(run->canvas, scenes[0], from, preroll, &CAPTURE_DRIVE, run->view);
            // The whole track cycles through the scenes on the music.
            canvas_set_auto_cycle(run->canvas, cycle);
            canvas_set_cycle_seconds(run->canvas, cycle_seconds);
        } else {
            for (int s = 0; s < steps; s++) {
                canvas_set_frames_to_output(run->canvas, steps == 1 ? -1 : steps - 1 - s);
                capture_source_update(&run->source, 1.0 / 60.0);
                canvas_advance(run->canvas, 1.0 / 60.0, s == steps - 1 ? run->view : nullptr);
            }
            canvas_set_frames_to_output(run->canvas, -1);
        }
        if (interrupt_signal()) break;
        capture_overlay(run, 1.0 / fps);
        gpu_readback_start(&readback[k % 2], run->texture);
        // The previous frame is handed on while this one is being drawn.
        if (k > 0 && !video_deliver(frames, request, (k - 1) % 2)) {
            frames->failed = true;
            break;
        }
    }
    // The last frame drawn is still waiting (also after an interrupt).
    int written = frames->written;
    if (!frames->failed && readback[written % 2].pending && !video_deliver(frames, request, written % 2))
        frames->failed = true;
    progress_show(&frames->progress, frames->written, total, true);
    for (int r = 0; r < 2; r++) gpu_readback_destroy(&readback[r]);
    free(frames->frame);
}

// What the export ends by saying: how long it took, whether it was
// interrupted, and the flash counter's verdict.
struct VideoReport {
    double elapsed;
    int stopped;  // the signal that interrupted it, or 0
    char flash_line[160];
    char over_line[200];
    int over_status;  // 3 when the video passes the flash limit unasked
};

void video_report(VideoFrames* frames, const VideoRequest* request, const Options* options, VideoReport* report) {
    FlashTracker& flashes = frames->flashes;
    int written = frames->written, fps = request->fps;
    double from = request->from;
    report->elapsed = now() - frames->progress.started;
    report->stopped = interrupt_signal();
    char* flash_line = report->flash_line;
    const size_t flash_size = sizeof report->flash_line;
    flash_line[0] = 0;
    if (written > 0) {
        int length =
            snprintf(flash_line, flash_size, "at most %d flashes in any one second (%d general, %d red; limit %d)",
                     flashes.highest.most(), flashes.highest.general, flashes.highest.red, FLASH_LIMIT);
        if (flashes.highest.most() > 0)
            length += snprintf(flash_line + length, flash_size - length, ", the most in the second before %.2f s",
                               from + (double)(flashes.highest_frame + 1) / fps);
        snprintf(flash_line + length, flash_size - length, "\n");
    }
    // Past the limit the video is not one to show as it is, unless the
    // visitor's own setting asked for more flashes than the window's default.
    const bool over = written > 0 && flashes.highest.most() > FLASH_LIMIT;
    const bool chosen =
        options_given(options, "flashes") && options_value(options, "flashes") > VISITOR_DEFAULTS.flashes;
    report->over_line[0] = 0;
    if (over)
        snprintf(report->over_line, sizeof report->over_line,
                 "%s: this video passes the limit of %d flashes in any one second%s\n",
                 chosen ? "Warning" : "Too many flashes", FLASH_LIMIT,
                 chosen ? ", as --flashes asked" : "; --flashes 0.05, the window's default, keeps to it");
    report->over_status = over && !chosen ? 3 : 0;
    flashes_destroy(&flashes);
}

// --hash: the frames' hash and the first frame's.
int video_finish_hash(const VideoFrames* frames, const VideoRequest* request, const VideoReport* report) {
    int written = frames->written;
    if (frames->failed) {
        fprintf(stderr, "%s\n", frames->message);
        return 1;
    }
    // The first frame's own hash matches a still's pixels at --from.
    printf("%d frames at %d fps, %dx%d: hash %016llx (first frame %016llx)\n", written, request->fps, request->width,
           request->height, (unsigned long long)frames->hash, (unsigned long long)frames->first);
    printf("%.2f frames/s after the first, in %.1f s\n",
           progress_rate(&frames->progress, written, frames->progress.last), report->elapsed);
    fputs(report->flash_line, stdout);
    if (report->stopped) {
        fprintf(stderr, "Interrupted: the render stopped early.\n");
        return 128 + report->stopped;
    }
    fputs(report->over_line, stdout);
    return report->over_status;
}

// The encoded video renamed into place, or removed when the export failed.
int video_finish_file(VideoFrames* frames, const VideoRequest* request, const VideoReport* report) {
    int written = frames->written, fps = request->fps, total = frames->total, stopped = report->stopped;
    bool failed = frames->failed;
    const char* message = frames->message;
    const char* part_path = request->part_path;
    const char* out_path = request->out_path;
    const char* out_text = request->out_text;
    char finish_message[1024] = "";
    bool encoded = encoder_finish(&frames->encoder, finish_message, sizeof finish_message);
    if (failed || !encoded || (stopped && written == 0)) {
        remove(part_path);
        if (stopped && written == 0 && !failed) {
            fprintf(stderr, "Interrupted before the first frame: no video was written.\n");
            return 128 + stopped;
        }
        fprintf(stderr, "The export failed: %s%s%s. No video was written.\n", failed ? message : finish_message,
                failed && *finish_message ? "; " : "", failed ? finish_message : "");
        return 1;
    }
    if (rename(part_path, out_path) != 0) {
        fprintf(stderr, "Couldn't write '%s': %s\n", out_text, strerror(errno));
        remove(part_path);
        return 1;
    }
    long long bytes = file_size(out_path);
    char took[32];
    video_clock(took, sizeof took, report->elapsed);
    printf("video: %d frames (%.2f s at %d fps) in %s (%.2f frames/s after the first) → %s (%.1f MB)\n", written,
           (double)written / fps, fps, took, progress_rate(&frames->progress, written, frames->progress.last), out_text,
           bytes / 1e6);
    fputs(report->flash_line, stdout);
    if (stopped) {
        printf("Interrupted after %d of %d frames: the video plays up to the last frame written (%.2f s).\n", written,
               total, (double)written / fps);
        fflush(stdout);
        return 128 + stopped;
    }
    fputs(report->over_line, stdout);
    return report->over_status;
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
    VideoRequest request = {};
    video_request(&options, &request);
    if (!request.hashing && !video_check_output(&request)) return 1;
    interrupt_install();
    // A write to an ffmpeg that has exited fails with EPIPE instead of
    // killing this process.
    signal(SIGPIPE, SIG_IGN);

    CaptureRun* run = new CaptureRun{};
    run->as_window = true;
    capture_session_start(run, &options, request.width, request.height, request.ratio);
    int total = video_frames_in_range(run, &request);
    VideoFrames* frames = total > 0 ? new VideoFrames{} : nullptr;
    if (!frames || !video_frames_open(frames, &request, total)) {
        delete frames;
        capture_session_end(run);
        delete run;
        return 1;
    }
    video_render(run, frames, &request);
    capture_session_end(run);
    delete run;

    VideoReport report = {};
    video_report(frames, &request, &options, &report);
    int status =
        request.hashing ? video_finish_hash(frames, &request, &report) : video_finish_file(frames, &request, &report);
    delete frames;
    return status;
#endif
}
