// How the canvas reaches whatever feeds it audio: the interactive player, or a
// capture run of the render command.
#pragma once

struct Analysis;

struct Source {
    void* context;
    const Analysis* (*analysis)(void* context);
    bool (*is_playing)(void* context);
    void (*step)(void* context, double dt);
};
