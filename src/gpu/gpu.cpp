/*
 * Owns the process's WebGPU context and moves pixels from it to memory and PNG files. Setup goes
 * from instance to surface, adapter, device and queue, because each step needs handles made before
 * it, and the results land in the global that the other functions read. With a window, a resize
 * has to configure the surface before a frame can be acquired; the frame is then drawn, submitted,
 * optionally saved, and presented. Read-back copies a texture into a mappable buffer and polls the
 * device until a callback changes a status integer.
 */
#include "gpu/gpu.h"

#include "base/util.h"

#include <stb_image_write.h>

#include <atomic>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif
#include <sys/stat.h>

// stb's in-memory PNG encoder: compiled with the rest of stb_image_write but
// declared only in its implementation part.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride, int width, int height,
                                                int components, int* length);

// Zeroed by gpu_init and gpu_destroy, so a null handle means that the object isn't held; the
// release and surface code tests for that.
Gpu gpu;

namespace {

// Immediate, else Mailbox, else Fifo: whichever the surface offers first.
WGPUPresentMode cpu_present_mode(const WGPUSurfaceCapabilities& capabilities) {
    // The wanted modes form the outer loop, so this order decides and not the surface's own: a
    // surface listing Mailbox before Immediate still gets Immediate.
    for (WGPUPresentMode wanted : {WGPUPresentMode_Immediate, WGPUPresentMode_Mailbox})
        for (size_t i = 0; i < capabilities.presentModeCount; i++)
            if (capabilities.presentModes[i] == wanted) return wanted;
    // Fifo is the one mode WebGPU requires of all surfaces, so it needs no search.
    return WGPUPresentMode_Fifo;
}

// Atomic because on_error may run on a driver thread while gpu_error_count reads. Relaxed order is
// enough, as no other data is published through the count.
std::atomic<int> error_count{0};

// Length for a "%.*s" argument, which has to be an int. A view either carries its length or holds
// WGPU_STRLEN, which marks a null-terminated string; null data counts as empty.
int view_length(WGPUStringView text) {
    if (!text.data) return 0;
    size_t length = text.length == WGPU_STRLEN ? strlen(text.data) : text.length;
    return (int)length;
}
std::thread::id main_thread;

// The driver may run these callbacks on a thread of its own; `exit` there
// would race the main thread through the process's teardown, so away from
// the main thread the message is printed and the process ends at once.
[[noreturn]] void gpu_fatal(const char* what, WGPUStringView message) {
    int length = view_length(message);
    const char* text = message.data ? message.data : "";
    if (std::this_thread::get_id() == main_thread) fatal("%s: %.*s", what, length, text);
    fprintf(stderr, "%s: %.*s\n", what, length, text);
    // _exit doesn't flush stdio buffers, so the message has to be pushed out before it.
    fflush(stderr);
    _exit(1);
}

// Storing the handle is what ends the polling loop in gpu_init. A failure doesn't return from
// gpu_fatal, so that loop can't spin on a request that was refused. on_device works the same way.
void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void*, void*) {
    if (status != WGPURequestAdapterStatus_Success) gpu_fatal("No GPU adapter", message);
    gpu.adapter = adapter;
}

void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void*, void*) {
    if (status != WGPURequestDeviceStatus_Success) gpu_fatal("No GPU device", message);
    gpu.device = device;
}

void on_device_lost(WGPUDevice const*, WGPUDeviceLostReason reason, WGPUStringView message, void*, void*) {
    // Releasing the device at shutdown reports it as destroyed (or its
    // callback as cancelled); only a loss while running is an error.
    if (reason == WGPUDeviceLostReason_Destroyed || reason == WGPUDeviceLostReason_CallbackCancelled) return;
    gpu_fatal("GPU device lost", message);
}

void on_error(WGPUDevice const*, WGPUErrorType, WGPUStringView message, void*, void*) {
    error_count.fetch_add(1, std::memory_order_relaxed);
    fprintf(stderr, "[gpu] %.*s\n", view_length(message), message.data ? message.data : "");
}

