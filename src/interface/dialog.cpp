/*
 * Asks the desktop for files and hands the choice back as UTF-8 paths in the caller's buffer, one
 * a line. On Windows one blocking system call does the work, with a timer hook polling the cancel
 * flag. Elsewhere the portal is tried first and the helper programs after it, moving on while the
 * answer is DIALOG_UNAVAILABLE; a choice or a cancel ends the search. Each way empties path before
 * anything can fail, and looks at the cancel flag about every 100 ms while the visitor decides, so
 * the asking thread ends soon after the flag is set.
 */
#include "interface/dialog.h"

#include "base/util.h"

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <commdlg.h>
#include <objbase.h>
#else
#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

// A null flag counts as not cancelled. The acquire load pairs with the release store of the thread
// that wants the dialog gone.
bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_acquire); }

}  // namespace

bool dialog_uri_to_path(const char* uri, char* path, size_t size) {
    if (size == 0) return false;
    path[0] = 0;
    if (strncmp(uri, "file://", 7) != 0) return false;
    const char* p = uri + 7;
    // Only local files: an empty authority or "localhost".
    if (strncmp(p, "localhost/", 10) == 0) p += 9;
    // The skip above covers nine of the ten characters compared, so p stands on the slash after
    // "localhost" and the path keeps its leading slash.
    if (*p != '/') return false;
    size_t n = 0;
    for (; *p; p++) {
        char c = *p;
        // h | 32 folds A..F onto a..f, so both cases decode alike; -1 marks a character that is no
        // hex digit.
        auto hex = [](char h) {
            return h >= '0' && h <= '9' ? h - '0' : (h | 32) >= 'a' && (h | 32) <= 'f' ? (h | 32) - 'a' + 10 : -1;
        };
        // p[1] and p[2] are tested for the end of the text first, so an escape cut short is copied
        // as plain characters and nothing behind the NUL is read. "%2F" gives 2 * 16 + 15 = 47, a
        // slash.
        if (c == '%' && p[1] && p[2] && hex(p[1]) >= 0 && hex(p[2]) >= 0) {
            c = (char)(hex(p[1]) * 16 + hex(p[2]));
            p += 2;
        }
        // A decoded "%00" would end the path early and name another file, so it fails the whole
        // URI. n + 1 keeps one byte for the closing NUL.
        if (c == 0 || n + 1 >= size) {
            path[0] = 0;
            return false;
        }
        path[n++] = c;
    }
    path[n] = 0;
    return n > 0;
}

#ifdef _WIN32

// Windows asks through its system dialog alone, so this and dialog_program just leave path empty
// and report that they are unavailable.
DialogResult dialog_portal(const char*, char* path, size_t size, const std::atomic<bool>*) {
    copy_text(path, size, "");
    return DIALOG_UNAVAILABLE;
}

DialogResult dialog_program(const char*, const char*, char* path, size_t size, const std::atomic<bool>*) {
    copy_text(path, size, "");
    return DIALOG_UNAVAILABLE;
}

namespace {

// Watches the cancel flag while the dialog is open: the hook's own child
// window gets a timer, and a set flag cancels the dialog (its parent).
UINT_PTR CALLBACK watch_cancel(HWND hook, UINT message, WPARAM, LPARAM parameter) {
    if (message == WM_INITDIALOG) {
        // With WM_INITDIALOG the parameter points to the record given to GetOpenFileNameW. Its
        // lCustData holds the cancel flag, which is stored in the window's user data because the
        // timer messages do not bring it.
        const OPENFILENAMEW* dialog = (const OPENFILENAMEW*)parameter;
        SetWindowLongPtrW(hook, GWLP_USERDATA, (LONG_PTR)dialog->lCustData);
        SetTimer(hook, 1, 100, nullptr);
    } else if (message == WM_TIMER) {
        // The IDCANCEL command does what the Cancel button does. It is posted, not sent, so this
        // hook has returned before the dialog starts to close.
        if (cancelled((const std::atomic<bool>*)GetWindowLongPtrW(hook, GWLP_USERDATA)))
            PostMessageW(GetParent(hook), WM_COMMAND, IDCANCEL, 0);
    } else if (message == WM_DESTROY) {
        KillTimer(hook, 1);
    }
    // Zero lets the dialog go on with its own handling of the message.
    return 0;
}

}  // namespace

