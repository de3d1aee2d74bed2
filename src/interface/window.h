// The window the interface lives in, as far as the interface needs it: its
// size in points, fullscreen, the cursor and links. The shell owns it: on the
// desktop an SDL window (window_desktop.cpp), in a browser tab the page's
// canvas (window_web.cpp). Main thread only.
#pragma once

struct ShellWindow;  // opaque: whatever the shell's window is

void window_size(ShellWindow* window, int* width, int* height);
bool window_fullscreen(ShellWindow* window);
void window_set_fullscreen(ShellWindow* window, bool on);
void window_show_cursor(ShellWindow* window, bool shown);
// Opens a web or mailto: address outside the piece.
void window_open_url(const char* url);