// Reports through the int behind userdata: 0 while waiting, then 1 or -1. The waiting loops leave
// on any non-zero value, so both outcomes must write one, and the int must outlive the request.
void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata, void*) {
    int* result = (int*)userdata;
    if (status == WGPUMapAsyncStatus_Success) {
        *result = 1;
    } else {
        fprintf(stderr, "[gpu] map failed: %.*s\n", view_length(message), message.data ? message.data : "");
        *result = -1;
    }
}

// Returns null, meaning headless, for no window or one with no handle set. If several handles are
// set, the first in the order tested here wins.
WGPUSurface create_surface(const NativeWindow* window) {
    if (!window) return nullptr;
    WGPUSurfaceDescriptor descriptor = {};
    descriptor.label = gpu_string("canvas");
    // These four live at function scope because the descriptor keeps a pointer to the chosen one
    // until the create call at the end; declared inside the branches, they would be gone by then.
    WGPUSurfaceSourceMetalLayer metal = {};
    WGPUSurfaceSourceWaylandSurface wayland = {};
    WGPUSurfaceSourceXlibWindow xlib = {};
    WGPUSurfaceSourceWindowsHWND hwnd = {};
    if (window->metal_layer) {
        metal.chain.sType = WGPUSType_SurfaceSourceMetalLayer;
        metal.layer = window->metal_layer;
        descriptor.nextInChain = &metal.chain;
    } else if (window->wayland_surface) {
        wayland.chain.sType = WGPUSType_SurfaceSourceWaylandSurface;
        wayland.display = window->wayland_display;
        wayland.surface = window->wayland_surface;
        descriptor.nextInChain = &wayland.chain;
    } else if (window->xlib_window) {
        xlib.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
        xlib.display = window->xlib_display;
        xlib.window = window->xlib_window;
        descriptor.nextInChain = &xlib.chain;
    } else if (window->hwnd) {
        hwnd.chain.sType = WGPUSType_SurfaceSourceWindowsHWND;
        hwnd.hwnd = window->hwnd;
        hwnd.hinstance = window->hinstance;
        descriptor.nextInChain = &hwnd.chain;
    } else if (!window->canvas) {
        return nullptr;
    }  // a browser's binding draws into its page's canvas, no chain needed
    return wgpuInstanceCreateSurface(gpu.instance, &descriptor);
}

void write_vertices() {
    // Five floats a vertex: x, y, z, u, v. The triangle reaches to 3 so that it covers the whole
    // -1..1 square, and u and v reach 2 so that they run 0..1 inside it: the corner (1, 1) gets
    // (1, 1).
    static const float triangle[15] = {-1, 3, 0, 0, 2, 3, -1, 0, 2, 0, -1, -1, 0, 0, 0};
    // Two triangles that share the diagonal from (1, -1) to (-1, 1), both wound counter-clockwise
    // with y up.
    static const float quad[12] = {-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1};
    gpu.triangle = gpu_buffer(sizeof triangle, WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst, "triangle");
    gpu.quad = gpu_buffer(sizeof quad, WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst, "quad");
    wgpuQueueWriteBuffer(gpu.queue, gpu.triangle, 0, triangle, sizeof triangle);
    wgpuQueueWriteBuffer(gpu.queue, gpu.quad, 0, quad, sizeof quad);
}

}  // namespace

WGPUInstanceBackend gpu_backend_named(const char* name) {
    static constexpr struct {
        const char* name;
        WGPUInstanceBackend backend;
    } NAMES[] = {{"vulkan", WGPUInstanceBackend_Vulkan},
                 {"dx12", WGPUInstanceBackend_DX12},
                 {"gl", WGPUInstanceBackend_GL},
                 {"metal", WGPUInstanceBackend_Metal}};
    // The match is exact and case-sensitive, so "Vulkan" counts as unknown and gives all backends.
    for (const auto& entry : NAMES)
        if (name && strcmp(name, entry.name) == 0) return entry.backend;
    return WGPUInstanceBackend_All;
}

