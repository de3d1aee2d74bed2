/*
 * Shows the player to a desktop's media controls over the D-Bus session bus, and cleans the text
 * sent there. mpris_check_bus can first find out whether the bus answers; when it stays silent, it
 * changes the address in the environment that mpris_init reads. mpris_init opens a private
 * connection, greets the bus, claims a name and registers on_message with the Mpris record as its
 * context. From then on mpris_update does the work: it stores the new state, lets libdbus deliver
 * waiting calls, which on_message answers from that state or passes to the handlers, and then
 * announces what changed. No thread is started here, so handlers run inside mpris_update. On
 * Windows the bus functions are stubs.
 */
#include "app/mpris.h"

#include <cstring>

// Copies text as valid UTF-8: a byte that starts no valid sequence becomes '?', and a full buffer
// cuts between characters. libdbus expects valid UTF-8 in its strings, so titles and artists pass
// through here first. Null text counts as empty. The size includes the terminator; with size 0
// nothing is written, not even that.
void mpris_clean_text(char* out, size_t size, const char* text) {
    if (size == 0) return;
    size_t n = 0;
    const auto* in = (const unsigned char*)(text ? text : "");
    while (*in) {
        unsigned char lead = *in;
        // The lead byte gives the length. 0x80 to 0xC1 are continuation bytes or leads of overlong
        // two-byte forms, and 0xF5 upwards would lie past U+10FFFF, so both ranges get 0.
        int length = lead < 0x80                   ? 1
                     : lead >= 0xC2 && lead < 0xE0 ? 2
                     : lead >= 0xE0 && lead < 0xF0 ? 3
                     : lead >= 0xF0 && lead < 0xF5 ? 4
                                                   : 0;
        bool valid = length > 0;
        // The text's terminator fails this test, since 0 & 0xC0 is 0, so a sequence cut short ends
        // the loop before a read past the end.
        for (int k = 1; valid && k < length; k++) valid = (in[k] & 0xC0) == 0x80;
        // Overlong forms, surrogates and code points past U+10FFFF.
        if (valid && length == 3) valid = !(lead == 0xE0 && in[1] < 0xA0) && !(lead == 0xED && in[1] >= 0xA0);
        if (valid && length == 4) valid = !(lead == 0xF0 && in[1] < 0x90) && !(lead == 0xF4 && in[1] >= 0x90);
        // One bad byte is replaced and the scan resumes at the next, so a good character after it
        // survives: C3 41 gives '?' and then 'A'.
        if (!valid) length = 1;
        // Stops at a character that would not fit whole. With size 4 and "aé€", n is 3 after "é";
        // the three bytes of "€" would make it 6, above 3, so the result is "aé".
        if (n + length > size - 1) break;
        if (valid) {
            memcpy(out + n, in, (size_t)length);
        } else {
            out[n] = '?';
        }
        n += length;
        in += length;
    }
    out[n] = 0;
}

#ifdef _WIN32

// Stubs with the same signatures, so callers need no platform checks: mpris_init gives null, just
// as it does elsewhere when there is no bus, and the other functions accept that null.
bool mpris_check_bus(int) { return false; }
Mpris* mpris_init(const MprisHandlers*) { return nullptr; }
void mpris_destroy(Mpris*) {}
void mpris_update(Mpris*, const MprisState*) {}
const char* mpris_bus_name(const Mpris*) { return ""; }

#else

#include "base/util.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>

// The connection and the state last given to mpris_update, from which property reads are answered.
// Its address is registered with libdbus as the context of on_message, so the record must stay in
// place and outlive the connection.
struct Mpris {
    DBusConnection* bus;  // null once the bus went away
    // A copy, so the caller's record need not outlive mpris_init. A null handler means the action
    // is not offered.
    MprisHandlers handlers;
    // The name asked for on the bus, plain or with the process id. mpris_bus_name returns a
    // pointer to it, valid until mpris_destroy.
    char name[128];
    // What the desktop was last told.
    bool told;
    MprisStatus status;
    // Text already through mpris_clean_text. An empty title means that there is no track.
    char title[MPRIS_TEXT], artist[MPRIS_TEXT];
    int64_t length;    // microseconds
    int64_t position;  // microseconds, answered when asked, never announced
    uint32_t track;    // counts the tracks seen, for their ids
    char track_id[64];
};

