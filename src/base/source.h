// How the canvas reaches whatever feeds it audio: the interactive player, or a
// capture run of the render command. The canvas only reads it: each shell
// steps its player once per frame, in its own loop, before the canvas
// advances, and an offline run hands the canvas a SourceDrive to step its
// audio frame by frame.
#pragma once

struct Analysis;
struct Track;

struct Source {
    void* context;
    const Analysis* (*analysis)(void* context);
    bool (*is_playing)(void* context);
    // Optional: the track playing, known whole (null when listening or when
    // nothing is loaded), and the seconds into it the music has reached.
    const Track* (*track)(void* context);
    double (*position)(void* context);
};

// How an offline run moves its source: rewound to a moment (its analysis
// reset), and stepped on by dt and analysed, once per frame.
struct SourceDrive {
    void (*seek)(void* context, double seconds);
    void (*step)(void* context, double dt);
};
