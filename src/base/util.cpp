#include "base/util.h"

#include "base/platform.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <new>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <dirent.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

constexpr const char* MARKER = "shaders/background.wgsl";

bool is_checked = false;
char packaged_directory[PATH_CAPACITY];
Layout packaged_layout = Layout::development;
std::atomic<int> counter{0};

#ifdef _WIN32
// UTF-8 to UTF-16 for the wide-character calls; false when the text is not
// UTF-8 or does not fit.
bool widen(const char* text, wchar_t* wide, int capacity) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, capacity) != 0;
}
// UTF-16 to UTF-8, cut to an empty string when it does not fit.
void narrow(const wchar_t* wide, char* text, size_t size) {
    if (size == 0) return;
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, (int)size, nullptr, nullptr) == 0) text[0] = 0;
}
bool readable(const char* path) {
    wchar_t wide[PATH_CAPACITY];
    if (!widen(path, wide, (int)PATH_CAPACITY)) return false;
    return _waccess(wide, 4) == 0;
}
int make_one_directory(const char* path) {
    wchar_t wide[PATH_CAPACITY];
    if (!widen(path, wide, (int)PATH_CAPACITY)) return -1;
    return _wmkdir(wide);
}
// An environment variable as UTF-8 (getenv would give the ANSI code page).
bool environment_text(const wchar_t* name, char* text, size_t size) {
    const wchar_t* value = _wgetenv(name);
    if (!value || !*value) return false;
    narrow(value, text, size);
    return text[0] != 0;
}
#else
bool readable(const char* path) { return access(path, R_OK) == 0; }
int make_one_directory(const char* path) { return mkdir(path, 0755); }
#endif

const char* packaged() {
    if (is_checked) return packaged_directory;
    is_checked = true;
    char base[PATH_CAPACITY];
    if (platform_base_path(base, sizeof base))
        packaged_layout = util_find_packaged(base, packaged_directory, sizeof packaged_directory);
    return packaged_directory;
}

}  // namespace

Layout util_find_packaged(const char* base, char* out, size_t size) {
    if (size == 0) return Layout::development;
    out[0] = 0;
    if (!base || !*base) return Layout::development;
    // The installed layout sits beside the executable's folder: bin/orrelin
    // reads share/orrelin/. The parent is cut from the base rather than
    // reached through "..", so the paths stay plain.
    char parent[PATH_CAPACITY] = "";
    size_t length = strlen(base);
    while (length > 0 && (base[length - 1] == '/' || base[length - 1] == '\\')) length--;
    while (length > 0 && base[length - 1] != '/' && base[length - 1] != '\\') length--;
    if (length > 0 && length < sizeof parent) snprintf(parent, sizeof parent, "%.*sshare/orrelin/", (int)length, base);

    const struct {
        const char* folder;
        const char* prefix;
        Layout layout;
    } places[] = {
        {base, "", Layout::beside},
        {base, "resources/", Layout::resources},
        {parent, "", Layout::installed},
    };
    Layout found = Layout::development;
    for (const auto& place : places) {
        if (!*place.folder) continue;
        char candidate[PATH_CAPACITY];
        int n = snprintf(candidate, sizeof candidate, "%s%s%s", place.folder, place.prefix, MARKER);
        if (n < 0 || (size_t)n >= sizeof candidate) continue;
        if (readable(candidate)) {
            snprintf(out, size, "%s%s", place.folder, place.prefix);
            found = place.layout;
            break;
        }
    }
    for (char* c = out; *c; c++)
        if (*c == '\\') *c = '/';
    return found;
}

Layout resource_layout() {
    packaged();
    return packaged_layout;
}

const char* development_root() {
    // An installed copy never reaches into a source tree, not even one named
    // by ORL_ROOT: relative paths are the working directory's.
    packaged();
    if (packaged_layout == Layout::installed) return ".";
    const char* root = getenv("ORL_ROOT");
    if (root && *root) return root;
    return ORL_SOURCE_DIR;
}

char* util_resolve(char* buffer, size_t size, const char* name, const char* packaged_dir, const char* root) {
    if (size == 0) return buffer;
    if (packaged_dir && *packaged_dir) {
        snprintf(buffer, size, "%s%s", packaged_dir, name);
        return buffer;
    }
    const char* folder = "vendor";
    if (strncmp(name, "shaders", 7) == 0)
        folder = "src";
    else if (strncmp(name, "tracks/", 7) == 0)
        folder = "public";
    snprintf(buffer, size, "%s/%s/%s", root, folder, name);
    return buffer;
}

