// The MPRIS service on a private session bus (dbus-daemon, started for these
// tests): the module driven by a libdbus client in this process, then the
// windowed piece on a private X server driven by playerctl and read back
// from its state file.
#include "app/mpris.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The program's path on PATH, or "" when there is none.
std::string find_program(const char* name) {
    // The name goes to the shell unquoted, so it must be a plain word.
    std::string command = std::string("command -v ") + name + " 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return "";
    char line[512] = "";
    // A program that isn't found prints nothing, so fgets fails and the result is the empty
    // string.
    if (!fgets(line, sizeof line, out)) line[0] = 0;
    pclose(out);
    return std::string(line, strcspn(line, "\n"));
}

// A private session bus: its address, or empty when none could start.
struct SessionBus {
    std::string address;
    // Stays -1 unless a daemon was started, and the destructor then has nothing to end.
    int pid = -1;
    SessionBus() {
        if (find_program("dbus-daemon").empty()) return;
        // Both values go to standard output, the address on the first line and the process id on
        // the second. With --fork the daemon moves to the background, so the command itself ends
        // and pclose doesn't wait for the bus to stop.
        FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!out) return;
        char line[512] = "";
        if (fgets(line, sizeof line, out)) address = std::string(line, strcspn(line, "\n"));
        if (fgets(line, sizeof line, out)) pid = atoi(line);
        pclose(out);
        // An address without a process id is dropped, so callers need to test only the address to
        // know that a bus is running and will be ended.
        if (pid <= 0) address.clear();
    }
    ~SessionBus() {
        // The daemon has detached itself and is no child of this process, so there is nothing to
        // wait for after the signal.
        if (pid > 0) kill(pid, SIGTERM);
    }
};

// Counts how often each handler ran. It is passed to the handlers as their context, so it must
// outlive the service.
struct Calls {
    int play = 0, pause = 0, play_pause = 0, next = 0, previous = 0, quit = 0;
};

// The lambdas capture nothing, since they have to convert to plain function pointers; the counters
// reach them through the context. No raise handler is set, which is why CanRaise is expected to be
// false below.
MprisHandlers handlers_for(Calls* calls) {
    MprisHandlers h = {};
    h.context = calls;
    h.play = [](void* c) { ((Calls*)c)->play++; };
    h.pause = [](void* c) { ((Calls*)c)->pause++; };
    h.play_pause = [](void* c) { ((Calls*)c)->play_pause++; };
    h.next = [](void* c) { ((Calls*)c)->next++; };
    h.previous = [](void* c) { ((Calls*)c)->previous++; };
    h.quit = [](void* c) { ((Calls*)c)->quit++; };
    return h;
}

// Holds a bus, a client and the service, all driven from the test's one thread. The service
// answers only while mpris_update runs, so a test must keep calling it while it waits for
// anything.
class MprisService : public testing::Test {
protected:
    SessionBus bus;
    DBusConnection* client = nullptr;
    Calls calls;
    Mpris* service = nullptr;
    // Length and position are in seconds here and go out on the bus in microseconds: 153 becomes
    // 153000000 and 2.5 becomes 2500000.
    MprisState state = {MPRIS_PAUSED, "Calder Reef - Tidewell", "", 153, 2.5};