// Blocks in the system dialog on the calling thread, then turns its answer into path lines. A
// failed call, an answer that cannot be converted and a closed dialog all come back as
// DIALOG_CANCELLED.
DialogResult dialog_open_file(const char* title, char* path, size_t size, const std::atomic<bool>* cancel) {
    copy_text(path, size, "");
    if (cancelled(cancel)) return DIALOG_CANCELLED;
    // Several files come as the folder, then each name, each ending in a NUL.
    static thread_local wchar_t buffer[32768];
    // The buffer outlives the call, so the last answer has to go: the dialog takes its first file
    // name from here, and the reading below relies on a NUL after the last name.
    memset(buffer, 0, sizeof buffer);
    wchar_t wide_title[256] = {};
    MultiByteToWideChar(CP_UTF8, 0, title, -1, wide_title, 256);
    // Audio files first, then everything; each text ends in a NUL, the list in two.
    wchar_t filter[256] = {};
    size_t at = 0;
    // Stops two characters short of the end, so the zeros left there still close the list. The
    // cast widens one byte to one wide character, which is right for ASCII text only.
    auto put = [&](const char* text) {
        while (*text && at + 2 < std::size(filter)) filter[at++] = (wchar_t)*text++;
    };
    put("Audio");
    // Steps over a zero already in the array, which ends this text. With extensions a and b the
    // whole list reads "Audio", NUL, "*.a;*.b", NUL, "All files", NUL, "*.*", NUL, NUL.
    at++;
    for (size_t i = 0; i < std::size(AUDIO_EXTENSIONS); i++) {
        put(i == 0 ? "*." : ";*.");
        put(AUDIO_EXTENSIONS[i]);
    }
    at++;
    put("All files");
    at++;
    put("*.*");
    // The dialog's shell parts want COM, single-threaded, on this thread.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.lpstrFilter = filter;
    dialog.lpstrFile = buffer;
    dialog.nMaxFile = 32768;
    dialog.lpstrTitle = wide_title;
    // OFN_EXPLORER makes several names come separated by NULs, as the reading below expects.
    // OFN_ENABLEHOOK makes lpfnHook count, and with a hook the dialog can be resized only if
    // OFN_ENABLESIZING is given too.
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_ENABLEHOOK |
                   OFN_ENABLESIZING | OFN_ALLOWMULTISELECT;
    dialog.lpfnHook = watch_cancel;
    dialog.lCustData = (LPARAM)cancel;
    BOOL chosen = GetOpenFileNameW(&dialog);
    // Each successful CoInitializeEx, S_FALSE included, needs its own CoUninitialize. On a thread
    // already set up in another mode the call fails, and then there is nothing to undo.
    if (SUCCEEDED(com)) CoUninitialize();
    if (!chosen || cancelled(cancel)) return DIALOG_CANCELLED;
    char folder[4096];
    if (WideCharToMultiByte(CP_UTF8, 0, buffer, -1, folder, (int)sizeof folder, nullptr, nullptr) <= 0)
        return DIALOG_CANCELLED;
    // For one file the buffer holds its whole path and the next character is the closing NUL, so
    // name is empty. For several, "C:\m", "a.mp3", "b.mp3" become "C:\m/a.mp3" and "C:\m/b.mp3",
    // and the last loop turns the backslashes.
    const wchar_t* name = buffer + wcslen(buffer) + 1;
    if (!*name) {
        copy_text(path, size, folder);  // one file: its whole path
    } else {
        size_t used = 0;
        for (; *name; name += wcslen(name) + 1) {
            char file[4096];
            if (WideCharToMultiByte(CP_UTF8, 0, name, -1, file, (int)sizeof file, nullptr, nullptr) <= 0) continue;
            int n = snprintf(path + used, size - used, "%s%s/%s", used ? "\n" : "", folder, file);
            // snprintf has already written a shortened line by now. Putting the NUL back at used
            // takes it off again, and the whole lines before it stay.
            if (n < 0 || (size_t)n >= size - used) {
                path[used] = 0;
                break;
            }
            used += (size_t)n;
        }
    }
    if (!path[0]) return DIALOG_CANCELLED;
    // Forward slashes, as every other path here.
    for (char* c = path; *c; c++)
        if (*c == '\\') *c = '/';
    return DIALOG_CHOSEN;
}

