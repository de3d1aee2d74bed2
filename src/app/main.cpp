#include "app/app.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Large blocks (a CPU driver's textures of several megabytes, made and
    // freed as scenes change) always get their own mapping, returned to the
    // system when freed. Left to itself glibc raises this threshold after the
    // first such free and serves later ones from the heap, where they stay
    // resident after a scene change.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    return app_main(argc, argv);
}