namespace {

constexpr const char* OBJECT = "/org/mpris/MediaPlayer2";
constexpr const char* ROOT = "org.mpris.MediaPlayer2";
constexpr const char* PLAYER = "org.mpris.MediaPlayer2.Player";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
// The object path MPRIS reserves for "no track"; append_metadata sends it as the id while the
// title is empty.
constexpr const char* NO_TRACK = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

constexpr const char* URI_SCHEMES[] = {"file"};
// As the desktop entry offers the piece for them.
constexpr const char* MIME_TYPES[] = {"audio/aac",        "audio/x-aiff",     "audio/flac",  "audio/x-flac",
                                      "audio/mp4",        "audio/mpeg",       "audio/ogg",   "audio/x-vorbis+ogg",
                                      "audio/x-opus+ogg", "audio/x-flac+ogg", "audio/x-wav", "audio/webm"};

// These two tables drive GetAll. A name added here also needs a branch in append_property, because
// append_all ignores that function's result and would close a dictionary entry without a value. It
// belongs in INTROSPECTION as well.
constexpr const char* ROOT_PROPERTIES[] = {
    "CanQuit", "CanRaise", "HasTrackList", "Identity", "DesktopEntry", "SupportedUriSchemes", "SupportedMimeTypes"};
constexpr const char* PLAYER_PROPERTIES[] = {"PlaybackStatus", "Rate",     "MinimumRate", "MaximumRate",   "Metadata",
                                             "Volume",         "Position", "CanGoNext",   "CanGoPrevious", "CanPlay",
                                             "CanPause",       "CanSeek",  "CanControl"};

// What Introspect returns. It is plain text that nothing checks against the code, so it has to be
// kept in step with the property tables, the actions in on_message and the two writable properties
// that answer_properties accepts.
constexpr const char* INTROSPECTION =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
    "<node>\n"
    " <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "  <method name=\"Introspect\"><arg name=\"xml\" type=\"s\" direction=\"out\"/></method>\n"
    " </interface>\n"
    " <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "  <method name=\"Get\"><arg name=\"interface\" type=\"s\" direction=\"in\"/>"
    "<arg name=\"property\" type=\"s\" direction=\"in\"/><arg name=\"value\" type=\"v\" direction=\"out\"/></method>\n"
    "  <method name=\"GetAll\"><arg name=\"interface\" type=\"s\" direction=\"in\"/>"
    "<arg name=\"properties\" type=\"a{sv}\" direction=\"out\"/></method>\n"
    "  <method name=\"Set\"><arg name=\"interface\" type=\"s\" direction=\"in\"/>"
    "<arg name=\"property\" type=\"s\" direction=\"in\"/><arg name=\"value\" type=\"v\" direction=\"in\"/></method>\n"
    "  <signal name=\"PropertiesChanged\"><arg name=\"interface\" type=\"s\"/>"
    "<arg name=\"changed\" type=\"a{sv}\"/><arg name=\"invalidated\" type=\"as\"/></signal>\n"
    " </interface>\n"
    " <interface name=\"org.mpris.MediaPlayer2\">\n"
    "  <method name=\"Raise\"/>\n"
    "  <method name=\"Quit\"/>\n"
    "  <property name=\"CanQuit\" type=\"b\" access=\"read\"/>\n"
    "  <property name=\"CanRaise\" type=\"b\" access=\"read\"/>\n"
    "  <property name=\"HasTrackList\" type=\"b\" access=\"read\"/>\n"
    "  <property name=\"Identity\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"DesktopEntry\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"SupportedUriSchemes\" type=\"as\" access=\"read\"/>\n"
    "  <property name=\"SupportedMimeTypes\" type=\"as\" access=\"read\"/>\n"
    " </interface>\n"
    " <interface name=\"org.mpris.MediaPlayer2.Player\">\n"
    "  <method name=\"Next\"/>\n"
    "  <method name=\"Previous\"/>\n"
    "  <method name=\"Pause\"/>\n"
    "  <method name=\"PlayPause\"/>\n"
    "  <method name=\"Stop\"/>\n"
    "  <method name=\"Play\"/>\n"
    "  <property name=\"PlaybackStatus\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Rate\" type=\"d\" access=\"readwrite\"/>\n"
    "  <property name=\"MinimumRate\" type=\"d\" access=\"read\"/>\n"
    "  <property name=\"MaximumRate\" type=\"d\" access=\"read\"/>\n"
    "  <property name=\"Metadata\" type=\"a{sv}\" access=\"read\"/>\n"
    "  <property name=\"Volume\" type=\"d\" access=\"readwrite\"/>\n"
    "  <property name=\"Position\" type=\"x\" access=\"read\"/>\n"
    "  <property name=\"CanGoNext\" type=\"b\" access=\"read\"/>\n"
    "  <property name=\"CanGoPrevious\" type=\"b\" access=\"read\"/>\n"
    "  <property name=\"CanPlay\" type=\"b\" access=\"read\"/>\n"
    "  <property name=\"CanPause\" type=\"b\" access=\"read\"/>\n"
    "  <property name=\"CanSeek\" type=\"b\" access=\"read\"/>\n"
    "  <property name=\"CanControl\" type=\"b\" access=\"read\"/>\n"
    " </interface>\n"
    "</node>\n";

// The spellings MPRIS prescribes. A status other than playing or paused reads as "Stopped".
const char* status_text(MprisStatus status) {
    return status == MPRIS_PLAYING ? "Playing" : status == MPRIS_PAUSED ? "Paused" : "Stopped";
}

// MPRIS counts time in microseconds: 1.5 seconds gives 1500000. Negative, infinite and NaN input
// gives 0, which for a length means unknown and keeps it out of the metadata.
int64_t microseconds(double seconds) {
    return std::isfinite(seconds) && seconds > 0 ? (int64_t)std::llround(seconds * 1e6) : 0;
}

// Decides the track id, whether title, artist and length are sent, and whether CanPlay and
// CanPause can be true.
bool has_track(const Mpris* m) { return m->title[0] != 0; }

// Every append below writes into messages libdbus allocated; a failed append
// (out of memory) leaves a message the caller drops.
void open_variant(DBusMessageIter* into, const char* signature, DBusMessageIter* variant) {
    dbus_message_iter_open_container(into, DBUS_TYPE_VARIANT, signature, variant);
}

// The value is passed by address, as libdbus wants it, and its C type must match both the type
// code and the signature; for a string that is the address of the char pointer, not the pointer
// itself.
void append_basic_variant(DBusMessageIter* into, int type, const char* signature, const void* value) {
    DBusMessageIter variant;
    open_variant(into, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(into, &variant);
}

// D-Bus booleans are 32 bits wide in libdbus, so the C++ bool is widened first; passing its own
// address would make libdbus read beyond it.
void append_bool(DBusMessageIter* into, bool value) {
    dbus_bool_t flag = value;
    append_basic_variant(into, DBUS_TYPE_BOOLEAN, "b", &flag);
}
void append_string(DBusMessageIter* into, const char* value) {
    append_basic_variant(into, DBUS_TYPE_STRING, "s", &value);
}
void append_double(DBusMessageIter* into, double value) { append_basic_variant(into, DBUS_TYPE_DOUBLE, "d", &value); }
void append_int64(DBusMessageIter* into, int64_t value) {
    dbus_int64_t v = value;
    append_basic_variant(into, DBUS_TYPE_INT64, "x", &v);
}
// Builds a variant holding an array of strings. Containers close in the reverse order of opening,
// the list before its variant.
void append_strings(DBusMessageIter* into, const char* const* values, int count) {
    DBusMessageIter variant, list;
    open_variant(into, "as", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &list);
    for (int i = 0; i < count; i++) dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &values[i]);
    dbus_message_iter_close_container(&variant, &list);
    dbus_message_iter_close_container(into, &variant);
}

// One "key": variant entry of an a{sv}.
void open_entry(DBusMessageIter* dictionary, const char* key, DBusMessageIter* entry) {
    // Leaves the entry open after the key. The caller appends exactly one variant and then closes
    // the entry, before it opens the next one.
    dbus_message_iter_open_container(dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, entry);
    dbus_message_iter_append_basic(entry, DBUS_TYPE_STRING, &key);
}

// Builds the a{sv} of the Metadata property. The track id is sent even without a track; title,
// artist and length follow only when there is something to tell.
void append_metadata(DBusMessageIter* into, const Mpris* m) {
    DBusMessageIter variant, dictionary, entry;
    open_variant(into, "a{sv}", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "{sv}", &dictionary);
    const char* id = has_track(m) ? m->track_id : NO_TRACK;
    open_entry(&dictionary, "mpris:trackid", &entry);
    append_basic_variant(&entry, DBUS_TYPE_OBJECT_PATH, "o", &id);
    dbus_message_iter_close_container(&dictionary, &entry);
    if (has_track(m)) {
        open_entry(&dictionary, "xesam:title", &entry);
        append_string(&entry, m->title);
        dbus_message_iter_close_container(&dictionary, &entry);
        if (m->artist[0]) {
            // xesam:artist is defined as a list of strings, so the single artist goes out as an
            // array of one.
            const char* artists[] = {m->artist};
            open_entry(&dictionary, "xesam:artist", &entry);
            append_strings(&entry, artists, 1);
            dbus_message_iter_close_container(&dictionary, &entry);
        }
        if (m->length > 0) {
            open_entry(&dictionary, "mpris:length", &entry);
            append_int64(&entry, m->length);
            dbus_message_iter_close_container(&dictionary, &entry);
        }
    }
    dbus_message_iter_close_container(&variant, &dictionary);
    dbus_message_iter_close_container(into, &variant);
}

// Appends the property's value as a variant; false for a name the interface
// lacks.
bool append_property(DBusMessageIter* into, const Mpris* m, const char* interface, const char* name) {
    // The Can... answers follow from which handlers were given, so a control can be greyed out
    // where the program has no action for it.
    const MprisHandlers& h = m->handlers;
    auto is = [name](const char* candidate) { return strcmp(name, candidate) == 0; };
    if (strcmp(interface, ROOT) == 0) {
        if (is("CanQuit"))
            append_bool(into, h.quit != nullptr);
        else if (is("CanRaise"))
            append_bool(into, h.raise != nullptr);
        else if (is("HasTrackList"))
            append_bool(into, false);
        else if (is("Identity"))
            append_string(into, "Orrelin");
        else if (is("DesktopEntry"))
            append_string(into, MPRIS_DESKTOP_ENTRY);
        else if (is("SupportedUriSchemes"))
            append_strings(into, URI_SCHEMES, (int)std::size(URI_SCHEMES));
        else if (is("SupportedMimeTypes"))
            append_strings(into, MIME_TYPES, (int)std::size(MIME_TYPES));
        else
            return false;
        return true;
    }
    // An interface other than the two served here has no properties; nothing has been appended
    // when false is returned.
    if (strcmp(interface, PLAYER) != 0) return false;
    if (is("PlaybackStatus"))
        append_string(into, status_text(m->status));
    else if (is("Rate") || is("MinimumRate") || is("MaximumRate") || is("Volume"))
        append_double(into, 1.0);
    else if (is("Metadata"))
        append_metadata(into, m);
    else if (is("Position"))
        append_int64(into, m->position);
    else if (is("CanGoNext"))
        append_bool(into, h.next != nullptr);
    else if (is("CanGoPrevious"))
        append_bool(into, h.previous != nullptr);
    else if (is("CanPlay"))
        append_bool(into, h.play != nullptr && has_track(m));
    else if (is("CanPause"))
        append_bool(into, h.pause != nullptr && has_track(m));
    else if (is("CanSeek"))
        append_bool(into, false);
    else if (is("CanControl"))
        append_bool(into, true);
    else
        return false;
    return true;
}

// Writes the dictionary for GetAll. An unknown interface gets a count of 0 and so an empty
// dictionary, not an error.
void append_all(DBusMessageIter* into, const Mpris* m, const char* interface) {
    DBusMessageIter dictionary, entry;
    dbus_message_iter_open_container(into, DBUS_TYPE_ARRAY, "{sv}", &dictionary);
    bool root = strcmp(interface, ROOT) == 0, player = strcmp(interface, PLAYER) == 0;
    const char* const* names = root ? ROOT_PROPERTIES : PLAYER_PROPERTIES;
    int count = root ? (int)std::size(ROOT_PROPERTIES) : player ? (int)std::size(PLAYER_PROPERTIES) : 0;
    for (int i = 0; i < count; i++) {
        open_entry(&dictionary, names[i], &entry);
        append_property(&entry, m, interface, names[i]);
        dbus_message_iter_close_container(&dictionary, &entry);
    }
    dbus_message_iter_close_container(into, &dictionary);
}

// Queues the message and gives up the caller's reference; libdbus holds its own until the message
// is written. Null, as after a failed allocation, is ignored, so callers can pass a new message
// straight in.
void send_and_drop(DBusConnection* bus, DBusMessage* message) {
    if (!message) return;
    dbus_connection_send(bus, message, nullptr);
    dbus_message_unref(message);
}

void reply_error(DBusConnection* bus, DBusMessage* call, const char* name, const char* text) {
    send_and_drop(bus, dbus_message_new_error(call, name, text));
}

// Answers Get, GetAll and Set; on_message lets no other member through. The two strings read here
// point into the call message and are not freed.
void answer_properties(Mpris* m, DBusConnection* bus, DBusMessage* call, const char* member) {
    const char* interface = nullptr;
    const char* name = nullptr;
    DBusMessageIter arguments;
    bool read =
        dbus_message_iter_init(call, &arguments) && dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_STRING;
    if (read) dbus_message_iter_get_basic(&arguments, &interface);
    // dbus_message_iter_next moves on to the second argument. The order of the tests matters, as
    // it must not run on a message without a readable first one.
    bool has_name =
        read && dbus_message_iter_next(&arguments) && dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_STRING;
    if (has_name) dbus_message_iter_get_basic(&arguments, &name);
    // GetAll names just an interface; Get and Set need a property name too.
    if (!interface || (strcmp(member, "GetAll") != 0 && !name)) {
        reply_error(bus, call, DBUS_ERROR_INVALID_ARGS, "Expected an interface and a property name.");
        return;
    }
    if (strcmp(member, "GetAll") == 0) {
        DBusMessage* reply = dbus_message_new_method_return(call);
        if (!reply) return;
        DBusMessageIter out;
        dbus_message_iter_init_append(reply, &out);
        append_all(&out, m, interface);
        send_and_drop(bus, reply);
        return;
    }
    if (strcmp(member, "Get") == 0) {
        DBusMessage* reply = dbus_message_new_method_return(call);
        if (!reply) return;
        DBusMessageIter out;
        dbus_message_iter_init_append(reply, &out);
        // The reply is begun before the name is known to exist. When it does not, the unfinished
        // reply is dropped and an error goes out instead, so the caller gets one answer.
        if (append_property(&out, m, interface, name)) {
            send_and_drop(bus, reply);
        } else {
            dbus_message_unref(reply);
            reply_error(bus, call, DBUS_ERROR_UNKNOWN_PROPERTY, "No such property.");
        }
        return;
    }
    // Set: the piece has one volume and one rate, so writing either is
    // accepted and changes nothing; the rest are read-only.
    bool known = name && strcmp(interface, PLAYER) == 0 && (strcmp(name, "Volume") == 0 || strcmp(name, "Rate") == 0);
    if (known)
        send_and_drop(bus, dbus_message_new_method_return(call));
    else
        reply_error(bus, call, DBUS_ERROR_PROPERTY_READ_ONLY, "This property can't be set.");
}

// A null handler is skipped. The caller on the bus has had its empty reply by then.
void call(void (*handler)(void*), void* context) {
    if (handler) handler(context);
}

// The entry point for messages sent to OBJECT. Returning NOT_YET_HANDLED for a method call leaves
// libdbus to answer it with an unknown-method error, so a request that is not served here does not
// leave its sender waiting.
DBusHandlerResult on_message(DBusConnection* bus, DBusMessage* message, void* user) {
    Mpris* m = (Mpris*)user;
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* interface = dbus_message_get_interface(message);
    const char* member = dbus_message_get_member(message);
    if (!member) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    // D-Bus lets a caller leave out the interface, in which case the member name alone decides.
    // With an interface given, both must match.
    auto on = [&](const char* name, const char* wanted) {
        return strcmp(member, wanted) == 0 && (!interface || strcmp(interface, name) == 0);
    };
    if (on(DBUS_INTERFACE_INTROSPECTABLE, "Introspect")) {
        DBusMessage* reply = dbus_message_new_method_return(message);
        const char* xml = INTROSPECTION;
        if (reply) dbus_message_append_args(reply, DBUS_TYPE_STRING, &xml, DBUS_TYPE_INVALID);
        send_and_drop(bus, reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    // Unlike the other calls, these need the interface to be named: a bare "Get" goes unhandled.
    if (interface && strcmp(interface, PROPERTIES) == 0) {
        if (strcmp(member, "Get") != 0 && strcmp(member, "GetAll") != 0 && strcmp(member, "Set") != 0)
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        answer_properties(m, bus, message, member);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    const MprisHandlers& h = m->handlers;
    struct Action {
        const char* interface;
        const char* member;
        void (*handler)(void*);
    } const actions[] = {
        {ROOT, "Raise", h.raise},
        {ROOT, "Quit", h.quit},
        {PLAYER, "Play", h.play},
        {PLAYER, "Pause", h.pause},
        {PLAYER, "PlayPause", h.play_pause},
        {PLAYER, "Stop", h.stop},
        {PLAYER, "Next", h.next},
        {PLAYER, "Previous", h.previous},
    };
    for (const Action& action : actions) {
        if (!on(action.interface, action.member)) continue;
        // Answered first: a handler may end the run.
        send_and_drop(bus, dbus_message_new_method_return(message));
        call(action.handler, h.context);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// Sends one PropertiesChanged signal for the player interface, with the new values inside, so
// listeners need not ask again. The values come from the record, which must therefore be up to
// date first. Position is left out, since it changes all the time and is read on request.
void emit_changes(Mpris* m, bool status, bool metadata) {
    DBusMessage* signal = dbus_message_new_signal(OBJECT, PROPERTIES, "PropertiesChanged");
    if (!signal) return;
    DBusMessageIter out, dictionary, entry, invalidated;
    dbus_message_iter_init_append(signal, &out);
    // A string is appended through the address of its pointer, hence &PLAYER.
    dbus_message_iter_append_basic(&out, DBUS_TYPE_STRING, &PLAYER);
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &dictionary);
    const char* names[] = {"PlaybackStatus", "CanPlay", "CanPause", "Metadata"};
    for (const char* name : names) {
        bool is_metadata = strcmp(name, "Metadata") == 0;
        // Whether there is a track decides CanPlay and CanPause, so they go with
        // either change.
        if (is_metadata ? !metadata : !(status || metadata)) continue;
        open_entry(&dictionary, name, &entry);
        append_property(&entry, m, PLAYER, name);
        dbus_message_iter_close_container(&dictionary, &entry);
    }
    dbus_message_iter_close_container(&out, &dictionary);
    // The signal's third argument lists properties that changed without their value. It stays
    // empty here but has to be present, as the signature is sa{sv}as.
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "s", &invalidated);
    dbus_message_iter_close_container(&out, &invalidated);
    send_and_drop(m->bus, signal);
}

// A call to the bus itself, waited for MPRIS_START_WAIT_MS at most; the
// reply or null.
DBusMessage* ask_bus(DBusConnection* bus, DBusMessage* call) {
    // Null when the call could not be allocated; passing it on here spares the callers a check of
    // their own. The reference to the call is used up in either case, while a returned reply is
    // the caller's to release.
    if (!call) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    // Blocks the calling thread. An error reply from the bus comes back as null with the error
    // filled in, so callers see a refusal and a timeout alike.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, MPRIS_START_WAIT_MS, &error);
    dbus_message_unref(call);
    dbus_error_free(&error);
    return reply;
}

DBusMessage* bus_call(const char* member) {
    return dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, member);
}

// Greets the bus (as dbus_bus_register does, but with a bounded wait).
bool greet(DBusConnection* bus) {
    // The bus requires Hello to be the first message on a connection, so this must come before
    // take_name.
    DBusMessage* reply = ask_bus(bus, bus_call("Hello"));
    if (!reply) return false;
    const char* unique = nullptr;
    // The unique name has to be recorded by hand because dbus_bus_register is not used; mpris_init
    // later reads it to tell whether the greeting succeeded. It points into the reply, which is
    // why the reply is released afterwards.
    bool ok = dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID) && unique &&
              dbus_bus_set_unique_name(bus, unique);
    dbus_message_unref(reply);
    return ok;
}

bool take_name(DBusConnection* bus, const char* name) {
    DBusMessage* request = bus_call("RequestName");
    // Without this flag a name that is already owned would put the connection in a queue for it.
    // With it the bus answers at once that the name exists, and the caller can try another.
    dbus_uint32_t flags = DBUS_NAME_FLAG_DO_NOT_QUEUE;
    if (request)
        dbus_message_append_args(request, DBUS_TYPE_STRING, &name, DBUS_TYPE_UINT32, &flags, DBUS_TYPE_INVALID);
    DBusMessage* reply = ask_bus(bus, request);
    if (!reply) return false;
    dbus_uint32_t result = 0;
    bool ok = dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &result, DBUS_TYPE_INVALID) &&
              (result == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER || result == DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER);
    dbus_message_unref(reply);
    return ok;
}

// A private connection must be closed before its last reference goes. The null left in bus makes a
// second call harmless and tells mpris_update to do nothing.
void close_bus(Mpris* m) {
    if (!m->bus) return;
    dbus_connection_close(m->bus);
    dbus_connection_unref(m->bus);
    m->bus = nullptr;
}

}  // namespace

