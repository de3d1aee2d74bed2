/*
 * Wraps the C library's allocator so that a test can count the allocations made between a start
 * and a stop call. Each allocating entry point hands its return address to note, which filters it
 * against the executable's code range, and then takes the memory from the __libc_ functions.
 * Starting looks up that range once, and the recorded callers can be read after stopping.
 */
#include "support/allocation_count.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
// Constant-initialised, so allocations made before static constructors run already see counting
// switched off.
std::atomic<bool> counting{false};
std::atomic<int> ours{0};
void* callers[16];  // the first few offenders
uintptr_t text_start = 0, text_end = 0;

int find_text(dl_phdr_info* info, size_t, void*) {
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X)) {
            text_start = info->dlpi_addr + segment.p_vaddr;
            text_end = text_start + segment.p_memsz;
        }
    }
    return 1;  // the first entry is the executable itself
}

void note(void* caller) {
    // Checked first because every allocation passes through here. Code added to this function must
    // not allocate, or it would re-enter itself.
    if (!counting.load(std::memory_order_relaxed)) return;
    uintptr_t address = (uintptr_t)caller;
    if (address >= text_start && address < text_end) {
        // The executable exports only what a shared library links to: a
        // standard template's copy that the library's own calls now run
        // (the GPU driver's string operations). Those are not ours.
        Dl_info info{};
        if (dladdr(caller, &info) && info.dli_sname) return;
        // The atomic increment gives each thread its own slot; a 17th caller is counted but not
        // recorded.
        int n = ours.fetch_add(1);
        if (n < 16) callers[n] = caller;
    }
}
}  // namespace

void allocation_count_start() {
    // The range must be known before counting goes on, or note would match no caller.
    if (!text_end) dl_iterate_phdr(find_text, nullptr);
    ours = 0;
    counting = true;
}

int allocation_count_stop() {
    counting = false;
    return ours.load();
}

const char* allocation_count_callers() {
    static char where[4096];
    size_t used = 0;
    where[0] = 0;
    // At most 16 entries of up to 19 characters, about 304 bytes, so the buffer is ample. The next
    // call overwrites it.
    for (int i = 0; i < std::min(ours.load(), 16) && used < sizeof where; i++) {
        Dl_info info{};
        dladdr(callers[i], &info);
        used += (size_t)snprintf(where + used, sizeof where - used, " 0x%lx",
                                 (unsigned long)((uintptr_t)callers[i] - (uintptr_t)info.dli_fbase));
    }
    return where;
}

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* malloc(size_t size) {
    note(__builtin_return_address(0));
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    note(__builtin_return_address(0));
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    note(__builtin_return_address(0));
    return __libc_realloc(pointer, size);
}
}
void* operator new(size_t size) {
    note(__builtin_return_address(0));
    // A zero-byte new must still return a non-null pointer, hence one byte. Calling __libc_malloc
    // directly keeps one new from being counted twice.
    void* p = __libc_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) {
    note(__builtin_return_address(0));
    void* p = __libc_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
