/*
 * Turns the interface's record into text: the window's name, and a key=value report of the visible
 * state. The report is built from the player view of the last update, the canvas, the queue and
 * the control rectangles of the last draw. interface_report compares it with the copy kept in the
 * record and touches the disk when the two differ, so frequent calls cost no writes while nothing
 * changes.
 */
#include "interface/interface_parts.h"
#include "interface/interface_testing.h"

#include "base/settings.h"
#include "base/util.h"
#include "audio/player.h"
#include "audio/queue.h"
#include "audio/system_audio.h"
#include "interface/overlay.h"
#include "scene/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// The window's name and the state a test checks.

void interface_title(const Interface* interface, char* out, size_t size) {
    const PlayerView* player = &interface->shown;
    // Listening wins even when a title is still held.
    if (player->listening)
        snprintf(out, size, "Listening — Orrelin");
    else if (player->title[0])
        snprintf(out, size, "%s — Orrelin", player->title);
    else
        snprintf(out, size, "Orrelin");
}

void interface_state(Interface* interface, char* text, size_t size) {
    const PlayerView* player = &interface->shown;
    const Canvas* canvas = interface->canvas;
    char message[PLAYER_MESSAGE];
    text_clean(player->message, message, sizeof message);  // one line, as shown
    bool full = interface_fullscreen(interface);
    // A frame time of 0.016 s gives frame=16 and fps=62.5; a zero time gives fps=0.0 rather than a
    // division by zero. Without a queue the line reads queue=-1 0.
    int n = snprintf(text, size,
                     "ready=%d\nscene=%s\nscale=%.2f\nbudget=%.2f\nframe=%.0f\nfps=%.1f\n"
                     "locked=%d\nplaying=%d\nlistening=%d\ntitle=%s\nmessage=%s\nqueue=%d %u\nposition=%.0f\n"
                     "fullscreen=%d\ntuning=%d\ninvitation=%.2f\npaused=%.2f\nboxes=%d\nflashes=%.2f\n",
                     interface->age >= 1.8 ? 1 : 0, canvas_scene_key(canvas_current(canvas)), canvas_scale(canvas),
                     canvas_budget(canvas), canvas_frame_time(canvas) * 1000,
                     canvas_frame_time(canvas) > 0 ? 1 / canvas_frame_time(canvas) : 0.0, player->locked ? 1 : 0,
                     player->playing ? 1 : 0, player->listening ? 1 : 0, player->title, message,
                     interface->queue ? interface->queue->current : -1,
                     interface->queue ? (unsigned)interface->queue->list.count : 0u, floor(player->seconds),
                     full ? 1 : 0, interface->tuning, interface->invitation, interface->pause_amount,
                     visitor.boxes_enabled, visitor.flashes);
    // snprintf returns the length it wanted, so n passes size once the text is cut; the test stops
    // the loop before size - n could wrap.
    for (int i = 0; i < CONTROL_COUNT && n > 0 && n < (int)size; i++) {
        const Control& c = interface->controls[i];
        n += snprintf(text + n, size - n, "control%d=%d %.1f %.1f %.1f %.1f\n", i, c.enabled, c.x, c.y, c.width,
                      c.height);
    }
    if (interface->report_extra && n > 0 && n < (int)size) snprintf(text + n, size - n, "%s", interface->report_extra);
}

void interface_report(Interface* interface) {
    if (!interface->state_path[0]) return;
    char text[sizeof interface->state];
    interface_state(interface, text, sizeof text);
    if (strcmp(text, interface->state) == 0) return;
    memcpy(interface->state, text, sizeof text);
    char temporary[sizeof interface->state_path + 8];
    snprintf(temporary, sizeof temporary, "%s.new", interface->state_path);
    FILE* file = open_file(temporary, "w");
    if (!file) return;
    fputs(text, file);
    // The report is written beside its target and takes its place after a successful close, so a
    // failed flush leaves the previous report standing.
    if (fclose(file) == 0) replace_file(temporary, interface->state_path);
}
