// The desktop's media controls: the piece as an MPRIS player on the session
// bus (org.mpris.MediaPlayer2.orrelin at /org/mpris/MediaPlayer2, with the
// root and Player interfaces, properties and introspection), so media keys,
// panels and tools such as playerctl can see and drive what plays.
//
// Main thread only: mpris_update is called once per frame; it reads and
// writes the bus without waiting and runs the handlers from inside the call.
// No thread of its own. The record is opaque and owned by the caller through
// mpris_init and mpris_destroy.
//
// Failure is silent: without a session bus address, or when the bus refuses
// the connection or the name, mpris_init returns null and every call accepts
// null. A name already taken is tried again as
// org.mpris.MediaPlayer2.orrelin.instance<pid>. A bus that goes away later
// ends the service quietly. On Windows the module does nothing.
//
// Seeking does not exist in the player: CanSeek is false and there are no
// Seek, SetPosition or Seeked.
#pragma once

#include <cstddef>
#include <cstdint>

// The bus name's last part; Identity is "Orrelin".
constexpr const char* MPRIS_NAME = "orrelin";
// The desktop entry the desktop finds the icon and name in.
constexpr const char* MPRIS_DESKTOP_ENTRY = "orrelin";
// Milliseconds the start waits for each of the bus's answers (its greeting and
// the name) before it gives up on the bus.
constexpr int MPRIS_START_WAIT_MS = 500;

enum MprisStatus : int32_t { MPRIS_STOPPED = 0, MPRIS_PLAYING = 1, MPRIS_PAUSED = 2 };

// What the desktop is told, read by each update. The texts are copied (cut
// to MPRIS_TEXT - 1 bytes at a code point's boundary) and may change or go
// after the call.
constexpr int MPRIS_TEXT = 256;
struct MprisState {
    MprisStatus status;
    const char* title;   // null or "": no track
    const char* artist;  // null or "": none known
    double length;       // seconds; 0 when unknown
    double position;     // seconds
};

// What the desktop may ask for. Any function may be null (then the request
// does nothing); each is called with `context` on the main thread, inside
// mpris_update.
struct MprisHandlers {
    void* context;
    void (*play)(void* context);
    void (*pause)(void* context);
    void (*play_pause)(void* context);
    void (*stop)(void* context);
    void (*next)(void* context);
    void (*previous)(void* context);
    void (*raise)(void* context);
    void (*quit)(void* context);
};

struct Mpris;

// Asks the session bus named by DBUS_SESSION_BUS_ADDRESS for its greeting,
// waiting at most `wait_ms` and no longer once SIGINT or SIGTERM has come
// (see interrupt_install). A bus that accepts and then never answers (a
// stopped daemon, a socket no one reads) would otherwise hold every library
// that connects to it, the window's own start among them, for ever: the
// address is then pointed at nothing for the rest of the process, so each
// finds no bus at once. True when the bus answered; false, leaving the
// address as it was, when none is named or it refuses at once, and always on
// Windows. Called before the window's library starts.
bool mpris_check_bus(int wait_ms);

// Connects to the session bus named by DBUS_SESSION_BUS_ADDRESS and takes the
// name; null when there is no bus, it refuses, or on Windows. Waits at most
// MPRIS_START_WAIT_MS twice for the bus's answers.
Mpris* mpris_init(const MprisHandlers* handlers);
// Gives up the name and closes the connection; null is fine.
void mpris_destroy(Mpris* mpris);
// Once per frame: answers what arrived, runs the handlers asked for, and
// emits PropertiesChanged when the status or the track's metadata differ
// from the last update's. Never waits.
void mpris_update(Mpris* mpris, const MprisState* state);
// The bus name taken, or "" for null.
const char* mpris_bus_name(const Mpris* mpris);

// Exposed for checking: the text as D-Bus takes it (valid UTF-8; each byte
// that is not part of a valid sequence becomes '?'), cut to size - 1 bytes at
// a code point's boundary; null copies as "".
void mpris_clean_text(char* out, size_t size, const char* text);