#else

namespace {

// --- The file-chooser portal ---------------------------------------------

struct PortalWait {
    char handle[512];  // the request object whose Response we wait for
    // Set by on_portal_message, which runs on the waiting thread while it dispatches the bus, so
    // plain fields need no lock.
    bool answered;
    uint32_t response;  // 0 chosen, 1 cancelled, 2 other
    char uris[16384];   // the chosen URIs, one a line
};

// Appends one {key: variant} entry to an open "a{sv}" array. Containers must be closed in the
// reverse order of opening, and append_basic takes the address of the value, which for a string is
// the address of the pointer.
void append_string_variant(DBusMessageIter* dictionary, const char* key, const char* value) {
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dictionary, &entry);
}

void append_bool_variant(DBusMessageIter* dictionary, const char* key, bool value) {
    DBusMessageIter entry, variant;
    // libdbus reads a boolean through a dbus_bool_t, which is 32 bits wide, so the address of a
    // C++ bool will not do.
    dbus_bool_t flag = value;
    dbus_message_iter_open_container(dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &flag);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dictionary, &entry);
}

// One filter: (name, [(0, glob), ...]).
// A named filter of the globs "*." + each extension; no extensions: "*".
void append_filter(DBusMessageIter* filters, const char* name, const char* const* extensions, int count) {
    DBusMessageIter filter, list;
    dbus_message_iter_open_container(filters, DBUS_TYPE_STRUCT, nullptr, &filter);
    dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &name);
    dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &list);
    // With count 0 the loop still runs once and leaves the glob at "*", so extensions may be null
    // in that case.
    for (int i = 0; i < (count > 0 ? count : 1); i++) {
        DBusMessageIter pattern;
        dbus_uint32_t kind = 0;  // a glob
        char glob[16] = "*";
        if (count > 0) snprintf(glob, sizeof glob, "*.%s", extensions[i]);
        const char* text = glob;
        dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &pattern);
        dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &kind);
        dbus_message_iter_append_basic(&pattern, DBUS_TYPE_STRING, &text);
        dbus_message_iter_close_container(&list, &pattern);
    }
    dbus_message_iter_close_container(&filter, &list);
    dbus_message_iter_close_container(filters, &filter);
}

// Builds the call in the order OpenFile expects: parent window, title, options. The caller owns
// the message and must unref it; null when it could not be made.
DBusMessage* open_file_call(const char* title, const char* token) {
    DBusMessage* call =
        dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                     "org.freedesktop.portal.FileChooser", "OpenFile");
    if (!call) return nullptr;
    DBusMessageIter arguments, options;
    dbus_message_iter_init_append(call, &arguments);
    const char* parent = "";
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &parent);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &title);
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &options);
    // The portal builds the request's object path from this token, which lets dialog_portal listen
    // for the Response before the call is sent.
    append_string_variant(&options, "handle_token", token);
    append_bool_variant(&options, "multiple", true);
    {
        DBusMessageIter entry, variant, filters;
        const char* key = "filters";
        dbus_message_iter_open_container(&options, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        // The signature spells out the nesting, an array of (name, array of (kind, glob)), and has
        // to match what append_filter writes.
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &filters);
        append_filter(&filters, "Audio", AUDIO_EXTENSIONS, (int)std::size(AUDIO_EXTENSIONS));
        append_filter(&filters, "All files", nullptr, 0);
        dbus_message_iter_close_container(&variant, &filters);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&options, &entry);
    }
    dbus_message_iter_close_container(&arguments, &options);
    return call;
}