    void SetUp() override {
        // After a skip in SetUp the test body doesn't run but TearDown does. It then meets a null
        // client and a null service, and mpris_destroy accepts null.
        if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon could not start";
        // Must come before mpris_init, which finds the bus through this variable.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
        // A private connection isn't shared with other users of the same address in this process,
        // the service among them. In return it has to be closed before its last reference is given
        // up.
        client = dbus_connection_open_private(bus.address.c_str(), nullptr);
        // The bus takes no other message from a connection until it has registered.
        ASSERT_TRUE(client && dbus_bus_register(client, nullptr));
        MprisHandlers h = handlers_for(&calls);
        service = mpris_init(&h);
        ASSERT_NE(service, nullptr);
        mpris_update(service, &state);
    }
    void TearDown() override {
        mpris_destroy(service);
        if (client) {
            dbus_connection_close(client);
            dbus_connection_unref(client);
        }
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // Sends the call and runs the service's frames until the answer comes.
    DBusMessage* ask(DBusMessage* call) {
        // Takes over the call and releases it. The reply belongs to the caller, who must release
        // it; it may be an error reply, and it is null when none came in time.
        DBusPendingCall* pending = nullptr;
        SCOPED_TRACE(dbus_message_get_member(call));
        // pending can be null even after a successful send, when the connection is already closed,
        // so both are checked.
        EXPECT_TRUE(dbus_connection_send_with_reply(client, call, &pending, 5000) && pending);
        dbus_message_unref(call);
        if (!pending) return nullptr;
        auto end = Clock::now() + std::chrono::seconds(5);
        // Client and service take turns here. Blocking until the reply came would hang, because
        // the service that has to write it runs only inside this loop.
        while (!dbus_pending_call_get_completed(pending) && Clock::now() < end) {
            mpris_update(service, &state);
            // A pending call completes as its reply is dispatched.
            dbus_connection_read_write_dispatch(client, 5);
        }
        // Stealing hands the reply's ownership over and is allowed only once the call has
        // completed, hence the test first.
        DBusMessage* reply =
            dbus_pending_call_get_completed(pending) ? dbus_pending_call_steal_reply(pending) : nullptr;
        dbus_pending_call_unref(pending);
        return reply;
    }
    DBusMessage* call(const char* interface, const char* member) {
        // Addressed by the name the service really got, which is not the plain one when that was
        // taken.
        return dbus_message_new_method_call(mpris_bus_name(service), "/org/mpris/MediaPlayer2", interface, member);
    }
    DBusMessage* get(const char* interface, const char* property) {
        DBusMessage* m = call("org.freedesktop.DBus.Properties", "Get");
        // Get expects the interface first and the property second. libdbus takes strings by the
        // address of their pointer.
        dbus_message_append_args(m, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
        return ask(m);
    }
    // The variant a Get answered, opened.
    static bool variant(DBusMessage* reply, DBusMessageIter* value) {
        DBusMessageIter arguments;
        // An error reply has another message type and ends here as false. On success value reads
        // from within the reply, so the reply must not be released before the caller is done with
        // value.
        if (!reply || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
            !dbus_message_iter_init(reply, &arguments) ||
            dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_VARIANT)
            return false;
        dbus_message_iter_recurse(&arguments, value);
        return true;
    }
};

// The metadata as "key=value" lines (strings, object paths, integers and
// the first of a list of strings).
std::map<std::string, std::string> metadata(DBusMessageIter* dictionary) {
    std::map<std::string, std::string> out;
    DBusMessageIter entries;
    // The dictionary is an array of entries. Each is opened in turn: the key comes first, then a
    // variant that has to be opened once more to reach the value.
    dbus_message_iter_recurse(dictionary, &entries);
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
        DBusMessageIter entry, value;
        dbus_message_iter_recurse(&entries, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &value);
        int type = dbus_message_iter_get_arg_type(&value);
        if (type == DBUS_TYPE_STRING || type == DBUS_TYPE_OBJECT_PATH) {
            const char* text = nullptr;
            dbus_message_iter_get_basic(&value, &text);
            // Copied into the map, since the text belongs to the message and goes away with it.
            out[key] = text;
        } else if (type == DBUS_TYPE_INT64) {
            dbus_int64_t n = 0;
            dbus_message_iter_get_basic(&value, &n);
            out[key] = std::to_string((long long)n);
        } else {
            // Any other type, lists included, is noted only as present, so a test can still ask
            // whether the key exists.
            out[key] = "?";
        }
    }
    return out;
}

TEST(MprisWithoutBus, StartsNothingAndTakesNull) {
    const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied at once, as the setenv calls below may invalidate the pointer from getenv.
    std::string kept = saved ? saved : "";
    MprisHandlers none = {};
    // Three ways to have no bus: no variable, an empty one and an address nobody listens on. The
    // cast gives the list one element type, which a bare nullptr would prevent.
    for (const char* address : {(const char*)nullptr, "", "unix:path=/nonexistent/orrelin-bus"}) {
        if (address)
            setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        EXPECT_EQ(mpris_init(&none), nullptr) << (address ? address : "unset");
    }
    MprisState state = {MPRIS_PLAYING, "x", nullptr, 0, 0};
    // The state is a valid one, so these calls try the null service alone. The program can thus
    // run without a bus and needn't test for it before each call.
    mpris_update(nullptr, &state);
    mpris_destroy(nullptr);
    EXPECT_STREQ(mpris_bus_name(nullptr), "");
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
}

// A socket that accepts and never says a word, as a stopped bus daemon does.
struct SilentBus {
    ScratchDirectory dir;
    std::string address;
    int fd = -1;
    SilentBus() {
        sockaddr_un where = {};
        where.sun_family = AF_UNIX;
        std::string path = dir.file("bus");
        // sun_path is a short fixed array, 108 bytes on Linux, so the scratch directory's path has
        // to be short as well.
        snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Nothing ever calls accept. The kernel completes connections into the backlog of 16, so a
        // client connects successfully and then waits for an answer that never comes. The address
        // is set only if every step worked.
        if (fd >= 0 && bind(fd, (sockaddr*)&where, sizeof where) == 0 && listen(fd, 16) == 0)
            address = "unix:path=" + path;
    }
    ~SilentBus() {
        if (fd >= 0) close(fd);
    }
};

// Puts the variable back when the scope ends, telling an unset variable from an empty one. It must
// be created before the first setenv of the test.
struct AddressKept {
    std::string kept;
    bool was_set;
    AddressKept() {
        const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
        was_set = saved != nullptr;
        kept = saved ? saved : "";
    }
    ~AddressKept() {
        if (was_set)
            setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
};

// The check answers within its wait: a bus that answers is kept, one that
// refuses is left to refuse, and one that never answers is pointed at
// nothing, so the next to connect (SDL's start, the service) fails at once.
TEST(MprisCheckBus, ASilentBusIsPointedAtNothing) {
    AddressKept restore;
    SessionBus real;
    SilentBus silent;
    ASSERT_FALSE(silent.address.empty());
    const struct {
        std::string address;
        // answers is the expected result of the check. replaced tells whether the variable should
        // differ afterwards: only the silent bus is swapped out, since a refused connection
        // already fails at once.
        bool answers, replaced;
    } cases[] = {
        {"unix:path=/nonexistent/orrelin-bus", false, false},
        {silent.address, false, true},
        {real.address, true, false},
    };
    for (const auto& c : cases) {
        // Only the real bus can have an empty address at this point, as the silent one was
        // asserted above.
        if (c.address.empty()) continue;  // no dbus-daemon here
        setenv("DBUS_SESSION_BUS_ADDRESS", c.address.c_str(), 1);
        auto start = Clock::now();
        EXPECT_EQ(mpris_check_bus(2000), c.answers) << c.address;
        // A loose bound that shows only that the wait ends, so a busy machine doesn't fail the
        // test.
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 20) << c.address;
        EXPECT_EQ(getenv("DBUS_SESSION_BUS_ADDRESS") != c.address, c.replaced) << c.address;
        // With the address swapped, a new connection must fail within 0.2 seconds and not sit out
        // another wait on the silent socket.
        if (c.replaced) {
            start = Clock::now();
            MprisHandlers none = {};
            EXPECT_EQ(mpris_init(&none), nullptr);
            EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.2);
        }
    }
}

