struct Uniforms {
    uLevel: vec3u,
}