// The entries of "uris" in a Response's results, one a line (those that do
// not fit are left out).
void read_uris(DBusMessageIter* results, char* uris, size_t size) {
    // The results come from another process, so each type is checked before it is read. A missing
    // or odd entry leaves uris untouched, which means empty in a fresh PortalWait.
    if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return;
    DBusMessageIter entries;
    dbus_message_iter_recurse(results, &entries);
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
        DBusMessageIter entry, variant, list;
        dbus_message_iter_recurse(&entries, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (!key || strcmp(key, "uris") != 0 || !dbus_message_iter_next(&entry)) continue;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
        dbus_message_iter_recurse(&variant, &list);
        size_t used = 0;
        for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING; dbus_message_iter_next(&list)) {
            const char* uri = nullptr;
            dbus_message_iter_get_basic(&list, &uri);
            // A raw line break inside a URI would split it into two lines, and so into two other
            // files.
            if (!uri || strchr(uri, '\n')) continue;
            // Counts the line break that joins this URI to the one before. Two URIs of 10
            // characters bring used to 10 and then to 10 + 11 = 21.
            size_t length = strlen(uri) + (used ? 1 : 0);
            if (used + length >= size) break;
            snprintf(uris + used, size - used, "%s%s", used ? "\n" : "", uri);
            used += length;
        }
        return;
    }
}

// Each URI line as a path line; those that are not local files are left out.
void uris_to_paths(const char* uris, char* path, size_t size) {
    size_t used = 0;
    path[0] = 0;
    for (const char* at = uris; *at;) {
        const char* end = strchr(at, '\n');
        size_t length = end ? (size_t)(end - at) : strlen(at);
        char uri[4096], one[4096];
        // The copy is cut to the buffer so that it ends in a NUL. The length test that follows
        // rejects a URI of 4096 characters or more, so a shortened name is not taken for a file.
        snprintf(uri, sizeof uri, "%.*s", (int)std::min(length, sizeof uri - 1), at);
        if (length < sizeof uri && dialog_uri_to_path(uri, one, sizeof one)) {
            int n = snprintf(path + used, size - used, "%s%s", used ? "\n" : "", one);
            // A path that does not fit has been written in part; the NUL at used removes it and
            // ends the list there.
            if (n < 0 || (size_t)n >= size - used) {
                path[used] = 0;
                return;
            }
            used += (size_t)n;
        }
        if (!end) break;
        at = end + 1;
    }
}

// Called by libdbus during dialog_portal's dispatching, with its PortalWait as user. Anything but
// the awaited Response is left as not handled.
DBusHandlerResult on_portal_message(DBusConnection*, DBusMessage* message, void* user) {
    PortalWait* wait = (PortalWait*)user;
    if (!dbus_message_is_signal(message, "org.freedesktop.portal.Request", "Response"))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* path = dbus_message_get_path(message);
    // Responses to other requests carry the same interface and member; the object path alone tells
    // them apart.
    if (!path || strcmp(path, wait->handle) != 0) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    DBusMessageIter arguments;
    wait->answered = true;
    // Starts at 2, so a Response without a readable code still ends the wait but brings no files.
    wait->response = 2;
    if (dbus_message_iter_init(message, &arguments) && dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_UINT32) {
        dbus_uint32_t response = 2;
        dbus_message_iter_get_basic(&arguments, &response);
        wait->response = response;
        if (dbus_message_iter_next(&arguments)) read_uris(&arguments, wait->uris, sizeof wait->uris);
    }
    return DBUS_HANDLER_RESULT_HANDLED;
}

// Asks the bus to deliver, or to stop delivering, the Response of one request. Removing needs the
// very text that was added, so both build it here. With a null error neither call waits for the
// bus to confirm.
void match_response(DBusConnection* bus, const char* handle, bool add) {
    char rule[768];
    snprintf(rule, sizeof rule, "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='%s'",
             handle);
    if (add)
        dbus_bus_add_match(bus, rule, nullptr);
    else
        dbus_bus_remove_match(bus, rule, nullptr);
}

// --- Helper programs ------------------------------------------------------

