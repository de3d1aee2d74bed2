// A browser tab has no desktop file dialog: its shell offers the page's own
// picker instead (Interface::choose), so this one is never shown.
#include "interface/dialog.h"

DialogResult dialog_open_file(const char*, char* path, size_t size, const std::atomic<bool>*) {
    if (size) path[0] = 0;
    return DIALOG_UNAVAILABLE;
}