bool gpu_init(const NativeWindow* window, bool timestamps) {
    // Handles of an earlier context are overwritten here, not released, so gpu_destroy has to come
    // before a second gpu_init.
    gpu = Gpu{};
    error_count = 0;
    // Set before any request is made, since gpu_fatal compares against it from callbacks. The
    // thread calling gpu_init therefore counts as the main one.
    main_thread = std::this_thread::get_id();
    // ORL_GPU_BACKEND (vulkan, dx12, gl or metal) restricts the adapter
    // search to one backend; without it every backend is tried.
    WGPUInstanceExtras extras = {};
    // The cast is needed because wgpu-native numbers its extension structs in an enum of its own,
    // apart from the standard WGPUSType.
    extras.chain.sType = (WGPUSType)WGPUSType_InstanceExtras;
    extras.flags = WGPUInstanceFlag_Default;
    WGPUInstanceDescriptor instance_descriptor = {};
    instance_descriptor.nextInChain = &extras.chain;
    const char* backend = getenv("ORL_GPU_BACKEND");
    extras.backends = gpu_backend_named(backend);
    // An empty variable is treated like an unset one and gives no warning.
    if (backend && *backend && extras.backends == WGPUInstanceBackend_All)
        fprintf(stderr, "ORL_GPU_BACKEND '%s' is not vulkan, dx12, gl or metal: every backend is tried.\n", backend);
    // A zero backend mask passes no descriptor at all, which leaves the instance at its defaults
    // and drops the chained extras with it.
    gpu.instance = wgpuCreateInstance(extras.backends ? &instance_descriptor : nullptr);
    if (!gpu.instance) return false;
    // The surface comes before the adapter request, which names it so that the adapter found can
    // present to it. Headless, the null surface sets no such condition.
    gpu.surface = create_surface(window);
    bool debug = getenv("ORL_GPU_DEBUG") != nullptr;

    WGPURequestAdapterOptions options = {};
    options.powerPreference = WGPUPowerPreference_HighPerformance;
    options.backendType = WGPUBackendType_Undefined;
    options.compatibleSurface = gpu.surface;
    WGPURequestAdapterCallbackInfo adapter_callback = {};
    // Spontaneous mode lets the callback run inside the request call itself or on another thread,
    // as well as during the event processing in the loop below.
    adapter_callback.mode = WGPUCallbackMode_AllowSpontaneous;
    adapter_callback.callback = on_adapter;
    wgpuInstanceRequestAdapter(gpu.instance, &options, adapter_callback);
    while (!gpu.adapter) wgpuInstanceProcessEvents(gpu.instance);

    if (debug) {
        WGPUAdapterInfo info = {};
        if (wgpuAdapterGetInfo(gpu.adapter, &info) == WGPUStatus_Success) {
            fprintf(stderr, "[gpu] adapter: %.*s (%.*s), backend %x, type %x\n", view_length(info.device),
                    info.device.data ? info.device.data : "", view_length(info.description),
                    info.description.data ? info.description.data : "", (unsigned)info.backendType,
                    (unsigned)info.adapterType);
            // The strings in info belong to the library, so they are freed after printing and not
            // before.
            wgpuAdapterInfoFreeMembers(info);
        }
    }

    // Asking for the adapter's own limits gives the device all that the hardware allows. A null
    // pointer would ask for WebGPU's default limits, which can be far lower for buffers and
    // bindings.
    WGPULimits limits = {};
    bool have_limits = wgpuAdapterGetLimits(gpu.adapter, &limits) == WGPUStatus_Success;

    WGPUDeviceDescriptor descriptor = {};
    descriptor.label = gpu_string("orrelin");
    descriptor.requiredLimits = have_limits ? &limits : nullptr;
    // Timestamps between and inside passes, only when phases are timed.
    const WGPUFeatureName timestamp_features[] = {WGPUFeatureName_TimestampQuery,
                                                  (WGPUFeatureName)WGPUNativeFeature_TimestampQueryInsideEncoders,
                                                  (WGPUFeatureName)WGPUNativeFeature_TimestampQueryInsidePasses};
    // All three features or none: requesting one that the adapter lacks makes device creation
    // fail, so a single missing feature turns timing off and the device is created without it.
    bool timed = timestamps;
    for (WGPUFeatureName feature : timestamp_features) timed = timed && wgpuAdapterHasFeature(gpu.adapter, feature);
    if (timed) {
        descriptor.requiredFeatureCount = 3;
        descriptor.requiredFeatures = timestamp_features;
    }
    descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    descriptor.deviceLostCallbackInfo.callback = on_device_lost;
    descriptor.uncapturedErrorCallbackInfo.callback = on_error;
    WGPURequestDeviceCallbackInfo device_callback = {};
    device_callback.mode = WGPUCallbackMode_AllowSpontaneous;
    device_callback.callback = on_device;
    wgpuAdapterRequestDevice(gpu.adapter, &descriptor, device_callback);
    while (!gpu.device) wgpuInstanceProcessEvents(gpu.instance);

    gpu.queue = wgpuDeviceGetQueue(gpu.device);
    // These values hold for a headless context. With a surface, the block below may replace them.
    gpu.format = WGPUTextureFormat_BGRA8Unorm;
    gpu.present_mode = WGPUPresentMode_Fifo;

    if (gpu.surface) {
        WGPUSurfaceCapabilities capabilities = {};
        if (wgpuSurfaceGetCapabilities(gpu.surface, gpu.adapter, &capabilities) == WGPUStatus_Success) {
            // Takes the first match in the surface's own order. Both candidates have four bytes a
            // texel, which the read-back code relies on, and neither applies an sRGB transfer on
            // writing.
            for (size_t i = 0; i < capabilities.formatCount; i++) {
                WGPUTextureFormat f = capabilities.formats[i];
                if (f == WGPUTextureFormat_BGRA8Unorm || f == WGPUTextureFormat_RGBA8Unorm) {
                    gpu.format = f;
                    break;
                }
            }
            // Decides whether gpu_resize asks for CopySrc and whether gpu_save_canvas will try to
            // read. It stays false here when there is no surface.
            gpu.readable = (capabilities.usages & WGPUTextureUsage_CopySrc) != 0;
            if (gpu_adapter_is_cpu()) gpu.present_mode = cpu_present_mode(capabilities);
            if (debug) {
                fprintf(stderr, "[gpu] surface usages %llx, formats:", (unsigned long long)capabilities.usages);
                for (size_t i = 0; i < capabilities.formatCount; i++)
                    fprintf(stderr, " %x", (unsigned)capabilities.formats[i]);
                fprintf(stderr, ", alpha modes:");
                for (size_t i = 0; i < capabilities.alphaModeCount; i++)
                    fprintf(stderr, " %x", (unsigned)capabilities.alphaModes[i]);
                fprintf(stderr, ", present modes:");
                for (size_t i = 0; i < capabilities.presentModeCount; i++)
                    fprintf(stderr, " %x", (unsigned)capabilities.presentModes[i]);
                fprintf(stderr, "\n");
            }
            wgpuSurfaceCapabilitiesFreeMembers(capabilities);
        }
    }
    // Comes last because creating the buffers needs the device and filling them needs the queue.
    write_vertices();
    return true;
}