void program_arguments(const char* program, const char* title, char* storage, size_t size, const char** argv) {
    // storage holds the built texts; argv points into it and at constants.
    char patterns[256] = "";
    // Builds "*.a *.b" from extensions a and b. Each strncat gets the room left less one for the
    // NUL, so a long list is shortened and does not run over.
    for (const char* extension : AUDIO_EXTENSIONS) {
        if (patterns[0]) strncat(patterns, " ", sizeof patterns - strlen(patterns) - 1);
        strncat(patterns, "*.", sizeof patterns - strlen(patterns) - 1);
        strncat(patterns, extension, sizeof patterns - strlen(patterns) - 1);
    }
    int n = 0;
    if (strcmp(program, "kdialog") == 0) {
        const char* home = getenv("HOME");
        snprintf(storage, size, "%s|Audio", patterns);
        argv[n++] = "kdialog";
        argv[n++] = "--title";
        argv[n++] = title;
        argv[n++] = "--getopenfilename";
        // --getopenfilename takes the start folder first and the filter second, so some folder has
        // to be given for the filter to land in its place.
        argv[n++] = home && *home ? home : ".";
        argv[n++] = storage;
        argv[n++] = "--multiple";
        argv[n++] = "--separate-output";
    } else {
        // Two built options share storage, half each: of 1024 bytes the title gets 512 and the
        // filter 512, NUL included.
        size_t half = size / 2;
        snprintf(storage, half, "--title=%s", title);
        snprintf(storage + half, size - half, "--file-filter=Audio | %s", patterns);
        argv[n++] = program;
        argv[n++] = "--file-selection";
        argv[n++] = storage;
        argv[n++] = storage + half;
        argv[n++] = "--file-filter=All files | *";
        argv[n++] = "--multiple";
        argv[n++] = "--separator=\n";
    }
    // posix_spawn finds the end of the vector by this null. The longer branch fills 8 entries, so
    // 9 of the caller's 12 are used.
    argv[n] = nullptr;
}

// How long the portal's bus may take to greet, off the frame's path.
constexpr int DIALOG_BUS_WAIT_MS = 2000;

}  // namespace

