// The Linux file dialog: helper programs replaced by stand-in scripts, and the
// portal answered by a small stand-in service on a private session bus.
#include "interface/dialog.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Writes a shell script under the helper's own name and marks it executable, so a PATH lookup
// finds and runs it. Calling it again with the same name swaps the helper's behaviour within a
// test.
std::string stand_in(const ScratchDirectory& dir, const std::string& name, const std::string& script) {
    std::string path = dir.file(name);
    write_text(path, "#!/bin/sh\n" + script);
    chmod(path.c_str(), 0755);
    return path;
}

struct PathPrefix {
    std::string saved;
    explicit PathPrefix(const std::string& directory) {
        saved = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (directory + ":" + saved).c_str(), 1);
    }
    ~PathPrefix() { setenv("PATH", saved.c_str(), 1); }
};

TEST(Dialog, UrisBecomePaths) {
    char path[64];
    // %20 decodes to a space, and %C3%97 to the two UTF-8 bytes of one "×".
    EXPECT_TRUE(dialog_uri_to_path("file:///home/v/My%20Song%C3%97.mp3", path, sizeof path));
    EXPECT_STREQ(path, "/home/v/My Song×.mp3");
    EXPECT_TRUE(dialog_uri_to_path("file://localhost/a.wav", path, sizeof path));
    EXPECT_STREQ(path, "/a.wav");
    // Refused in turn: another scheme, a host other than localhost, an encoded NUL that would end
    // the C string early, and a path with no scheme at all.
    for (const char* bad : {"http://x/a.mp3", "file://server/a.mp3", "file:///a%00b", "/plain/path"})
        EXPECT_FALSE(dialog_uri_to_path(bad, path, sizeof path)) << bad;
    // "/long.mp3" needs 10 bytes with its terminator. With only 4 the call must fail and leave an
    // empty string, not a shortened path.
    char tiny[4];
    EXPECT_FALSE(dialog_uri_to_path("file:///long.mp3", tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "");
}

TEST(Dialog, HelperProgramsAnswerCancelOrAreMissing) {
    ScratchDirectory bin;
    // The arguments arrive one by one, never through a shell: a title with
    // quotes and semicolons is passed as it is.
    stand_in(bin, "zenity", "printf '%s\\n' \"$2\" > \"$(dirname \"$0\")/title\"\necho /music/a b.mp3\n");
    PathPrefix prefix(bin.path);
    char path[256];
    EXPECT_EQ(dialog_program("zenity", "Pick'; rm -rf /", path, sizeof path, nullptr), DIALOG_CHOSEN);
    EXPECT_STREQ(path, "/music/a b.mp3");
    // The script saves its second argument, so this also fixes the title's place on the command
    // line. The final newline comes from the script's printf.
    EXPECT_EQ(read_text(bin.file("title")), "--title=Pick'; rm -rf /\n");
    // Several chosen: one path a line; a relative one is no answer.
    stand_in(bin, "zenity", "printf '/music/a.mp3\\nsub/x.mp3\\n/music/b c.flac\\n'\n");
    EXPECT_EQ(dialog_program("zenity", "t", path, sizeof path, nullptr), DIALOG_CHOSEN);
    EXPECT_STREQ(path, "/music/a.mp3\n/music/b c.flac");

    // An answer longer than the helper's output is read keeps whole lines
    // only: the line cut short ("/music/al") would name a parent folder.
    std::string many = "i=0; while [ $i -lt 2000 ]; do echo /music/album/track-$i.mp3; i=$((i+1)); done\n";
    // The script prints 54890 bytes (10 lines of 25, 90 of 26, 900 of 27 and 1000 of 28), which
    // would fit in paths. Any cut therefore comes from the limit on reading, not from the caller's
    // buffer.
    stand_in(bin, "zenity", many);
    char paths[65536];
    EXPECT_EQ(dialog_program("zenity", "t", paths, sizeof paths, nullptr), DIALOG_CHOSEN);
    std::string chosen = paths;
    EXPECT_GT(chosen.size(), 15000u);
    for (size_t at = 0, end; at < chosen.size(); at = end + 1) {
        // The last line may have no newline: find then gives npos, min brings it back to the size,
        // and end + 1 ends the loop.
        end = std::min(chosen.find('\n', at), chosen.size());
        std::string line = chosen.substr(at, end - at);
        EXPECT_EQ(line.rfind("/music/album/track-", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 4), ".mp3") << line;
    }

    // Exit status 1 counts as the visitor's cancel, while 255 below counts as a helper that could
    // not run, which lets a caller try the next one.
    stand_in(bin, "kdialog", "exit 1\n");
    EXPECT_EQ(dialog_program("kdialog", "t", path, sizeof path, nullptr), DIALOG_CANCELLED);
    EXPECT_STREQ(path, "");
    stand_in(bin, "kdialog", "exit 255\n");  // no display, say
    EXPECT_EQ(dialog_program("kdialog", "t", path, sizeof path, nullptr), DIALOG_UNAVAILABLE);
    EXPECT_EQ(dialog_program("orrelin-no-such-dialog", "t", path, sizeof path, nullptr), DIALOG_UNAVAILABLE);
}

TEST(Dialog, FallsBackFromThePortalToZenityThenKdialog) {
    ScratchDirectory bin;
    // Status 3 is neither an answer nor a cancel, so the search must go on to kdialog.
    stand_in(bin, "zenity", "exit 3\n");
    stand_in(bin, "kdialog", "echo /from/kdialog.mp3\n");
    PathPrefix prefix(bin.path);
    const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
    // The copy is needed because setenv may invalidate the pointer getenv returned. Afterwards
    // saved only tells whether the variable was set.
    std::string keep = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orrelin-bus", 1);
    char path[256];
    EXPECT_EQ(dialog_open_file("Choose audio file.", path, sizeof path, nullptr), DIALOG_CHOSEN);
    EXPECT_STREQ(path, "/from/kdialog.mp3");
    if (saved)
        setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(Dialog, AnOpenDialogGivesUpWhenCancelled) {
    ScratchDirectory bin;
    // With exec, sleep takes over the shell's process, so ending the helper's pid ends the sleep
    // too and no child of the shell is left behind.
    stand_in(bin, "zenity", "exec sleep 60\n");
    PathPrefix prefix(bin.path);
    std::atomic<bool> cancel{false};
    // Both path and result start with values the test does not expect, so the checks pass only if
    // the call wrote them. They are read after the join, so only cancel has to be atomic.
    char path[256] = "x";
    DialogResult result = DIALOG_CHOSEN;
    std::thread picker([&] { result = dialog_program("zenity", "t", path, sizeof path, &cancel); });
    usleep(300000);
    cancel = true;
    picker.join();  // returns within a poll slice, not after 60 s
    EXPECT_EQ(result, DIALOG_CANCELLED);
    EXPECT_STREQ(path, "");
}

// A private session bus with a stand-in portal that answers OpenFile with a
// chosen file, as the real portal does: a request handle at once, the URIs
// later in that request's Response signal.
struct PrivateBus {
    // Stays -1 if the pipe or the fork fails, and the destructor then has nothing to stop. The
    // address stays empty in those cases, which the test takes as its sign to skip.
    int pid = -1;
    std::string address;
    PrivateBus() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            // --nofork keeps the daemon in this very child, so the destructor's kill and waitpid
            // reach it. The address goes to descriptor 1, which is now the pipe.
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", (char*)nullptr);
            _exit(127);
        }
        // Without this the parent would hold a write end itself, and the read below would wait
        // forever if the child exited without printing.
        close(fds[1]);
        char buffer[512];
        ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
        close(fds[0]);
        if (n > 0) {
            buffer[n] = 0;
            address = std::string(buffer).substr(0, std::string(buffer).find('\n'));
        }
    }
    ~PrivateBus() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Answers calls on its own thread. No lock guards the plain fields: the test sets uri, second and
// response before a call and reads title after it, so none may be touched while a call is under
// way.
struct StandInPortal {
    DBusConnection* bus = nullptr;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::string uri;
    std::string second;  // a second URI when not empty
    uint32_t response = 0;
    std::string title;

    bool start(const std::string& address) {
        DBusError error;
        dbus_error_init(&error);
        // A private connection is not shared with other users of the same address in this process,
        // so the destructor may close it. It has to be registered by hand before it can ask for a
        // name.
        bus = dbus_connection_open_private(address.c_str(), &error);
        if (!bus || !dbus_bus_register(bus, &error)) return false;
        if (dbus_bus_request_name(bus, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return false;
        // The thread starts only once the name is owned, so a call made after start returns true
        // has an owner to go to.
        thread = std::thread([this] { serve(); });
        return true;
    }
    void serve() {
        // Waits at most 50 ms at a time, which bounds how long the destructor's stop goes
        // unnoticed. One read can bring several messages, hence the inner loop that empties the
        // queue.
        while (!stop && dbus_connection_read_write(bus, 50)) {
            DBusMessage* call;
            while ((call = dbus_connection_pop_message(bus))) {
                if (dbus_message_is_method_call(call, "org.freedesktop.portal.FileChooser", "OpenFile")) answer(call);
                dbus_message_unref(call);
            }
        }
    }
    void answer(DBusMessage* call) {
        DBusMessageIter arguments, options;
        dbus_message_iter_init(call, &arguments);
        // Skips the first argument, the parent window; the title and the options follow.
        dbus_message_iter_next(&arguments);
        const char* text = nullptr;
        dbus_message_iter_get_basic(&arguments, &text);
        // The text belongs to the message, which serve releases after this call, so it is copied.
        title = text ? text : "";
        // The handle_token option names the request object.
        std::string token;
        dbus_message_iter_next(&arguments);
        dbus_message_iter_recurse(&arguments, &options);
        for (; dbus_message_iter_get_arg_type(&options) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&options)) {
            DBusMessageIter entry, variant;
            dbus_message_iter_recurse(&options, &entry);
            const char* key = nullptr;
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &variant);
            if (strcmp(key, "handle_token") == 0) {
                const char* value = nullptr;
                dbus_message_iter_get_basic(&variant, &value);
                token = value;
            }
        }
        // A sender ":1.42" loses its colon and becomes "1_42", giving ".../request/1_42/<token>".
        // A caller can work out this path beforehand and listen for the Response before it calls.
        std::string sender = dbus_message_get_sender(call) + 1;
        for (char& c : sender)
            if (c == '.') c = '_';
        std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        DBusMessage* reply = dbus_message_new_method_return(call);
        const char* path = handle.c_str();
        dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
        dbus_connection_send(bus, reply, nullptr);
        dbus_message_unref(reply);

        DBusMessage* signal = dbus_message_new_signal(path, "org.freedesktop.portal.Request", "Response");
        DBusMessageIter out, results, entry, variant, list;
        dbus_message_iter_init_append(signal, &out);
        // The body is the response code, then a dictionary with the single entry "uris", a variant
        // holding an array of strings. Containers must be closed innermost first.
        dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &response);
        dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &results);
        dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        const char* key = "uris";
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &list);
        const char* first = uri.c_str();
        const char* other = second.c_str();
        // Any code but 0 sends the "uris" entry with an empty list.
        if (response == 0) dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &first);
        if (response == 0 && !second.empty()) dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &other);
        dbus_message_iter_close_container(&variant, &list);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&results, &entry);
        dbus_message_iter_close_container(&out, &results);
        dbus_connection_send(bus, signal, nullptr);
        // Sending only queues a message; the flush writes out the reply and the signal now, in
        // that order.
        dbus_connection_flush(bus);
        dbus_message_unref(signal);
    }
    // The thread uses the connection until it is joined, so the close comes last. After a failed
    // start there may be no thread or no connection, hence both checks.
    ~StandInPortal() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (bus) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
        }
    }
};