// Sends Hello over a connection of its own and waits at most about wait_ms for the answer. True
// means the bus replied normally. When it neither replied so nor dropped the connection, the
// session address is replaced by one that can't be connected to, so later users of the variable,
// mpris_init among them, fail at once instead of waiting. It changes the environment, so it should
// run before other threads read that.
bool mpris_check_bus(int wait_ms) {
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(address, &error);
    dbus_error_free(&error);
    if (!bus) return false;  // refused at once: every other library finds that out as quickly
    // With this off, libdbus does not end the process when the bus goes away.
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    // The handshake and the greeting are driven here in short slices, so a
    // signal is seen between them; libdbus's own waits would not return.
    DBusMessage* call = bus_call("Hello");
    DBusPendingCall* pending = nullptr;
    bool answered = false, refused = false;
    if (call && dbus_connection_send_with_reply(bus, call, &pending, wait_ms) && pending) {
        // The limit is in seconds, as now() is: a wait_ms of 1500 adds 1.5. The loop also ends on
        // a lost connection or a pending signal, noticed within a slice of about 20 ms.
        double end = now() + wait_ms / 1000.0;
        while (!dbus_pending_call_get_completed(pending) && dbus_connection_get_is_connected(bus) && now() < end &&
               !interrupt_signal())
            dbus_connection_read_write_dispatch(bus, 20);  // the reply completes the call when dispatched
        DBusMessage* reply =
            dbus_pending_call_get_completed(pending) ? dbus_pending_call_steal_reply(pending) : nullptr;
        if (reply) {
            // A call can also complete with an error, which libdbus makes itself when the time
            // runs out, so completion alone does not prove that the bus answered.
            answered = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
            dbus_message_unref(reply);
        }
        refused = !dbus_connection_get_is_connected(bus);
    }
    // Cancelled before it is released, so that nothing waits for a reply that may still be
    // outstanding.
    if (pending) {
        dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
    }
    if (call) dbus_message_unref(call);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    if (!answered && !refused) setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/orrelin-silent-bus", 1);
    return answered;
}