char* resource_path(char* buffer, size_t size, const char* name) {
    return util_resolve(buffer, size, name, packaged(), development_root());
}

char* repository_path(char* buffer, size_t size, const char* relative) {
    if (size == 0) return buffer;
    snprintf(buffer, size, "%s/%s", development_root(), relative);
    return buffer;
}

const char* settings_directory() {
    static char directory[PATH_CAPACITY];
    if (directory[0]) return directory;
#ifdef _WIN32
    char appdata_text[PATH_CAPACITY];
    const char* appdata = environment_text(L"APPDATA", appdata_text, sizeof appdata_text) ? appdata_text : nullptr;
#else
    const char* appdata = getenv("APPDATA");
#endif
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    if (appdata && *appdata)
        snprintf(directory, sizeof directory, "%s/Orrelin", appdata);
    else if (xdg && path_is_absolute(xdg))  // a relative one is to be ignored
        snprintf(directory, sizeof directory, "%s/Orrelin", xdg);
    else if (home && *home)
        snprintf(directory, sizeof directory, "%s/.config/Orrelin", home);
#ifndef _WIN32
    // Without HOME, the account's own home; never a folder in whatever the
    // working directory happens to be.
    else if (const passwd* account = getpwuid(getuid());
             account && account->pw_dir && path_is_absolute(account->pw_dir))
        snprintf(directory, sizeof directory, "%s/.config/Orrelin", account->pw_dir);
#endif
    else
        return "";  // nowhere to keep settings: they are not saved
    make_directories(directory);
    return directory;
}

#ifndef _WIN32
namespace {
char private_folder[PATH_CAPACITY];
std::once_flag private_made;
// The folder is this process's alone, so what is left in it at the end goes
// with it: a decode cut short by the exit leaves its half-written file there.
void remove_private_folder() {
    if (!private_folder[0]) return;
    if (DIR* folder = opendir(private_folder)) {
        while (const dirent* entry = readdir(folder)) {
            char path[PATH_CAPACITY + 256];
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            snprintf(path, sizeof path, "%s/%s", private_folder, entry->d_name);
            unlink(path);
        }
        closedir(folder);
    }
    rmdir(private_folder);
}
}  // namespace
#endif

char* temporary_path(char* buffer, size_t size, const char* suffix) {
    if (size == 0) return buffer;
    buffer[0] = 0;
#ifdef _WIN32
    // The folder ends in a backslash; as UTF-8 with forward slashes, like
    // every other path here.
    wchar_t wide[MAX_PATH + 1] = L"";
    GetTempPathW(MAX_PATH + 1, wide);
    char directory[4 * MAX_PATH + 4];
    narrow(wide, directory, sizeof directory);
    for (char* c = directory; *c; c++)
        if (*c == '\\') *c = '/';
    unsigned long pid = GetCurrentProcessId();
    wchar_t name[PATH_CAPACITY];
    int fd = -1;
    // Process numbers come round again: a name an earlier process left
    // behind is passed over for the next one.
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        int n = counter.fetch_add(1);
        snprintf(buffer, size, "%sorl-%lu-%d%s", directory, pid, n, suffix);
        if (!widen(buffer, name, (int)PATH_CAPACITY)) break;
        errno_t failed = _wsopen_s(&fd, name, _O_CREAT | _O_EXCL | _O_WRONLY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
        if (failed && failed != EEXIST) break;
    }
    if (fd < 0) {
        buffer[0] = 0;
        return buffer;
    }
    _close(fd);
#else
    std::call_once(private_made, [] {
        const char* directory = getenv("TMPDIR");
        if (!directory || directory[0] != '/') directory = "/tmp";
        size_t length = strlen(directory);
        const char* separator = directory[length - 1] == '/' ? "" : "/";
        snprintf(private_folder, sizeof private_folder, "%s%sorl-XXXXXX", directory, separator);
        if (mkdtemp(private_folder))
            atexit(remove_private_folder);
        else
            private_folder[0] = 0;
    });
    if (!private_folder[0]) return buffer;
    int n = counter.fetch_add(1);
    int written = snprintf(buffer, size, "%s/orl-%lu-%d%s", private_folder, (unsigned long)getpid(), n, suffix);
    int fd = written > 0 && (size_t)written < size ? open(buffer, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600) : -1;
    if (fd < 0) {
        buffer[0] = 0;
        return buffer;
    }
    close(fd);
#endif
    return buffer;
}

