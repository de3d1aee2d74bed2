// The spectrum as a texture: 256 x 1 texels of R8Unorm, band x in texel x,
// lowest band first, so compute shaders read the smoothed band values (0..1)
// directly. Refreshed once per frame with one queue write; the write applies
// to every command buffer submitted after it.
#pragma once

#include <webgpu/webgpu.h>

#include <cstdint>
#include <span>

constexpr int SPECTRUM_TEXELS = 256;

struct AudioTextures {
    WGPUTexture spectrum;  // "audio-spectrum"
    WGPUTextureView spectrum_view;
};

void audio_textures_init(AudioTextures* textures);
// bytes: the analysis's spectrum_bytes (band value 0..1 scaled to 0..255).
void audio_textures_update(AudioTextures* textures, std::span<const uint8_t, SPECTRUM_TEXELS> bytes);
// Releases what exists and zeroes the record.
void audio_textures_destroy(AudioTextures* textures);