// Returns null when there is no bus to use, which the other functions accept. It can block for up
// to three bounded waits: the greeting, the plain name and the name with the process id.
Mpris* mpris_init(const MprisHandlers* handlers) {
    // Only the bus the session names: libdbus would otherwise try to start
    // one of its own through X11.
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(address, &error);
    dbus_error_free(&error);
    if (!bus) return nullptr;
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    Mpris* m = new (std::nothrow) Mpris{};
    if (!m) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        return nullptr;
    }
    // From here the record owns the connection, so a failure below needs just mpris_destroy.
    m->bus = bus;
    if (handlers) m->handlers = *handlers;
    snprintf(m->name, sizeof m->name, "org.mpris.MediaPlayer2.%s", MPRIS_NAME);
    bool named = greet(bus) && take_name(bus, m->name);
    // The plain name may belong to another running copy. The process id makes a second name that
    // differs between copies, the form MPRIS suggests for several instances.
    if (!named && dbus_connection_get_is_connected(bus)) {
        snprintf(m->name, sizeof m->name, "org.mpris.MediaPlayer2.%s.instance%d", MPRIS_NAME, (int)getpid());
        // A missing unique name means the greeting failed, and a further request would be
        // pointless.
        named = dbus_bus_get_unique_name(bus) && take_name(bus, m->name);
    }
    static const DBusObjectPathVTable VTABLE = {nullptr, on_message, nullptr, nullptr, nullptr, nullptr};
    // Registered last, with m as the context handed to on_message. It fails without memory or when
    // the path is taken, and then the name goes back to the bus as the connection closes.
    if (!named || !dbus_connection_try_register_object_path(bus, OBJECT, &VTABLE, m, nullptr)) {
        mpris_destroy(m);
        return nullptr;
    }
    return m;
}