// Opens a connection of its own, subscribes to the Response, sends OpenFile, then dispatches until
// the answer comes, the bus goes or cancel is set. Once the portal has accepted the request the
// result is chosen or cancelled; a failure before that leaves DIALOG_UNAVAILABLE, so that the
// caller tries a helper program.
DialogResult dialog_portal(const char* title, char* path, size_t size, const std::atomic<bool>* cancel) {
    copy_text(path, size, "");
    DBusError error;
    dbus_error_init(&error);
    // The address is read on every call (libdbus would keep the first one it
    // saw for the life of the process).
    // Only the bus the session names (libdbus would otherwise start one of
    // its own through X11), greeted with a bounded wait: dbus_bus_register
    // waits for ever on a bus that never answers.
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return DIALOG_UNAVAILABLE;
    DBusConnection* bus = dbus_connection_open_private(address, &error);
    dbus_error_free(&error);
    if (!bus) return DIALOG_UNAVAILABLE;
    // libdbus can end the whole process when a connection drops; a bus that goes away should end
    // no more than this dialog.
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    // A bus accepts no other call before Hello. Its reply carries the connection's unique name,
    // which is stored by hand below because dbus_bus_register is not used.
    DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
    DBusMessage* greeting =
        hello ? dbus_connection_send_with_reply_and_block(bus, hello, DIALOG_BUS_WAIT_MS, &error) : nullptr;
    dbus_error_free(&error);
    if (hello) dbus_message_unref(hello);
    const char* name = nullptr;
    // name points into greeting, so it is handed to the connection, which keeps its own copy,
    // before greeting is released.
    bool greeted = greeting && dbus_message_get_args(greeting, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) &&
                   name && dbus_bus_set_unique_name(bus, name);
    if (greeting) dbus_message_unref(greeting);
    if (!greeted) {
        // A private connection has to be closed by its owner before the last reference is dropped.
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        return DIALOG_UNAVAILABLE;
    }

    // Counts over the life of the process, so successive dialogs get different tokens and a late
    // Response does not pass for the new one.
    static std::atomic<unsigned> requests{0};
    PortalWait* wait = new PortalWait{};
    char token[64];
    snprintf(token, sizeof token, "orrelin%d_%u", (int)getpid(), requests.fetch_add(1));
    // The request object the portal will create: the sender's unique name
    // without the colon and with dots as underscores.
    const char* unique = dbus_bus_get_unique_name(bus);
    char sender[256];
    snprintf(sender, sizeof sender, "%s", unique && unique[0] == ':' ? unique + 1 : "");
    for (char* c = sender; *c; c++)
        if (*c == '.') *c = '_';
    // With the unique name ":1.42", process 77 and the first request, the path ends in
    // "/request/1_42/orrelin77_0".
    snprintf(wait->handle, sizeof wait->handle, "/org/freedesktop/portal/desktop/request/%s/%s", sender, token);
    // Subscribed before the call goes out, since a Response that came in between would be lost and
    // the wait would go on.
    match_response(bus, wait->handle, true);
    dbus_connection_add_filter(bus, on_portal_message, wait, nullptr);

    DialogResult result = DIALOG_UNAVAILABLE;
    DBusPendingCall* pending = nullptr;
    DBusMessage* call = open_file_call(title, token);
    // The 10 s limit covers the portal's first reply, not the visitor's choice. pending stays null
    // when the connection is already gone.
    if (call && dbus_connection_send_with_reply(bus, call, &pending, 10000) && pending) {
        // The call answers at once with the request's handle (or an error
        // when no portal runs); the choice arrives later as its Response.
        bool requested = false;
        while (!cancelled(cancel)) {
            if (!requested && dbus_pending_call_get_completed(pending)) {
                DBusMessage* reply = dbus_pending_call_steal_reply(pending);
                const char* handle = nullptr;
                bool ok = reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                          dbus_message_get_args(reply, nullptr, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID);
                if (ok && strcmp(handle, wait->handle) != 0) {
                    // An older portal picks its own handle.
                    match_response(bus, wait->handle, false);
                    // handle points into reply, so it is copied before the unref below. The filter
                    // compares with wait->handle, so this also turns it to the new path.
                    snprintf(wait->handle, sizeof wait->handle, "%s", handle);
                    match_response(bus, wait->handle, true);
                }
                if (reply) dbus_message_unref(reply);
                // An error reply, which is also what a time-out gives, means that no portal took
                // the request.
                if (!ok) break;
                requested = true;
            }
            if (wait->answered) break;
            // Waits at most 100 ms for traffic, then goes round to look at the flag. This call is
            // also what runs the filter and completes the pending call.
            if (!dbus_connection_read_write_dispatch(bus, 100)) break;  // disconnected
        }
        if (wait->answered) {
            if (wait->response == 0) uris_to_paths(wait->uris, path, size);
            // A choice of remote files only leaves path empty and counts as cancelled: the visitor
            // has seen a dialog, so no second one is opened.
            result = path[0] ? DIALOG_CHOSEN : DIALOG_CANCELLED;
        } else if (requested) {
            // Quit while the dialog is open: ask the portal to close it.
            DBusMessage* close = dbus_message_new_method_call("org.freedesktop.portal.Desktop", wait->handle,
                                                              "org.freedesktop.portal.Request", "Close");
            if (close) {
                dbus_message_set_no_reply(close, TRUE);
                dbus_connection_send(bus, close, nullptr);
                // Sending just queues the message; without the flush the connection could be
                // closed before Close has gone out.
                dbus_connection_flush(bus);
                dbus_message_unref(close);
            }
            result = DIALOG_CANCELLED;
        } else if (cancelled(cancel)) {
            result = DIALOG_CANCELLED;
        }
    }
    if (pending) {
        dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
    }
    if (call) dbus_message_unref(call);
    // The filter holds wait as a bare pointer, so it is taken off before the delete. Function and
    // pointer must be the pair it was added with.
    dbus_connection_remove_filter(bus, on_portal_message, wait);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    delete wait;
    return result;
}

