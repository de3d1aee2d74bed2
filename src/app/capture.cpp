#include "app/capture.h"
#include <cstdio>
// The offline commands arrive with the scenes; until then they say so.
int render_main(int, char**) {
    fprintf(stderr, "orrelin render: no scenes are built into this version yet.\n");
    return 1;
}
int bench_main(int, char**) {
    fprintf(stderr, "orrelin bench: no scenes are built into this version yet.\n");
    return 1;
}
