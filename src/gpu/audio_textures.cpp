/*
 * Creates, refreshes and releases one texture and its view through the shared gpu record, so
 * audio_textures_init needs a device from gpu_init and must run before the first update.
 */
#include "gpu/audio_textures.h"

#include "gpu/gpu.h"

void audio_textures_init(AudioTextures* textures) {
    WGPUTextureDescriptor descriptor = {};
    descriptor.label = gpu_string("audio-spectrum");
    descriptor.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {SPECTRUM_TEXELS, 1, 1};
    descriptor.format = WGPUTextureFormat_R8Unorm;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    textures->spectrum = wgpuDeviceCreateTexture(gpu.device, &descriptor);
    textures->spectrum_view = wgpuTextureCreateView(textures->spectrum, nullptr);
}

void audio_textures_update(AudioTextures* textures, std::span<const uint8_t, SPECTRUM_TEXELS> bytes) {
    WGPUTexelCopyTextureInfo destination = {};
    destination.texture = textures->spectrum;
    destination.mipLevel = 0;
    destination.origin = {0, 0, 0};
    destination.aspect = WGPUTextureAspect_All;
    // Offset 0, one row of 256 bytes: at one byte per R8Unorm texel, the row pitch equals the
    // texel count.
    WGPUTexelCopyBufferLayout layout = {0, SPECTRUM_TEXELS, 1};
    WGPUExtent3D extent = {SPECTRUM_TEXELS, 1, 1};
    // The bytes are copied before this call returns, so the caller may reuse its array at once.
    wgpuQueueWriteTexture(gpu.queue, &destination, bytes.data(), bytes.size(), &layout, &extent);
}

void audio_textures_destroy(AudioTextures* textures) {
    // The null checks let a zeroed record through, which makes a second destroy harmless.
    if (textures->spectrum_view) wgpuTextureViewRelease(textures->spectrum_view);
    if (textures->spectrum) wgpuTextureRelease(textures->spectrum);
    *textures = {};
}