// D-Bus takes only valid UTF-8 (libdbus aborts on anything else), and a
// file name may be any bytes.
TEST(MprisText, CleansToValidUtf8CutAtACodePoint) {
    // Each invalid byte becomes one question mark: the three bytes of an encoded surrogate give
    // three, and a sequence broken off after two bytes gives two. size counts the ending null, so
    // size 4 leaves three bytes: "ab" fits, and the two-byte letter after it is dropped whole, not
    // split.
    const struct {
        const char* text;
        size_t size;
        const char* expected;
    } cases[] = {
        {"Calder Reef - Tidewell", 256, "Calder Reef - Tidewell"},
        {nullptr, 8, ""},
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5", 256, "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5"},
        {"latin1 caf\xe9!", 256, "latin1 caf?!"},
        {"\xc0\xaf overlong", 256, "?? overlong"},
        {"\xed\xa0\x80 surrogate", 256, "??? surrogate"},
        {"\xf4\x90\x80\x80 too high", 256, "???? too high"},
        {"cut \xe2\x80", 256, "cut ??"},
        {"ab\xc3\xa9", 4, "ab"},  // the two-byte letter does not fit in three
    };
    for (const auto& c : cases) {
        char out[256];
        // out has 256 bytes, and no row may ask for a larger size.
        mpris_clean_text(out, c.size, c.text);
        EXPECT_STREQ(out, c.expected) << (c.text ? c.text : "null");
    }
}