FILE* open_regular(const char* path, const char* mode, long long limit, bool* refused) {
    if (refused) *refused = false;
#ifdef _WIN32
    // Checked by name, then opened: Windows has no FIFOs a reader would block on.
    wchar_t wide[PATH_CAPACITY], wide_mode[8];
    if (!widen(path, wide, (int)PATH_CAPACITY) || !widen(mode, wide_mode, 8)) return nullptr;
    struct _stat64 info;
    if (_wstat64(wide, &info) != 0) return nullptr;
    if (!(info.st_mode & _S_IFREG) || (limit >= 0 && info.st_size > limit)) {
        if (refused) *refused = true;
        return nullptr;
    }
    return _wfopen(wide, wide_mode);
#else
    // Opened without blocking, checked, then switched back to blocking reads.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    bool stated = fstat(fd, &info) == 0;
    if (!stated || !S_ISREG(info.st_mode) || (limit >= 0 && info.st_size > limit)) {
        if (refused) *refused = stated;
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, mode);
    if (!file) close(fd);
    return file;
#endif
}

bool is_directory(const char* path) {
#ifdef _WIN32
    wchar_t wide[PATH_CAPACITY];
    if (!widen(path, wide, (int)PATH_CAPACITY)) return false;
    DWORD attributes = GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

#ifdef _WIN32
namespace {
// The volume and file index of an existing file, opened without sharing limits.
bool file_identity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    wchar_t wide[PATH_CAPACITY];
    if (!widen(path, wide, (int)PATH_CAPACITY)) return false;
    HANDLE file = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return ok;
}
}  // namespace
#endif