// Releases run from the dependent objects back to the instance. Null handles are skipped and the
// context is zeroed at the end, so a repeated call does nothing. The frame's texture and view are
// left to gpu_present, so an acquired frame should be presented first.
void gpu_destroy() {
    if (gpu.triangle) wgpuBufferRelease(gpu.triangle);
    if (gpu.quad) wgpuBufferRelease(gpu.quad);
    if (gpu.surface) {
        wgpuSurfaceUnconfigure(gpu.surface);
        wgpuSurfaceRelease(gpu.surface);
    }
    if (gpu.queue) wgpuQueueRelease(gpu.queue);
    if (gpu.device) wgpuDeviceRelease(gpu.device);
    if (gpu.adapter) wgpuAdapterRelease(gpu.adapter);
    if (gpu.instance) wgpuInstanceRelease(gpu.instance);
    gpu = Gpu{};
}

void gpu_resize(int width, int height) {
    // A minimised window can report 0 x 0, and a surface can't be configured with a zero side.
    gpu.width = width < 1 ? 1 : width;
    gpu.height = height < 1 ? 1 : height;
    if (!gpu.surface) return;
    WGPUSurfaceConfiguration configuration = {};
    configuration.device = gpu.device;
    configuration.format = gpu.format;
    // CopySrc is requested only if the surface offers it, as asking for an unsupported usage is a
    // configuration error.
    configuration.usage = WGPUTextureUsage_RenderAttachment | (gpu.readable ? WGPUTextureUsage_CopySrc : 0);
    configuration.width = (uint32_t)gpu.width;
    configuration.height = (uint32_t)gpu.height;
    configuration.alphaMode = WGPUCompositeAlphaMode_Opaque;
    configuration.presentMode = gpu.present_mode;
    wgpuSurfaceConfigure(gpu.surface, &configuration);
}