TEST_F(MprisService, TakesTheNameThenAnInstanceName) {
    EXPECT_STREQ(mpris_bus_name(service), "org.mpris.MediaPlayer2.orrelin");
    MprisHandlers none = {};
    // The fixture's service already owns the plain name, so the second one has to fall back to a
    // name ending in this process's id.
    Mpris* second = mpris_init(&none);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(mpris_bus_name(second)),
              "org.mpris.MediaPlayer2.orrelin.instance" + std::to_string(getpid()));
    mpris_destroy(second);
}

TEST_F(MprisService, AnswersPropertiesAndRunsHandlers) {
    DBusMessageIter value;
    DBusMessage* reply = get("org.mpris.MediaPlayer2.Player", "Metadata");
    ASSERT_TRUE(variant(reply, &value));
    auto meta = metadata(&value);
    dbus_message_unref(reply);
    // A missing key reads as an empty string through operator[], so it shows up as a plain
    // mismatch.
    EXPECT_EQ(meta["xesam:title"], "Calder Reef - Tidewell");
    EXPECT_EQ(meta["mpris:length"], "153000000");
    // The key must be left out altogether, not sent with an empty value.
    EXPECT_EQ(meta.count("xesam:artist"), 0u) << "no artist is known";
    EXPECT_EQ(meta["mpris:trackid"].rfind("/art/orrelin/track/", 0), 0u) << meta["mpris:trackid"];

    // type decides which of the last two fields is compared: text for strings, number for integers
    // and booleans. The unused one is null or 0.
    struct Expected {
        const char* interface;
        const char* property;
        int type;
        const char* text;
        long long number;
    } const expected[] = {
        {"org.mpris.MediaPlayer2.Player", "PlaybackStatus", DBUS_TYPE_STRING, "Paused", 0},
        {"org.mpris.MediaPlayer2.Player", "Position", DBUS_TYPE_INT64, nullptr, 2500000},
        {"org.mpris.MediaPlayer2.Player", "CanSeek", DBUS_TYPE_BOOLEAN, nullptr, 0},
        {"org.mpris.MediaPlayer2.Player", "CanGoNext", DBUS_TYPE_BOOLEAN, nullptr, 1},
        {"org.mpris.MediaPlayer2", "Identity", DBUS_TYPE_STRING, "Orrelin", 0},
        {"org.mpris.MediaPlayer2", "HasTrackList", DBUS_TYPE_BOOLEAN, nullptr, 0},
        {"org.mpris.MediaPlayer2", "CanRaise", DBUS_TYPE_BOOLEAN, nullptr, 0},  // no raise handler here
    };
    for (const Expected& e : expected) {
        reply = get(e.interface, e.property);
        ASSERT_TRUE(variant(reply, &value)) << e.property;
        ASSERT_EQ(dbus_message_iter_get_arg_type(&value), e.type) << e.property;
        if (e.type == DBUS_TYPE_STRING) {
            const char* text = nullptr;
            dbus_message_iter_get_basic(&value, &text);
            EXPECT_STREQ(text, e.text) << e.property;
        } else if (e.type == DBUS_TYPE_INT64) {
            dbus_int64_t n = 0;
            dbus_message_iter_get_basic(&value, &n);
            EXPECT_EQ((long long)n, e.number) << e.property;
        } else {
            // libdbus writes a boolean as a 32-bit dbus_bool_t; a C++ bool would be too small to
            // receive it.
            dbus_bool_t b = 0;
            dbus_message_iter_get_basic(&value, &b);
            EXPECT_EQ((long long)b, e.number) << e.property;
        }
        dbus_message_unref(reply);
    }
    // An unknown property must be answered with an error reply. Staying silent would leave the
    // caller waiting for its timeout.
    reply = get("org.mpris.MediaPlayer2.Player", "Shuffle");
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(dbus_message_get_error_name(reply), DBUS_ERROR_UNKNOWN_PROPERTY);
    dbus_message_unref(reply);

    // Next comes twice so that its count of 2 shows one handler run per call. The handlers only
    // count and the state stays paused, so this also shows that Pause is passed on while already
    // paused.
    for (const char* member : {"PlayPause", "Next", "Next", "Previous", "Pause", "Play"}) {
        reply = ask(call("org.mpris.MediaPlayer2.Player", member));
        ASSERT_NE(reply, nullptr) << member;
        EXPECT_EQ(dbus_message_get_type(reply), DBUS_MESSAGE_TYPE_METHOD_RETURN) << member;
        dbus_message_unref(reply);
    }
    // No seeking: no such method.
    reply = ask(call("org.mpris.MediaPlayer2.Player", "Seek"));
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(dbus_message_get_error_name(reply), DBUS_ERROR_UNKNOWN_METHOD);
    dbus_message_unref(reply);
    reply = ask(call("org.mpris.MediaPlayer2", "Quit"));
    // The handler only counts, so the service is still there to answer the next request after
    // Quit.
    dbus_message_unref(reply);
    EXPECT_EQ(calls.play_pause, 1);
    EXPECT_EQ(calls.next, 2);
    EXPECT_EQ(calls.previous, 1);
    EXPECT_EQ(calls.pause, 1);
    EXPECT_EQ(calls.play, 1);
    EXPECT_EQ(calls.quit, 1);

    reply = ask(call("org.freedesktop.DBus.Introspectable", "Introspect"));
    const char* xml = nullptr;
    ASSERT_TRUE(reply && dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &xml, DBUS_TYPE_INVALID));
    // xml points into the reply, so it is read before the reply is released.
    EXPECT_NE(strstr(xml, "<interface name=\"org.mpris.MediaPlayer2.Player\">"), nullptr);
    dbus_message_unref(reply);
}

