// The one WebGPU context of the process: instance, adapter, device, queue,
// the window surface, the frame's surface texture, two shared vertex buffers
// and texture read-back. Other GPU modules read the global `gpu` directly.
#pragma once

#include <webgpu/webgpu.h>
#include <webgpu/wgpu.h>

#include <cstddef>
#include <cstdint>

struct Gpu {
    WGPUInstance instance;
    WGPUAdapter adapter;
    WGPUDevice device;
    WGPUQueue queue;
    WGPUSurface surface;       // null when headless
    WGPUTextureFormat format;  // surface format; BGRA8Unorm headless
    bool readable;             // surface texture can be copied from
    // Fifo on a GPU. A CPU device presents without waiting for a vertical
    // blank where the surface offers it: its frames come slower than the
    // display's, so a wait only adds to each frame.
    WGPUPresentMode present_mode;
    int32_t width, height;  // drawable size in pixels, at least 1 after gpu_resize
    WGPUTexture texture;    // this frame's surface texture (or the caller's own, headless)
    WGPUTextureView view;   // default view of texture: the frame's final target
    WGPUBuffer triangle;    // 3 vertices of (x, y, z | u, v): one full-screen triangle
    WGPUBuffer quad;        // 6 vertices of (x, y): a unit quad as two triangles
};

extern Gpu gpu;

// Native handles of the window to draw into; zero-filled by the caller, which
// sets what its platform has. All null means headless.
struct NativeWindow {
    void* metal_layer;
    void* hwnd;
    void* hinstance;
    void* xlib_display;
    uint64_t xlib_window;
    void* wayland_display;
    void* wayland_surface;
    const char* canvas;  // a browser page's canvas, by CSS selector
};

// Creates the context. False only when no instance can be created; adapter and
// device failures are fatal. The surface is configured by the first gpu_resize.
// With `timestamps`, the device is asked for timestamp queries between and
// inside passes, where the adapter has them (for the phase timer).
bool gpu_init(const NativeWindow* window, bool timestamps = false);
// The backend a name ("vulkan", "dx12", "gl", "metal") chooses; every
// backend for null, an empty or an unknown name.
WGPUInstanceBackend gpu_backend_named(const char* name);
void gpu_destroy();
// Clamps to at least 1, stores, and configures the surface when there is one.
void gpu_resize(int width, int height);
// Acquires this frame's surface texture and view. False: skip the frame.
bool gpu_acquire();
// Presents and releases the frame's texture and view.
void gpu_present();
// Blocks until the device has finished all submitted work.
void gpu_wait();
// Whether the adapter is a CPU device (a software rasteriser such as
// lavapipe), where drawing costs far more than computing.
bool gpu_adapter_is_cpu();
// A buffer of size rounded up to 4 bytes, unmapped.
WGPUBuffer gpu_buffer(size_t size, WGPUBufferUsage usage, const char* label);
// An off-screen stand-in for the window: a texture of the output format
// that passes draw into and that can be read back.
WGPUTexture gpu_output_texture(int width, int height, const char* label);
// Mip 0 of a 4-byte-per-texel texture with CopySrc usage, tightly packed rows
// top to bottom; the caller frees it. Null when mapping fails.
uint8_t* gpu_read_texture(WGPUTexture texture, int width, int height);

// A texture's read-back through a buffer of its own, in two steps: started
// once a frame is drawn and finished later, so that mapping one frame can
// overlap drawing the next (several of these take turns).
struct GpuReadback {
    WGPUBuffer buffer;
    WGPUSubmissionIndex submitted;  // the copy's submission
    int status;                     // 0 while mapping, 1 mapped, -1 failed
    bool pending;                   // started and not yet finished
    int width, height;
    uint32_t pitch;  // bytes a padded row
    size_t size;
};
void gpu_readback_init(GpuReadback* readback, int width, int height, const char* label);
// Finishes a read-back still in flight, then frees the buffer.
void gpu_readback_destroy(GpuReadback* readback);
// Copies mip 0 of the texture (4 bytes a texel, CopySrc) into the buffer and
// starts mapping it.
void gpu_readback_start(GpuReadback* readback, WGPUTexture texture);
// Waits for the copy's submission only (not for work submitted since),
// writes the rows tightly packed into `pixels` (width * height * 4 bytes)
// and unmaps; false when mapping failed.
bool gpu_readback_finish(GpuReadback* readback, uint8_t* pixels);
// Maps the first `size` bytes of a MapRead buffer, waiting for the device;
// false (and said on standard error) when mapping failed.
bool gpu_map_read(WGPUBuffer buffer, size_t size);
// Finishes the encoder, submits its one command buffer and releases both.
void gpu_submit(WGPUCommandEncoder encoder);
// Read-back pixels of the canvas format as opaque RGBA, in place.
void gpu_pixels_to_rgba(uint8_t* pixels, size_t count, WGPUTextureFormat format);
// Writes the current surface texture as an opaque RGBA PNG. Call after the
// frame is submitted and before gpu_present.
bool gpu_save_canvas(const char* path);
// Writes RGBA8 pixels (rows of width * 4 bytes) as a PNG file; true only when
// every byte reached the file and it closed cleanly (a full disk or a device
// such as /dev/full is a failure). A regular file left half written is removed.
bool gpu_write_png(const char* path, int width, int height, const uint8_t* pixels);

// Number of uncaptured device errors reported so far (tests fail on any).
int gpu_error_count();

// A string view of a C string, for the descriptors.
inline WGPUStringView gpu_string(const char* text) { return WGPUStringView{text, text ? WGPU_STRLEN : 0}; }