bool gpu_acquire() {
    if (!gpu.surface) return false;
    WGPUSurfaceTexture surface_texture = {};
    wgpuSurfaceGetCurrentTexture(gpu.surface, &surface_texture);
    switch (surface_texture.status) {
        case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal:
        // A suboptimal texture can still be drawn and presented, so the frame goes ahead.
        case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal:
            gpu.texture = surface_texture.texture;
            gpu.view = wgpuTextureCreateView(gpu.texture, nullptr);
            return true;
        // The surface no longer fits its window. It is configured again at the stored size and
        // this frame is skipped, so the next gpu_acquire can succeed.
        case WGPUSurfaceGetCurrentTextureStatus_Outdated:
        case WGPUSurfaceGetCurrentTextureStatus_Lost:
            // Any texture handed back is released before the reconfiguration, which wgpu refuses
            // while a surface texture is still held.
            if (surface_texture.texture) wgpuTextureRelease(surface_texture.texture);
            gpu_resize(gpu.width, gpu.height);
            return false;
        default:
            if (surface_texture.texture) wgpuTextureRelease(surface_texture.texture);
            return false;
    }
}

void gpu_present() {
    // Presenting comes before the releases because the surface texture has to be alive for it.
    // Headless, this step is skipped but the releases still happen, so a caller that puts its own
    // texture in gpu.texture gives up that reference here.
    if (gpu.surface) wgpuSurfacePresent(gpu.surface);
    if (gpu.view) wgpuTextureViewRelease(gpu.view);
    if (gpu.texture) wgpuTextureRelease(gpu.texture);
    // Cleared so that a later gpu_save_canvas sees there is no frame to read.
    gpu.view = nullptr;
    gpu.texture = nullptr;
}

// An adapter that is missing or can't be queried counts as not a CPU, which keeps the Fifo mode in
// gpu_init.
bool gpu_adapter_is_cpu() {
    if (!gpu.adapter) return false;
    WGPUAdapterInfo info = {};
    if (wgpuAdapterGetInfo(gpu.adapter, &info) != WGPUStatus_Success) return false;
    bool cpu = info.adapterType == WGPUAdapterType_CPU;
    wgpuAdapterInfoFreeMembers(info);
    return cpu;
}

void gpu_wait() { wgpuDevicePoll(gpu.device, true, nullptr); }

WGPUBuffer gpu_buffer(size_t size, WGPUBufferUsage usage, const char* label) {
    WGPUBufferDescriptor descriptor = {};
    descriptor.label = gpu_string(label);
    descriptor.usage = usage;
    // WebGPU copies and queue writes work in multiples of 4 bytes. Adding 3 and clearing the low
    // two bits rounds up: 13 becomes 16, and 16 stays 16.
    descriptor.size = (size + 3) & ~(size_t)3;
    return wgpuDeviceCreateBuffer(gpu.device, &descriptor);
}