TEST(Dialog, ThePortalOnTheSessionBusAnswers) {
    PrivateBus session;
    if (session.address.empty()) GTEST_SKIP() << "dbus-daemon could not start";
    const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string keep = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", session.address.c_str(), 1);

    char path[256];
    // Nobody owns the portal's name yet: unavailable, so the helpers get a go.
    EXPECT_EQ(dialog_portal("Choose audio file.", path, sizeof path, nullptr), DIALOG_UNAVAILABLE);
    {
        // The inner scope ends the portal, thread and connection included, before the bus daemon
        // is stopped.
        StandInPortal portal;
        portal.uri = "file:///music/Tide%20well.flac";
        ASSERT_TRUE(portal.start(session.address));
        EXPECT_EQ(dialog_portal("Choose audio file.", path, sizeof path, nullptr), DIALOG_CHOSEN);
        EXPECT_STREQ(path, "/music/Tide well.flac");
        EXPECT_EQ(portal.title, "Choose audio file.");
        portal.second = "file:///music/b.mp3";  // several chosen
        EXPECT_EQ(dialog_portal("Choose audio file.", path, sizeof path, nullptr), DIALOG_CHOSEN);
        EXPECT_STREQ(path, "/music/Tide well.flac\n/music/b.mp3");
        portal.response = 1;  // the visitor cancelled
        EXPECT_EQ(dialog_portal("Choose audio file.", path, sizeof path, nullptr), DIALOG_CANCELLED);
        EXPECT_STREQ(path, "");
    }
    if (saved)
        setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
