// How the canvas reaches whatever feeds it audio: the interactive player, or a
// capture run of the render command.
#pragma once

struct Analysis;
struct Track;

struct Source {
    void* context;
    const Analysis* (*analysis)(void* context);
    bool (*is_playing)(void* context);
    void (*step)(void* context, double dt);
    // Optional: the track playing, known whole (null when listening or when
    // nothing is loaded), and the seconds into it the music has reached.
    const Track* (*track)(void* context);
    double (*position)(void* context);
};