WGPUTexture gpu_output_texture(int width, int height, const char* label) {
    WGPUTextureDescriptor descriptor = {};
    descriptor.label = gpu_string(label);
    descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {(uint32_t)width, (uint32_t)height, 1};
    // Sharing the surface's format lets a pipeline built for the window draw here unchanged.
    descriptor.format = gpu.format;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    return wgpuDeviceCreateTexture(gpu.device, &descriptor);
}

// The status lives on this stack frame, so the function must not return until the callback has
// written it. On success the buffer stays mapped, and unmapping it is up to the caller.
bool gpu_map_read(WGPUBuffer buffer, size_t size) {
    int status = 0;
    WGPUBufferMapCallbackInfo callback = {};
    callback.mode = WGPUCallbackMode_AllowSpontaneous;
    callback.callback = on_mapped;
    callback.userdata1 = &status;
    wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, callback);
    while (status == 0) wgpuDevicePoll(gpu.device, true, nullptr);
    return status > 0;
}

void gpu_readback_init(GpuReadback* readback, int width, int height, const char* label) {
    *readback = {};
    readback->width = width;
    readback->height = height;
    // WebGPU wants the rows of a texture-to-buffer copy to start at multiples of 256 bytes. A
    // width of 100 needs 400 bytes and gets 512; a width of 64 needs 256 and gets exactly that.
    readback->pitch = ((uint32_t)width * 4 + 255) & ~255u;
    readback->size = (size_t)readback->pitch * (size_t)height;
    readback->buffer = gpu_buffer(readback->size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, label);
}

void gpu_readback_destroy(GpuReadback* readback) {
    // A mapping still in flight is finished first, so the buffer can go.
    if (readback->pending) {
        while (readback->status == 0) wgpuDevicePoll(gpu.device, true, &readback->submitted);
        // A failed mapping leaves nothing to unmap. Waiting above also matters because on_mapped
        // writes into this struct, which is zeroed below.
        if (readback->status > 0) wgpuBufferUnmap(readback->buffer);
    }
    if (readback->buffer) wgpuBufferRelease(readback->buffer);
    *readback = {};
}