// PropertiesChanged goes out once per change of the status or the track, and
// never for frames that change nothing (the position moves on unannounced).
TEST_F(MprisService, AnnouncesEachChangeOnce) {
    // The bus delivers broadcast signals only to connections with a matching rule. Without an
    // error argument the call doesn't wait for the bus to confirm.
    dbus_bus_add_match(client, "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'",
                       nullptr);
    // Lets the service run a few frames and collects what the client hears.
    auto heard = [&](int frames) {
        std::vector<std::string> changed;
        for (int i = 0; i < frames; i++) {
            mpris_update(service, &state);
            // Moves on by one frame's time, as in playback: 20 frames make 0.32 seconds, and that
            // alone must not cause a signal.
            state.position += 0.016;
            dbus_connection_read_write(client, 10);
            // One read can bring several messages, so the queue is emptied each frame. Whatever
            // isn't the wanted signal is released and passed over.
            while (DBusMessage* m = dbus_connection_pop_message(client)) {
                DBusMessageIter arguments, dictionary;
                // The first argument is the name of the interface; stepping past it leads to the
                // dictionary of changed properties.
                if (dbus_message_is_signal(m, "org.freedesktop.DBus.Properties", "PropertiesChanged") &&
                    dbus_message_iter_init(m, &arguments) && dbus_message_iter_next(&arguments)) {
                    dbus_message_iter_recurse(&arguments, &dictionary);
                    std::string names;
                    for (; dbus_message_iter_get_arg_type(&dictionary) == DBUS_TYPE_DICT_ENTRY;
                         dbus_message_iter_next(&dictionary)) {
                        DBusMessageIter entry;
                        const char* key = nullptr;
                        dbus_message_iter_recurse(&dictionary, &entry);
                        dbus_message_iter_get_basic(&entry, &key);
                        // Joins the keys in the order sent, giving one string per signal such as
                        // "PlaybackStatus CanPlay CanPause". The comparisons below therefore pin
                        // the order as well.
                        names += std::string(names.empty() ? "" : " ") + key;
                    }
                    changed.push_back(names);
                }
                dbus_message_unref(m);
            }
        }
        return changed;
    };
    // SetUp has already shown the service this state, so nothing counts as changed yet.
    EXPECT_TRUE(heard(20).empty());
    state.status = MPRIS_PLAYING;
    auto status = heard(20);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0], "PlaybackStatus CanPlay CanPause");
    state.title = "Driftline";
    // Title and length change together between two frames and must go out as one signal. It
    // carries the status properties too, though the status is the same as before.
    state.length = 0;
    auto track = heard(20);
    ASSERT_EQ(track.size(), 1u);
    EXPECT_EQ(track[0], "PlaybackStatus CanPlay CanPause Metadata");
    EXPECT_TRUE(heard(20).empty());
}