bool same_file(const char* a, const char* b) {
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION x, y;
    return file_identity(a, &x) && file_identity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
#else
    struct stat x, y;
    return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

bool file_key(const char* path, uint64_t key[2]) {
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION x;
    if (!file_identity(path, &x)) return false;
    key[0] = x.dwVolumeSerialNumber;
    key[1] = (uint64_t)x.nFileIndexHigh << 32 | x.nFileIndexLow;
#else
    struct stat x;
    if (stat(path, &x) != 0) return false;
    key[0] = (uint64_t)x.st_dev;
    key[1] = (uint64_t)x.st_ino;
#endif
    return true;
}

FILE* open_file(const char* path, const char* mode) {
#ifdef _WIN32
    wchar_t wide[PATH_CAPACITY], wide_mode[8];
    if (!widen(path, wide, (int)PATH_CAPACITY) || !widen(mode, wide_mode, 8)) return nullptr;
    return _wfopen(wide, wide_mode);
#else
    return fopen(path, mode);
#endif
}

FILE* open_beside(const char* path, char* temporary, size_t size) {
    for (int attempt = 0; attempt < 100; attempt++) {
        int n = counter.fetch_add(1);
#ifdef _WIN32
        int written = snprintf(temporary, size, "%s.%lu-%d.new", path, (unsigned long)GetCurrentProcessId(), n);
        wchar_t wide[PATH_CAPACITY];
        if (written < 0 || (size_t)written >= size || !widen(temporary, wide, (int)PATH_CAPACITY)) break;
        int fd = -1;
        errno_t failed =
            _wsopen_s(&fd, wide, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
        if (failed == EEXIST) continue;  // left by an earlier process of the same number
        if (failed) break;
        if (FILE* file = _fdopen(fd, "wb")) return file;
        _close(fd);
        _wremove(wide);
        break;
#else
        int written = snprintf(temporary, size, "%s.%lu-%d.new", path, (unsigned long)getpid(), n);
        if (written < 0 || (size_t)written >= size) break;
        int fd = open(temporary, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        if (FILE* file = fdopen(fd, "wb")) return file;
        close(fd);
        remove(temporary);
        break;
#endif
    }
    if (size) temporary[0] = 0;
    return nullptr;
}

int remove_file(const char* path) {
#ifdef _WIN32
    wchar_t wide[PATH_CAPACITY];
    if (!widen(path, wide, (int)PATH_CAPACITY)) return -1;
    return _wremove(wide);
#else
    return remove(path);
#endif
}

int replace_file(const char* from, const char* to) {
#ifdef _WIN32
    // rename() refuses an existing target here; this replaces it in one step.
    wchar_t wide_from[PATH_CAPACITY], wide_to[PATH_CAPACITY];
    if (!widen(from, wide_from, (int)PATH_CAPACITY) || !widen(to, wide_to, (int)PATH_CAPACITY)) return -1;
    return MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
#else
    return rename(from, to);
#endif
}

bool command_line_append(char* line, size_t size, const char* argument) {
    size_t start = strlen(line), n = start;
    auto put = [&](char c) {
        if (n + 1 < size) line[n] = c;
        n++;
    };
    if (start > 0) put(' ');
    put('"');
    for (const char* c = argument;; c++) {
        // Backslashes are literal except before a quote, where each is
        // doubled (and the quote escaped), as at the closing quote.
        size_t backslashes = 0;
        while (*c == '\\') {
            backslashes++;
            c++;
        }
        if (!*c) {
            for (size_t i = 0; i < 2 * backslashes; i++) put('\\');
            break;
        }
        size_t count = *c == '"' ? 2 * backslashes + 1 : backslashes;
        for (size_t i = 0; i < count; i++) put('\\');
        put(*c);
    }
    put('"');
    if (n + 1 > size) {
        if (size > 0) line[start < size ? start : size - 1] = 0;
        return false;
    }
    line[n] = 0;
    return true;
}

bool find_program(const char* name, const char* folders, char* path, size_t size) {
    if (!folders || size == 0) return false;
    for (const char* folder = folders;;) {
        const char* colon = strchr(folder, ':');
        int length = colon ? (int)(colon - folder) : (int)strlen(folder);
        int n = snprintf(path, size, "%.*s/%s", length, folder, name);
#ifndef _WIN32
        struct stat info;
        if (length > 0 && folder[0] == '/' && n > 0 && (size_t)n < size && access(path, X_OK) == 0 &&
            stat(path, &info) == 0 && S_ISREG(info.st_mode))
            return true;
#else
        (void)n;
#endif
        if (!colon) break;
        folder = colon + 1;
    }
    path[0] = 0;
    return false;
}

static bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

char* path_file_name(char* out, size_t size, const char* path) {
    size_t end = strlen(path);
    while (end > 0 && is_separator(path[end - 1])) end--;
    if (end == 0) {
        copy_text(out, size, path);
        return out;
    }
    size_t start = end;
    while (start > 0 && !is_separator(path[start - 1])) start--;
    if (size > 0) snprintf(out, size, "%.*s", (int)(end - start), path + start);
    return out;
}

bool path_has_extension(const char* path, const char* const* extensions, size_t count) {
    const char* dot = strrchr(path, '.');
    if (!dot) return false;
    for (const char* c = dot + 1; *c; c++)
        if (is_separator(*c)) return false;
    for (size_t i = 0; i < count; i++) {
        const char* known = extensions[i];
        const char* c = dot + 1;
        while (*known && tolower((unsigned char)*c) == *known) known++, c++;
        if (!*known && !*c) return true;
    }
    return false;
}

bool path_is_audio(const char* path) { return path_has_extension(path, AUDIO_EXTENSIONS, std::size(AUDIO_EXTENSIONS)); }

bool path_is_absolute(const char* path) {
#ifdef _WIN32
    bool drive =
        ((path[0] | 32) >= 'a' && (path[0] | 32) <= 'z') && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
    return drive || path[0] == '/' || path[0] == '\\';
#else
    return path[0] == '/';
#endif
}

char* read_file(const char* path, size_t* length) {
    FILE* file = open_regular(path, "rb", -1);
    if (!file) return nullptr;
    char* data = nullptr;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    if (size >= 0 && fseek(file, 0, SEEK_SET) == 0) {
        data = (char*)malloc((size_t)size + 1);
        if (data && fread(data, 1, (size_t)size, file) != (size_t)size) {
            free(data);
            data = nullptr;
        }
    }
    fclose(file);
    if (!data) return nullptr;
    data[size] = 0;
    if (length) *length = (size_t)size;
    return data;
}

bool file_exists(const char* path) {
    if (!path || !*path) return false;
        // A directory passes access(); the callers want files.
#ifdef _WIN32
    if (is_directory(path)) return false;
#else
    struct stat info;
    if (stat(path, &info) != 0 || S_ISDIR(info.st_mode)) return false;
#endif
    return readable(path);
}

int make_directories(const char* path) {
    char copy[PATH_CAPACITY];
    copy_text(copy, sizeof copy, path);
    if (!copy[0]) return -1;
    for (char* c = copy + 1; *c; c++) {
        if ((*c == '/' || *c == '\\') && c[-1] != ':') {
            char separator = *c;
            *c = 0;
            make_one_directory(copy);
            *c = separator;
        }
    }
    return make_one_directory(copy);
}

double thread_cpu_seconds() {
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return 0;
    auto seconds = [](const FILETIME& t) {
        return (double)(((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
#else
    timespec time;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return (double)time.tv_sec + (double)time.tv_nsec * 1e-9;
#endif
}

double now() {
#ifdef _WIN32
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
#else
    timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec + (double)time.tv_nsec * 1e-9;
#endif
}

namespace {
struct DetachedStart {
    void (*body)(void*);
    void* argument;
};

#ifdef _WIN32
unsigned __stdcall run_detached(void* start) {
#else
void* run_detached(void* start) {
#endif
    DetachedStart job = *(DetachedStart*)start;
    delete (DetachedStart*)start;
    job.body(job.argument);
    return 0;
}
}  // namespace

bool thread_start_detached(void (*body)(void*), void* argument) {
    DetachedStart* start = new (std::nothrow) DetachedStart{body, argument};
    if (!start) return false;
#ifdef _WIN32
    // A native thread: its handle is closed at once, so nothing refers to it.
    uintptr_t handle = _beginthreadex(nullptr, 0, run_detached, start, 0, nullptr);
    if (handle) {
        CloseHandle((HANDLE)handle);
        return true;
    }
#else
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_t thread;
        bool started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                       pthread_create(&thread, &attributes, run_detached, start) == 0;
        pthread_attr_destroy(&attributes);
        if (started) return true;
    }
#endif
    delete start;
    return false;
}

namespace {
volatile sig_atomic_t arrived = 0;
// The same news as a flag a long step (a decode) polls as its cancel; a
// lock-free atomic is safe to set in a handler.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
void on_interrupt(int number) {
    arrived = number;
    interrupted.store(true, std::memory_order_relaxed);
}
}  // namespace

const std::atomic<bool>* interrupt_flag() { return &interrupted; }

void interrupt_install() {
    signal(SIGINT, on_interrupt);
    signal(SIGTERM, on_interrupt);
}

int interrupt_signal() { return arrived; }

namespace {
void (*shutdown_step)(void*) = nullptr;
void* shutdown_context = nullptr;
std::thread::id shutdown_thread;
std::atomic<bool> ending{false};
thread_local bool in_fatal = false;
}  // namespace

void fatal_shutdown(void (*shutdown)(void* context), void* context) {
    shutdown_step = shutdown;
    shutdown_context = context;
    shutdown_thread = std::this_thread::get_id();
}

void fatal(const char* format, ...) {
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    // Paths and server names in it are outside text.
    char clean[sizeof message];
    text_clean(message, clean, sizeof clean);
    copy_text(message, sizeof message, clean);
    fprintf(stderr, "%s\n", message);
    fflush(stderr);
    if (in_fatal) _exit(1);  // the shutdown step failed in turn
    in_fatal = true;
    if (ending.exchange(true))
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // another thread is ending the process
    if (shutdown_step && std::this_thread::get_id() == shutdown_thread) shutdown_step(shutdown_context);
    platform_show_fatal(message);
    fflush(stdout);
    fflush(stderr);
#ifndef _WIN32
    remove_private_folder();  // _exit runs no atexit handler
#endif
    _exit(1);
}

namespace {

// The length of the valid UTF-8 sequence at text[at] and its code point, or
// 0 when the bytes there are not one (overlong, surrogate, out of range, cut).
size_t decode(std::string_view text, size_t at, uint32_t* code) {
    unsigned char lead = (unsigned char)text[at];
    size_t length;
    uint32_t value, least;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; i++) {
        unsigned char next = (unsigned char)text[at + i];
        if ((next & 0xC0) != 0x80) return 0;
        value = value << 6 | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return length;
}

// The marks that turn the direction of the text after them (U+202E makes
// "evil\u202Egpj.exe" read "evilexe.jpg"): outside text never chooses it.
bool is_direction_mark(uint32_t code) {
    return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

void text_clean(std::string_view text, char* out, size_t size) {
    if (size == 0) return;
    size_t n = 0;
    bool space = true;  // no space at the start, nor two in a row
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        size_t length = decode(text, at, &code);
        const char* bytes = text.data() + at;
        if (length == 0) {
            bytes = "\xEF\xBF\xBD";  // U+FFFD for the bad byte
            length = 1;
            code = 0xFFFD;
        }
        at += length;
        size_t width = code == 0xFFFD ? 3 : length;
        if (code == '\t' || code == '\n' || code == '\r' || code == ' ' || code == 0x2028 || code == 0x2029) {
            if (space) continue;
            code = ' ';
            bytes = " ";
            width = 1;
        } else if (code < 0x20 || (code >= 0x7F && code < 0xA0) || is_direction_mark(code)) {
            continue;
        }
        if (n + width >= size) break;  // whole code points only
        memcpy(out + n, bytes, width);
        n += width;
        space = code == ' ';
    }
    while (n > 0 && out[n - 1] == ' ') n--;
    out[n] = 0;
}

void copy_text(char* out, size_t size, const char* text) {
    if (size) snprintf(out, size, "%s", text ? text : "");
}