// The previous read-back has to be finished before this is called again, as a buffer that is
// mapped or being mapped can't be the target of a submitted copy.
void gpu_readback_start(GpuReadback* readback, WGPUTexture texture) {
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    WGPUTexelCopyTextureInfo source = {};
    source.texture = texture;
    source.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo destination = {};
    destination.buffer = readback->buffer;
    destination.layout.bytesPerRow = readback->pitch;
    destination.layout.rowsPerImage = (uint32_t)readback->height;
    WGPUExtent3D extent = {(uint32_t)readback->width, (uint32_t)readback->height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    // The index identifies this submission, so that finishing can wait for this copy without
    // waiting for frames submitted later.
    readback->submitted = wgpuQueueSubmitForIndex(gpu.queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);

    // Reset before the map request, since the callback may run at once and its result would
    // otherwise be overwritten with 0, leaving the wait without an end.
    readback->status = 0;
    readback->pending = true;
    WGPUBufferMapCallbackInfo callback = {};
    callback.mode = WGPUCallbackMode_AllowSpontaneous;
    callback.callback = on_mapped;
    // The callback keeps this address, so the struct must stay where it is until the status
    // changes.
    callback.userdata1 = &readback->status;
    wgpuBufferMapAsync(readback->buffer, WGPUMapMode_Read, 0, readback->size, callback);
}

bool gpu_readback_finish(GpuReadback* readback, uint8_t* pixels) {
    while (readback->status == 0) wgpuDevicePoll(gpu.device, true, &readback->submitted);
    // Cleared on failure too, so that gpu_readback_destroy neither waits nor unmaps a second time.
    readback->pending = false;
    if (readback->status < 0) return false;  // said by on_mapped
    const uint8_t* mapped = (const uint8_t*)wgpuBufferGetConstMappedRange(readback->buffer, 0, readback->size);
    if (mapped) {
        // Just the used part of a row is copied, dropping the padding: at width 100, 400 bytes are
        // taken from each 512.
        size_t row = (size_t)readback->width * 4;
        for (int y = 0; y < readback->height; y++)
            memcpy(pixels + row * (size_t)y, mapped + (size_t)readback->pitch * (size_t)y, row);
    }
    // Done even when no range came back, because the buffer must be unmapped before the next copy
    // into it.
    wgpuBufferUnmap(readback->buffer);
    return mapped != nullptr;
}

uint8_t* gpu_read_texture(WGPUTexture texture, int width, int height) {
    GpuReadback readback;
    gpu_readback_init(&readback, width, height, "read");
    gpu_readback_start(&readback, texture);
    uint8_t* pixels = (uint8_t*)malloc((size_t)width * 4 * (size_t)height);
    // If the allocation failed, finishing is skipped and the read-back stays pending;
    // gpu_readback_destroy then waits for the mapping and unmaps it.
    if (pixels && !gpu_readback_finish(&readback, pixels)) {
        free(pixels);
        pixels = nullptr;
    }
    gpu_readback_destroy(&readback);
    return pixels;
}

bool gpu_save_canvas(const char* path) {
    if (!gpu.readable || !gpu.texture) {
        fprintf(stderr, "The canvas can't be read back on this surface.\n");
        return false;
    }
    uint8_t* pixels = gpu_read_texture(gpu.texture, gpu.width, gpu.height);
    if (!pixels) return false;
    // The raw pixels are in the surface's channel order, while the PNG writer expects RGBA.
    gpu_pixels_to_rgba(pixels, (size_t)gpu.width * (size_t)gpu.height, gpu.format);
    bool ok = gpu_write_png(path, gpu.width, gpu.height, pixels);
    free(pixels);
    return ok;
}

bool gpu_write_png(const char* path, int width, int height, const uint8_t* pixels) {
    // Encoded in memory first: stb's own file writer ignores write errors.
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(pixels, width * 4, width, height, 4, &length);
    if (!png) return false;
    FILE* file = open_file(path, "wb");
    bool ok = file && fwrite(png, 1, (size_t)length, file) == (size_t)length;
    // Flushing shows write errors that buffering has held back. The call stands left of the && so
    // that it runs after a failed write too; the same order below makes sure the file is closed.
    if (file) ok = fflush(file) == 0 && ok;
    if (file) ok = fclose(file) == 0 && ok;
    free(png);
    // A null file means that opening failed and nothing was written, so whatever is at the path is
    // left alone.
    if (!ok && file) {
        struct stat info;
        if (stat(path, &info) == 0 && S_ISREG(info.st_mode)) remove_file(path);
    }
    return ok;
}

void gpu_submit(WGPUCommandEncoder encoder) {
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gpu.queue, 1, &commands);
    // The queue holds on to submitted work by itself, so both handles can be released before the
    // GPU has run it.
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
}

// BGRA bytes 10, 20, 30, 40 become 30, 20, 10, 255; for other formats just the alpha changes. A
// second call on BGRA data would swap the channels back, so convert once.
void gpu_pixels_to_rgba(uint8_t* pixels, size_t count, WGPUTextureFormat format) {
    bool swap = format == WGPUTextureFormat_BGRA8Unorm;
    for (size_t i = 0; i < count; i++) {
        uint8_t* p = pixels + i * 4;
        if (swap) {
            uint8_t b = p[0];  // NOLINT(clang-analyzer-core.uninitialized.Assign): the read-back filled it
            p[0] = p[2];
            p[2] = b;
        }
        // The surface is configured as opaque, so the alpha drawn into it isn't shown and mustn't
        // make the PNG transparent.
        p[3] = 255;
    }
}

// Counts since the last gpu_init and covers what reaches on_error; mapping failures are printed by
// on_mapped but not added.
int gpu_error_count() { return error_count.load(std::memory_order_relaxed); }