// The piece in a window, as the desktop sees it: playerctl reads the
// metadata and drives playback, and the next-track request reaches the
// piece.
TEST(MprisWindow, PlayerctlDrivesThePiece) {
    std::string program = find_program("playerctl");
    if (program.empty()) GTEST_SKIP() << "playerctl is not installed";
    SessionBus bus;
    if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon could not start";
    VirtualDisplay x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb could not start";
    ScratchDirectory scratch;
    std::string state_path = scratch.file("state");
    // Given to the piece and to playerctl alike, so that both meet on the private bus and not on
    // the desktop's own.
    std::string bus_variable = "DBUS_SESSION_BUS_ADDRESS=" + bus.address;
    int pid = start_program({},
                            {"DISPLAY=" + x.display, "WAYLAND_DISPLAY", "XDG_CONFIG_HOME=" + scratch.path,
                             "ORL_STATE=" + state_path, bus_variable},
                            scratch.file("out"), scratch.file("err"));
    ASSERT_GT(pid, 0);
    // Reads the state file afresh about every 100 ms until the condition holds. It gives up at the
    // deadline, or at once when the program has ended, so a crash doesn't cost the full wait.
    auto wait_for = [&](auto condition, double seconds) {
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            auto s = parse_state(read_text(state_path));
            if (condition(s)) return true;
            if (wait_program(pid, 0) != -1) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    auto playerctl = [&](std::vector<std::string> arguments) {
        // playerctl knows a player by what follows "org.mpris.MediaPlayer2." in its bus name, so
        // "orrelin" picks the piece.
        arguments.insert(arguments.begin(), {"-p", "orrelin"});
        return run_program(arguments, {bus_variable}, 30, program);
    };
    // Requests are sent only once the piece reports that it is ready and still locked, as the
    // first play-pause is expected to unlock it.
    ASSERT_TRUE(wait_for([](auto& s) { return s["ready"] == "1" && s["locked"] == "1"; }, 240))
        << read_text(scratch.file("err"));
    EXPECT_EQ(parse_state(read_text(state_path))["mpris"], "org.mpris.MediaPlayer2.orrelin");

    RunResult meta = playerctl({"metadata"});
    EXPECT_EQ(meta.status, 0) << meta.err;
    EXPECT_NE(meta.out.find("xesam:title               Calder Reef - Tidewell"), std::string::npos) << meta.out;
    EXPECT_NE(meta.out.find("mpris:length"), std::string::npos) << meta.out;

    // The first play-pause is the waiting track's first gesture; the second pauses.
    EXPECT_EQ(playerctl({"play-pause"}).status, 0);
    // playerctl's success shows only that the request was delivered, so its effect is awaited in
    // the state file before the status is asked for.
    EXPECT_TRUE(wait_for([](auto& s) { return s["playing"] == "1" && s["locked"] == "0"; }, 60))
        << read_text(state_path);
    EXPECT_EQ(playerctl({"status"}).out, "Playing\n");
    EXPECT_EQ(playerctl({"play-pause"}).status, 0);
    // playing at 0 isn't enough: paused must also read 1.00, so any lower value keeps the wait
    // going.
    EXPECT_TRUE(wait_for([](auto& s) { return s["playing"] == "0" && s["paused"] == "1.00"; }, 60))
        << read_text(state_path);
    EXPECT_EQ(playerctl({"status"}).out, "Paused\n");
    EXPECT_EQ(playerctl({"next"}).status, 0);
    EXPECT_TRUE(wait_for([](auto& s) { return s["next_requests"] == "1"; }, 60)) << read_text(state_path);

    // The program is expected to catch the signal and end in its own way with status 0.
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_program(pid, 120), 0) << read_text(scratch.file("err"));
}