// The connection goes first because it still holds m as the context of on_message.
void mpris_destroy(Mpris* mpris) {
    if (!mpris) return;
    close_bus(mpris);
    delete mpris;
}

const char* mpris_bus_name(const Mpris* mpris) { return mpris ? mpris->name : ""; }

// Meant to be called with each frame, and it does not wait for the bus. The order matters: store
// the state, answer the calls that came in, announce the changes, then flush.
void mpris_update(Mpris* m, const MprisState* state) {
    if (!m || !m->bus) return;
    // A lost bus is final: the connection is released, later calls return at the test above, and
    // nothing reconnects.
    if (!dbus_connection_get_is_connected(m->bus)) {
        close_bus(m);
        return;
    }
    // The state first, so what is asked below is answered with this frame's.
    bool status = !m->told || state->status != m->status;
    m->status = state->status;
    // Stored but left out of the comparisons below, so playback alone sends no signals.
    m->position = microseconds(state->position);
    // Cleaned before comparing, because the record holds cleaned text. A raw title that was cut or
    // had bytes replaced would differ from it each time and be announced with every frame.
    char title[MPRIS_TEXT], artist[MPRIS_TEXT];
    mpris_clean_text(title, sizeof title, state->title);
    mpris_clean_text(artist, sizeof artist, state->artist);
    int64_t length = microseconds(state->length);
    bool new_track = strcmp(title, m->title) != 0;
    bool metadata = !m->told || new_track || strcmp(artist, m->artist) != 0 || length != m->length;
    if (metadata) {
        memcpy(m->title, title, sizeof title);
        memcpy(m->artist, artist, sizeof artist);
        m->length = length;
        // The title decides when a new id is made; a length that becomes known later updates the
        // metadata under the same id. The first update takes the counter from 0 to 1, giving
        // "/art/orrelin/track/1".
        if (new_track || !m->told) {
            m->track++;
            snprintf(m->track_id, sizeof m->track_id, "/art/orrelin/track/%u", m->track);
        }
    }

    // A timeout of 0 takes in what has already arrived without waiting.
    dbus_connection_read_write(m->bus, 0);
    // Hands the queued messages to on_message one at a time. Handlers run in this loop and must
    // not call mpris_destroy, since the loop and the lines after it go on using m.
    while (dbus_connection_dispatch(m->bus) == DBUS_DISPATCH_DATA_REMAINS) {}
    // The first update announces nothing: no one has read the properties yet.
    if (m->told && (status || metadata)) emit_changes(m, status, metadata);
    m->told = true;
    // Writes what it can now; the rest goes with the next frame.
    dbus_connection_read_write(m->bus, 0);
}

#endif
