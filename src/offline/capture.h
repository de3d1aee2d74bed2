// The offline commands: `render` writes deterministic PNG stills, contact
// sheets and strips of the scenes without a window or audio device; `bench`
// times them. Both drive a canvas from a track decoded into memory and
// analysed at exactly 60 steps per second of audio time.
#pragma once

#include "audio/analyser.h"
#include "audio/analysis.h"
#include "audio/player.h"
#include "audio/track.h"
#include "interface/interface.h"
#include "interface/overlay.h"
#include "scene/canvas.h"

#include <cstddef>
#include <cstdint>

// The finishing looks, the flashes and the interface: render, its video
// mode and bench share them.
#define ORL_LOOK_OPTIONS                                                                               \
    {.name = "plain", .kind = OptionKind::flag}, {.name = "ink", .kind = OptionKind::flag},            \
        {.name = "flicker", .kind = OptionKind::flag}, {.name = "ascii", .kind = OptionKind::flag},    \
        {.name = "invert", .kind = OptionKind::flag, .help = "the finishing look"},                    \
        {.name = "interface", .kind = OptionKind::flag}, {.name = "idle", .kind = OptionKind::flag}, { \
        .name = "tuning", .kind = OptionKind::flag, .help = "draw the on-screen interface",            \
        .term = "--interface [--idle] [--tuning]"                                                      \
    }

// The logical size and the scenes, with each command's default size: render
// and bench share them.
#define ORL_SIZE_OPTIONS(WIDTH, HEIGHT, RATIO)                                                \
    {.name = "width",                                                                         \
     .kind = OptionKind::number,                                                              \
     .value = "W",                                                                            \
     .fallback = (WIDTH),                                                                     \
     .help = "logical width (default " WIDTH ")",                                             \
     .maximum = 16384,                                                                        \
     .above = true},                                                                          \
        {.name = "height",                                                                    \
         .kind = OptionKind::number,                                                          \
         .value = "H",                                                                        \
         .fallback = (HEIGHT),                                                                \
         .help = "logical height (default " HEIGHT ")",                                       \
         .maximum = 16384,                                                                    \
         .above = true},                                                                      \
        {.name = "ratio",                                                                     \
         .kind = OptionKind::number,                                                          \
         .value = "R",                                                                        \
         .fallback = (RATIO),                                                                 \
         .help = "pixels per logical unit (default " RATIO ")",                               \
         .maximum = 16,                                                                       \
         .above = true},                                                                      \
    {                                                                                         \
        .name = "scenes", .kind = OptionKind::scenes, .value = "K[,K...]", .fallback = "all", \
        .help = "scene keys, or all (default)", .most = 32, .choices = "all"                  \
    }

// The canvas's audio feed in a capture run.
struct CaptureSource {
    Analysis analysis;  // first member
    Analyser analyser;
    Track track;  // 48 kHz with its mono copy
    double time;  // audio position in seconds
    float decibels[ANALYSIS_BINS];
};

struct CaptureRun {
    bool show_interface;
    Interface* interface;  // made by capture_interface_start, or null
    PlayerView playing;    // what the interface shows: the track playing; there is no player
    Canvas* canvas;
    CaptureSource source;
    Overlay overlay;
    WGPUTexture texture;
    WGPUTextureView view;
    int32_t width, height;
    double ratio;  // pixels per overlay unit
    // Looks as the window does unless an option asks otherwise: the look
    // cycle, the visitor's flashes setting and the boxes (set before
    // capture_session_start; `render video` always, `render` with --as-window).
    bool as_window;
};

constexpr int IMAGE_LIST_CAPACITY = 256;

// The 640 x 360 cells of a contact sheet, kept in memory; owns its blocks.
struct ImageList {
    uint8_t* images[IMAGE_LIST_CAPACITY];
    int32_t count;
};

int render_main(int argc, char** argv);

struct Options;
// Starts the GPU and the track (--track) and sets the canvas up as the
// command's options say (the looks, --flashes, --interface), from the
// window's defaults when `as_window` is set.
void capture_session_start(CaptureRun* run, const Options* options, int width, int height, double ratio);
// The render command's options from words (no command name first), for a
// capture driven from elsewhere; false with the reason on a mistake.
bool capture_options(int argc, char** argv, Options* out, char* message, size_t size);
// The canvas's fixed quality as --scale and --budget say.
void capture_quality(const Options* options, Canvas* canvas);
// --scale and --budget: the reduced quality a slow device's window settles
// at, applied to every frame of the run.
struct CaptureQuality {
    double scale, budget;
};
void capture_apply_quality(const CaptureQuality& quality, Canvas* canvas);
// Pixel sizes of the logical size (--width, --height) at --ratio, each side
// 1 to 16384; a size outside that ends the command with the reason.
void capture_pixel_size(const Options* options, int* width, int* height, double* ratio);
// The same on a GPU context already running (a browser tab's): the track,
// the canvas and its texture, as the options say.
void capture_session_open(CaptureRun* run, const Options* options, int width, int height, double ratio);
void capture_session_end(CaptureRun* run);
// Where `--track` points: a name with a folder or an audio extension is that
// file, anything else is a shipped track ("escape" is tracks/escape.mp3).
// The title is the file's name without folder or extension.
void capture_track(const char* name, char* path, size_t size, char* title, size_t title_size);
// Draws the boxes and, when shown, the interface (advanced by delta seconds)
// over the frame in the run's texture.
void capture_overlay(CaptureRun* run, double delta);
// Shows the interface over the run's frames, as if it had been running a
// while (faded in; with `idle` faded out again), with the panel when `tuning`.
void capture_interface_start(CaptureRun* run, const char* title, bool idle, bool tuning);
struct FlashTracker;
// Reads the frame back and writes it; the flash counter, when given, sees it too.
void capture_save(CaptureRun* run, ImageList* list, const char* path, bool keep, FlashTracker* flashes = nullptr);
// Creates the directories leading to a file.
void capture_make_parent(const char* path);

// The capture source's step and seek, and the two as the canvas's drive.
void capture_source_update(void* context, double dt);
void capture_source_seek(void* context, double seconds);
extern const SourceDrive CAPTURE_DRIVE;

// A contact sheet of the list's cells (each 640 x 360, already reduced),
// `columns` wide. Returns the pixels (caller frees) and sizes.
uint8_t* contact_sheet(const ImageList* list, int columns, int* width, int* height);