// A session bus that accepts and never answers holds neither the window's
// start nor a SIGTERM's exit (the bound here is loose for a loaded machine:
// the fault was a wait without end; about 0.3 s is usual).
TEST(MprisWindow, ASilentBusHoldsNeitherTheWindowNorTheExit) {
    SilentBus silent;
    ASSERT_FALSE(silent.address.empty());
    VirtualDisplay x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb could not start";
    ScratchDirectory scratch;
    std::string state_path = scratch.file("state");
    int pid = start_program({},
                            {"DISPLAY=" + x.display, "WAYLAND_DISPLAY", "XDG_CONFIG_HOME=" + scratch.path,
                             "ORL_STATE=" + state_path, "DBUS_SESSION_BUS_ADDRESS=" + silent.address},
                            scratch.file("out"), scratch.file("err"));
    ASSERT_GT(pid, 0);
    auto end = Clock::now() + std::chrono::seconds(240);
    // Ends when the piece is ready, when it has exited or when the time is up. The state is read
    // again afterwards, because the loop doesn't tell which it was.
    while (Clock::now() < end && parse_state(read_text(state_path))["ready"] != "1" && wait_program(pid, 0) == -1)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto state = parse_state(read_text(state_path));
    EXPECT_EQ(state["ready"], "1") << read_text(scratch.file("err"));
    // No service may be running, and an empty name is how the piece reports that.
    EXPECT_EQ(state["mpris"], "");
    kill(pid, SIGTERM);
    int status = wait_program(pid, 10);
    // -1 means the program is still running. It is killed and waited for so that it doesn't
    // outlive the test, while status keeps the -1 and fails the check below.
    if (status == -1) {
        kill(pid, SIGKILL);
        wait_program(pid, 10);
    }
    EXPECT_EQ(status, 0) << read_text(scratch.file("err"));
}

}  // namespace