// Runs the helper with its output on a pipe, collects that output, then reaps the child and judges
// it by its exit code. Once the child is started there is no return before the waitpid calls, so
// it does not stay behind as a zombie.
DialogResult dialog_program(const char* program, const char* title, char* path, size_t size,
                            const std::atomic<bool>* cancel) {
    copy_text(path, size, "");
    char storage[1024];
    const char* argv[12];
    program_arguments(program, title, storage, sizeof storage, argv);

    int out[2];
    // O_CLOEXEC keeps both ends out of other processes started meanwhile. The dup2 action gives
    // the child a copy of the write end as standard output, without that flag.
    if (pipe2(out, O_CLOEXEC) != 0) return DIALOG_UNAVAILABLE;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Only from PATH's absolute folders: never a helper in the working directory.
    char found[4096];
    // posix_spawn returns 0 or a positive error number and -1 stands for a program not found, so
    // any non-zero value means there is no child.
    int spawned = find_program(program, getenv("PATH"), found, sizeof found)
                      ? posix_spawn(&pid, found, &actions, nullptr, (char* const*)argv, environ)
                      : -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy. While this one stayed open, the read below would not see the end
    // of the output.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return DIALOG_UNAVAILABLE;
    }

    char answer[16384 + 2];
    size_t length = 0;
    bool stopped = false, cut = false;
    for (;;) {
        if (cancelled(cancel)) {
            kill(pid, SIGTERM);
            stopped = true;
            break;
        }
        pollfd readable = {out[0], POLLIN, 0};
        int ready = poll(&readable, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        // A time-out and an interrupted poll both go round again, which is where the flag is
        // looked at.
        if (ready <= 0) continue;
        char chunk[512];
        ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of output: the program has answered
        // Output beyond the buffer is still read and thrown away, so the helper does not block on
        // a full pipe; cut remembers the loss. One byte stays free for the NUL.
        size_t keep = std::min((size_t)n, sizeof answer - 1 - length);
        memcpy(answer + length, chunk, keep);
        length += keep;
        cut = cut || keep < (size_t)n;
    }
    close(out[0]);
    // A helper asked to stop gets a second to go, then is killed: one that
    // ignores the request must not hold the piece's shutdown.
    int status = 0;
    pid_t waited = 0;
    // 100 slices of 10 ms make up the second. waited stays 0 while the child lives, and turns to
    // its pid, or to -1 when there is nothing to wait for.
    for (int slice = 0; stopped && slice < 100; slice++) {
        waited = waitpid(pid, &status, WNOHANG);
        if (waited < 0 && errno == EINTR) waited = 0;
        if (waited != 0) break;
        usleep(10000);
    }
    if (stopped && waited == 0) kill(pid, SIGKILL);
    // Reached with 0 when the output ended by itself or after the SIGKILL; blocks until the child
    // is gone, starting again when a signal interrupts.
    if (waited == 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (stopped) return DIALOG_CANCELLED;
    // A line cut short names another file, or its folder ("/music/al" of
    // "/music/album/..."): the answer ends at the last whole line.
    if (cut)
        while (length > 0 && answer[length - 1] != '\n') length--;
    answer[length] = 0;
    while (length > 0 && (answer[length - 1] == '\n' || answer[length - 1] == '\r')) answer[--length] = 0;
    // The exit code means something only after a normal exit. A helper ended by a signal counts as
    // unavailable, and the next one gets its turn.
    if (!WIFEXITED(status)) return DIALOG_UNAVAILABLE;
    int code = WEXITSTATUS(status);
    if (code == 0 && length > 0) {
        // One path a line; only absolute ones, and only whole ones that fit.
        size_t used = 0;
        for (char* at = answer; *at;) {
            char* end = strchr(at, '\n');
            if (end) *end = 0;
            // n includes the joining line break, and used + n < size keeps a byte for the NUL. A
            // path that is too long is passed over, and a shorter one after it may still fit.
            size_t n = strlen(at) + (used ? 1 : 0);
            if (at[0] == '/' && used + n < size) {
                snprintf(path + used, size - used, "%s%s", used ? "\n" : "", at);
                used += n;
            }
            if (!end) break;
            at = end + 1;
        }
        if (used > 0) return DIALOG_CHOSEN;
    }
    // 1 is how both programs report the Cancel button. Like a 0 without a usable path it means
    // that a dialog was shown, so no other is opened.
    if (code == 0 || code == 1) return DIALOG_CANCELLED;
    // 127: could not run; anything else (no display, a crash): try the next.
    return DIALOG_UNAVAILABLE;
}

DialogResult dialog_open_file(const char* title, char* path, size_t size, const std::atomic<bool>* cancel) {
    DialogResult result = dialog_portal(title, path, size, cancel);
    if (result != DIALOG_UNAVAILABLE) return result;
    for (const char* program : {"zenity", "kdialog"}) {
        // Looked at between the programs, so that a quit does not bring up one more dialog.
        if (cancelled(cancel)) return DIALOG_CANCELLED;
        result = dialog_program(program, title, path, size, cancel);
        if (result != DIALOG_UNAVAILABLE) return result;
    }
    return DIALOG_UNAVAILABLE;
}

#endif
