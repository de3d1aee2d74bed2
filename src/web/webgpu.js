// The C API of webgpu.h and wgpu.h (the headers the desktop build compiles
// against) implemented on the browser's navigator.gpu, as an Emscripten
// --js-library. Handles are small integers into one table; descriptors are read
// from the wasm heap field by field with the offsets below, which
// tests/web/abi_check.py compares against the compiler's own offsetof/sizeof.
//
// 64-bit values: WGPUFlags, uint64_t and WGPUFuture cross the JS boundary as
// i64, which Emscripten legalises by default: an i64 parameter arrives as two
// i32 halves (name_low, name_high) and an i64 result is returned as its low
// half with the high half in setTempRet0 (WebGPU.return64). The build must
// not use -sWASM_BIGINT, which would pass BigInts instead; that is refused below.

#if WASM_BIGINT
throw new Error('src/web/webgpu.js takes 64-bit parameters as i32 pairs: build without -sWASM_BIGINT');
#endif

var LibraryWebGPU = {
  $WebGPU__deps: ['malloc', 'free'],
  $WebGPU: {
    // Byte offsets of the fields read or written, wasm32 layout; '$size' is
    // the stride in arrays. Keep this a plain literal: the ABI check parses it.
    // offsets-begin
    O: {
      StringView: {data: 0, length: 4, $size: 8},
      ChainedStruct: {next: 0, sType: 4},
      CallbackInfo: {mode: 4, callback: 8, userdata1: 12, userdata2: 16, $size: 20},
      UncapturedErrorCallbackInfo: {callback: 4, userdata1: 8, userdata2: 12, $size: 16},
      AdapterInfo: {vendor: 4, architecture: 12, device: 20, description: 28, backendType: 36, adapterType: 40, vendorID: 44, deviceID: 48, subgroupMinSize: 52, subgroupMaxSize: 56, $size: 60},
      Limits: {maxTextureDimension1D: 4, maxTextureDimension2D: 8, maxTextureDimension3D: 12, maxTextureArrayLayers: 16, maxBindGroups: 20, maxBindGroupsPlusVertexBuffers: 24, maxBindingsPerBindGroup: 28, maxDynamicUniformBuffersPerPipelineLayout: 32, maxDynamicStorageBuffersPerPipelineLayout: 36, maxSampledTexturesPerShaderStage: 40, maxSamplersPerShaderStage: 44, maxStorageBuffersPerShaderStage: 48, maxStorageTexturesPerShaderStage: 52, maxUniformBuffersPerShaderStage: 56, maxUniformBufferBindingSize: 64, maxStorageBufferBindingSize: 72, minUniformBufferOffsetAlignment: 80, minStorageBufferOffsetAlignment: 84, maxVertexBuffers: 88, maxBufferSize: 96, maxVertexAttributes: 104, maxVertexBufferArrayStride: 108, maxInterStageShaderVariables: 112, maxColorAttachments: 116, maxColorAttachmentBytesPerSample: 120, maxComputeWorkgroupStorageSize: 124, maxComputeInvocationsPerWorkgroup: 128, maxComputeWorkgroupSizeX: 132, maxComputeWorkgroupSizeY: 136, maxComputeWorkgroupSizeZ: 140, maxComputeWorkgroupsPerDimension: 144, maxImmediateSize: 148, $size: 152},
      DeviceDescriptor: {label: 4, deviceLostCallbackInfo: 36, uncapturedErrorCallbackInfo: 56, $size: 72},
      SurfaceCapabilities: {usages: 8, formatCount: 16, formats: 20, presentModeCount: 24, presentModes: 28, alphaModeCount: 32, alphaModes: 36, $size: 40},
      SurfaceConfiguration: {device: 4, format: 8, usage: 16, width: 24, height: 28, viewFormatCount: 32, viewFormats: 36, alphaMode: 40, presentMode: 44, $size: 48},
      SurfaceTexture: {texture: 4, status: 8, $size: 12},
      BufferDescriptor: {label: 4, usage: 16, size: 24, mappedAtCreation: 32, $size: 40},
      TextureDescriptor: {label: 4, usage: 16, dimension: 24, size: 28, format: 40, mipLevelCount: 44, sampleCount: 48, viewFormatCount: 52, viewFormats: 56, $size: 64},
      Extent3D: {width: 0, height: 4, depthOrArrayLayers: 8, $size: 12},
      Origin3D: {x: 0, y: 4, z: 8, $size: 12},
      TextureViewDescriptor: {label: 4, format: 12, dimension: 16, baseMipLevel: 20, mipLevelCount: 24, baseArrayLayer: 28, arrayLayerCount: 32, aspect: 36, usage: 40, $size: 48},
      SamplerDescriptor: {label: 4, addressModeU: 12, addressModeV: 16, addressModeW: 20, magFilter: 24, minFilter: 28, mipmapFilter: 32, lodMinClamp: 36, lodMaxClamp: 40, compare: 44, maxAnisotropy: 48, $size: 52},
      ShaderModuleDescriptor: {label: 4, $size: 12},
      ShaderSourceWGSL: {code: 8, $size: 16},
      QuerySetDescriptor: {label: 4, type: 12, count: 16, $size: 20},
      BindGroupDescriptor: {label: 4, layout: 12, entryCount: 16, entries: 20, $size: 24},
      BindGroupEntry: {binding: 4, buffer: 8, offset: 16, size: 24, sampler: 32, textureView: 36, $size: 40},
      ConstantEntry: {key: 4, value: 16, $size: 24},
      ComputeState: {module: 4, entryPoint: 8, constantCount: 16, constants: 20, $size: 24},
      ComputePipelineDescriptor: {label: 4, layout: 12, compute: 16, $size: 40},
      VertexState: {module: 4, entryPoint: 8, constantCount: 16, constants: 20, bufferCount: 24, buffers: 28, $size: 32},
      VertexBufferLayout: {stepMode: 4, arrayStride: 8, attributeCount: 16, attributes: 20, $size: 24},
      VertexAttribute: {format: 4, offset: 8, shaderLocation: 16, $size: 24},
      PrimitiveState: {topology: 4, stripIndexFormat: 8, frontFace: 12, cullMode: 16, unclippedDepth: 20, $size: 24},
      StencilFaceState: {compare: 0, failOp: 4, depthFailOp: 8, passOp: 12, $size: 16},
      DepthStencilState: {format: 4, depthWriteEnabled: 8, depthCompare: 12, stencilFront: 16, stencilBack: 32, stencilReadMask: 48, stencilWriteMask: 52, depthBias: 56, depthBiasSlopeScale: 60, depthBiasClamp: 64, $size: 68},
      MultisampleState: {count: 4, mask: 8, alphaToCoverageEnabled: 12, $size: 16},
      FragmentState: {module: 4, entryPoint: 8, constantCount: 16, constants: 20, targetCount: 24, targets: 28, $size: 32},
      ColorTargetState: {format: 4, blend: 8, writeMask: 16, $size: 24},
      BlendComponent: {operation: 0, srcFactor: 4, dstFactor: 8, $size: 12},
      BlendState: {color: 0, alpha: 12, $size: 24},
      RenderPipelineDescriptor: {label: 4, layout: 12, vertex: 16, primitive: 48, depthStencil: 72, multisample: 76, fragment: 92, $size: 96},
      CommandEncoderDescriptor: {label: 4, $size: 12},
      CommandBufferDescriptor: {label: 4, $size: 12},
      PassTimestampWrites: {querySet: 4, beginningOfPassWriteIndex: 8, endOfPassWriteIndex: 12, $size: 16},
      ComputePassDescriptor: {label: 4, timestampWrites: 12, $size: 16},
      RenderPassDescriptor: {label: 4, colorAttachmentCount: 12, colorAttachments: 16, depthStencilAttachment: 20, occlusionQuerySet: 24, timestampWrites: 28, $size: 32},
      RenderPassColorAttachment: {view: 4, depthSlice: 8, resolveTarget: 12, loadOp: 16, storeOp: 20, clearValue: 24, $size: 56},
      Color: {r: 0, g: 8, b: 16, a: 24, $size: 32},
      RenderPassDepthStencilAttachment: {view: 4, depthLoadOp: 8, depthStoreOp: 12, depthClearValue: 16, depthReadOnly: 20, stencilLoadOp: 24, stencilStoreOp: 28, stencilClearValue: 32, stencilReadOnly: 36, $size: 40},
      TexelCopyBufferLayout: {offset: 0, bytesPerRow: 8, rowsPerImage: 12, $size: 16},
      TexelCopyBufferInfo: {layout: 0, buffer: 16, $size: 24},
      TexelCopyTextureInfo: {texture: 0, mipLevel: 4, origin: 8, aspect: 20, $size: 24},
    },
    // offsets-end

    // Enum tables: the C value indexes the WebGPU string; index 0 is the
    // header's Undefined, which leaves the member out so WebGPU's default holds.
    TextureFormat: [undefined,
      'r8unorm', 'r8snorm', 'r8uint', 'r8sint', 'r16unorm', 'r16snorm', 'r16uint', 'r16sint', 'r16float',
      'rg8unorm', 'rg8snorm', 'rg8uint', 'rg8sint', 'r32float', 'r32uint', 'r32sint',
      'rg16unorm', 'rg16snorm', 'rg16uint', 'rg16sint', 'rg16float',
      'rgba8unorm', 'rgba8unorm-srgb', 'rgba8snorm', 'rgba8uint', 'rgba8sint', 'bgra8unorm', 'bgra8unorm-srgb',
      'rgb10a2uint', 'rgb10a2unorm', 'rg11b10ufloat', 'rgb9e5ufloat', 'rg32float', 'rg32uint', 'rg32sint',
      'rgba16unorm', 'rgba16snorm', 'rgba16uint', 'rgba16sint', 'rgba16float', 'rgba32float', 'rgba32uint', 'rgba32sint',
      'stencil8', 'depth16unorm', 'depth24plus', 'depth24plus-stencil8', 'depth32float', 'depth32float-stencil8',
      'bc1-rgba-unorm', 'bc1-rgba-unorm-srgb', 'bc2-rgba-unorm', 'bc2-rgba-unorm-srgb', 'bc3-rgba-unorm', 'bc3-rgba-unorm-srgb',
      'bc4-r-unorm', 'bc4-r-snorm', 'bc5-rg-unorm', 'bc5-rg-snorm', 'bc6h-rgb-ufloat', 'bc6h-rgb-float',
      'bc7-rgba-unorm', 'bc7-rgba-unorm-srgb'],
    VertexFormat: [undefined,
      'uint8', 'uint8x2', 'uint8x4', 'sint8', 'sint8x2', 'sint8x4', 'unorm8', 'unorm8x2', 'unorm8x4', 'snorm8', 'snorm8x2', 'snorm8x4',
      'uint16', 'uint16x2', 'uint16x4', 'sint16', 'sint16x2', 'sint16x4', 'unorm16', 'unorm16x2', 'unorm16x4', 'snorm16', 'snorm16x2', 'snorm16x4',
      'float16', 'float16x2', 'float16x4', 'float32', 'float32x2', 'float32x3', 'float32x4',
      'uint32', 'uint32x2', 'uint32x3', 'uint32x4', 'sint32', 'sint32x2', 'sint32x3', 'sint32x4',
      'unorm10-10-10-2', 'unorm8x4-bgra'],
    FeatureName: [undefined,
      'core-features-and-limits', 'depth-clip-control', 'depth32float-stencil8', 'texture-compression-bc',
      'texture-compression-bc-sliced-3d', 'texture-compression-etc2', 'texture-compression-astc',
      'texture-compression-astc-sliced-3d', 'timestamp-query', 'indirect-first-instance', 'shader-f16',
      'rg11b10ufloat-renderable', 'bgra8unorm-storage', 'float32-filterable', 'float32-blendable', 'clip-distances',
      'dual-source-blending', 'subgroups', 'texture-formats-tier1', 'texture-formats-tier2', 'primitive-index',
      'texture-component-swizzle'],
    AddressMode: [undefined, 'clamp-to-edge', 'repeat', 'mirror-repeat'],
    BlendFactor: [undefined, 'zero', 'one', 'src', 'one-minus-src', 'src-alpha', 'one-minus-src-alpha', 'dst',
      'one-minus-dst', 'dst-alpha', 'one-minus-dst-alpha', 'src-alpha-saturated', 'constant', 'one-minus-constant',
      'src1', 'one-minus-src1', 'src1-alpha', 'one-minus-src1-alpha'],
    BlendOperation: [undefined, 'add', 'subtract', 'reverse-subtract', 'min', 'max'],
    CompareFunction: [undefined, 'never', 'less', 'equal', 'less-equal', 'greater', 'not-equal', 'greater-equal', 'always'],
    CullMode: [undefined, 'none', 'front', 'back'],
    FilterMode: [undefined, 'nearest', 'linear'],
    MipmapFilterMode: [undefined, 'nearest', 'linear'],
    FrontFace: [undefined, 'ccw', 'cw'],
    IndexFormat: [undefined, 'uint16', 'uint32'],
    LoadOp: [undefined, 'load', 'clear'],
    StoreOp: [undefined, 'store', 'discard'],
    PrimitiveTopology: [undefined, 'point-list', 'line-list', 'line-strip', 'triangle-list', 'triangle-strip'],
    QueryType: [undefined, 'occlusion', 'timestamp'],
    StencilOperation: [undefined, 'keep', 'zero', 'replace', 'invert', 'increment-clamp', 'decrement-clamp',
      'increment-wrap', 'decrement-wrap'],
    TextureAspect: [undefined, 'all', 'stencil-only', 'depth-only'],
    TextureDimension: [undefined, '1d', '2d', '3d'],
    TextureViewDimension: [undefined, '1d', '2d', '2d-array', 'cube', 'cube-array', '3d'],
    VertexStepMode: [undefined, 'vertex', 'instance'],
    // WGPUOptionalBool: False, True, Undefined.
    OptionalBool: [false, true, undefined],

    // C values written back to C.
    Status: {Success: 1, Error: 2},
    AdapterStatus: {Success: 1, Error: 4},
    DeviceStatus: {Success: 1, Error: 3},
    MapAsyncStatus: {Success: 1, Error: 3, Aborted: 4},
    ErrorType: {Validation: 2, OutOfMemory: 3, Internal: 4, Unknown: 5},
    DeviceLostReason: {Unknown: 1, Destroyed: 2},
    Format: {RGBA8Unorm: 0x16, BGRA8Unorm: 0x1B},
    SurfaceUsages: 0x10 | 0x01 | 0x04, // RenderAttachment | CopySrc | TextureBinding
    SType_ShaderSourceWGSL: 2,
    U32_UNDEFINED: 0xFFFFFFFF,

    // Handle table. Entries are {object, refs} plus per-kind state (a mapped
    // buffer's heap copies, an encoder's device); freed ids are reused so
    // handles stay small.
    entries: [null],  // id 0 is the null handle
    freeIds: [],
    nextFuture: 1,
    nextSubmission: 1,
    warned: {},

    add: function(object, extra) {
      var entry = {object: object, refs: 1};
      if (extra) Object.assign(entry, extra);
      var id = WebGPU.freeIds.length ? WebGPU.freeIds.pop() : WebGPU.entries.length;
      WebGPU.entries[id] = entry;
      return id;
    },
    get: function(id) {
      var entry = id ? WebGPU.entries[id] : undefined;
      return entry ? entry.object : undefined;
    },
    entry: function(id) { return id ? WebGPU.entries[id] : undefined; },
    addRef: function(id) { if (id) WebGPU.entries[id].refs++; },
    release: function(id) {
      var entry = WebGPU.entry(id);
      if (!entry || --entry.refs > 0) return;
      WebGPU.freeMapped(entry);
      WebGPU.entries[id] = undefined;
      WebGPU.freeIds.push(id);
    },
    freeMapped: function(entry) {
      if (!entry.mapped) return;
      entry.mapped.forEach(function(ptr) { _free(ptr); });
      entry.mapped = [];
    },
    warnOnce: function(name, why) {
      if (WebGPU.warned[name]) return;
      WebGPU.warned[name] = true;
      console.warn(name + ': ' + why);
    },

    // Heap readers. Pointers, size_t, enums and WGPUBool are 4 bytes.
    u32: function(p) { return HEAPU32[p >> 2]; },
    i32: function(p) { return HEAP32[p >> 2]; },
    f32: function(p) { return HEAPF32[p >> 2]; },
    f64: function(p) { return HEAPF64[p >> 3]; },
    bool: function(p) { return HEAP32[p >> 2] !== 0; },
    // uint64_t and WGPUFlags: exact up to 2^53, which covers every size used.
    u64: function(p) { return HEAPU32[p >> 2] + HEAPU32[(p + 4) >> 2] * 4294967296; },
    // A u64 size where all ones (WGPU_WHOLE_SIZE) means "to the end".
    size64: function(p) {
      if (HEAPU32[p >> 2] === 0xFFFFFFFF && HEAPU32[(p + 4) >> 2] === 0xFFFFFFFF) return undefined;
      return WebGPU.u64(p);
    },
    // Flags: every WebGPU bit lives in the low word.
    flags: function(p) { return HEAPU32[p >> 2]; },
    // UINT32_MAX stands for "undefined" in counts and indices.
    optU32: function(p) {
      var v = HEAPU32[p >> 2];
      return v === WebGPU.U32_UNDEFINED ? undefined : v;
    },
    writeU64: function(p, v) {
      HEAPU32[p >> 2] = v >>> 0;
      HEAPU32[(p + 4) >> 2] = Math.floor(v / 4294967296) >>> 0;
    },
    // WGPUStringView {data, length}; length WGPU_STRLEN means NUL-terminated.
    // A null data pointer is the null string, read as undefined.
    string: function(p) {
      var data = HEAPU32[p >> 2], length = HEAPU32[(p + 4) >> 2];
      if (!data) return length === 0 ? '' : undefined;
      if (length === 0xFFFFFFFF) return UTF8ToString(data);
      return UTF8ArrayToString(HEAPU8, data, length);
    },
    label: function(p) {
      var s = WebGPU.string(p);
      return s ? s : undefined;
    },
    // An array of handles to their objects.
    objects: function(count, ptr) {
      var out = [];
      for (var i = 0; i < count; i++) out.push(WebGPU.get(HEAPU32[(ptr >> 2) + i]));
      return out;
    },
    // A malloc'ed UTF-8 copy of a JS string, written into a WGPUStringView.
    writeString: function(p, s) {
      s = s || '';
      var bytes = lengthBytesUTF8(s);
      var data = _malloc(bytes + 1);
      stringToUTF8(s, data, bytes + 1);
      HEAPU32[p >> 2] = data;
      HEAPU32[(p + 4) >> 2] = bytes;
    },
    // Runs fn with a stack-allocated WGPUStringView of message: callbacks take
    // the view by value, which wasm32 passes as a pointer to a copy.
    withStringView: function(message, fn) {
      var top = stackSave();
      var bytes = lengthBytesUTF8(message);
      var data = stackAlloc(bytes + 1);
      stringToUTF8(message, data, bytes + 1);
      var view = stackAlloc(8);
      HEAPU32[view >> 2] = data;
      HEAPU32[(view + 4) >> 2] = bytes;
      try {
        fn(view);
      } finally {
        stackRestore(top);
      }
    },
    // Device callbacks receive `WGPUDevice const *`: a stack slot holding the handle.
    withHandlePointer: function(handle, fn) {
      var top = stackSave();
      var slot = stackAlloc(4);
      HEAPU32[slot >> 2] = handle;
      try {
        fn(slot);
      } finally {
        stackRestore(top);
      }
    },
    // WGPUFuture {uint64_t id} and other u64 results: an i64 return.
    return64: function(v) {
      setTempRet0(Math.floor(v / 4294967296) >>> 0);
      return v >>> 0;
    },
    // An i64 parameter's halves as a number (exact below 2^53).
    i64: function(low, high) { return (high >>> 0) * 4294967296 + (low >>> 0); },
    // A u64 size parameter where all ones (WGPU_WHOLE_SIZE) means "to the end".
    size: function(low, high) {
      return (low >>> 0) === 0xFFFFFFFF && (high >>> 0) === 0xFFFFFFFF ? undefined : WebGPU.i64(low, high);
    },
    future: function() { return WebGPU.return64(WebGPU.nextFuture++); },

    // Descriptor readers, one per struct.
    constants: function(count, ptr) {
      if (!count) return undefined;
      var O = WebGPU.O.ConstantEntry, out = {};
      for (var i = 0; i < count; i++) {
        var e = ptr + i * O.$size;
        out[WebGPU.string(e + O.key)] = WebGPU.f64(e + O.value);
      }
      return out;
    },
    extent3D: function(p) {
      var O = WebGPU.O.Extent3D;
      return {width: WebGPU.u32(p + O.width), height: WebGPU.u32(p + O.height),
              depthOrArrayLayers: WebGPU.u32(p + O.depthOrArrayLayers)};
    },
    texelCopyTexture: function(p) {
      var O = WebGPU.O.TexelCopyTextureInfo, G = WebGPU.O.Origin3D, origin = p + O.origin;
      return {
        texture: WebGPU.get(WebGPU.u32(p + O.texture)),
        mipLevel: WebGPU.u32(p + O.mipLevel),
        origin: {x: WebGPU.u32(origin + G.x), y: WebGPU.u32(origin + G.y), z: WebGPU.u32(origin + G.z)},
        aspect: WebGPU.TextureAspect[WebGPU.u32(p + O.aspect)],
      };
    },
    texelCopyBufferLayout: function(p) {
      var O = WebGPU.O.TexelCopyBufferLayout;
      return {offset: WebGPU.u64(p + O.offset), bytesPerRow: WebGPU.optU32(p + O.bytesPerRow),
              rowsPerImage: WebGPU.optU32(p + O.rowsPerImage)};
    },
    texelCopyBuffer: function(p) {
      var O = WebGPU.O.TexelCopyBufferInfo, layout = WebGPU.texelCopyBufferLayout(p + O.layout);
      layout.buffer = WebGPU.get(WebGPU.u32(p + O.buffer));
      return layout;
    },
    blendComponent: function(p) {
      var O = WebGPU.O.BlendComponent;
      return {operation: WebGPU.BlendOperation[WebGPU.u32(p + O.operation)],
              srcFactor: WebGPU.BlendFactor[WebGPU.u32(p + O.srcFactor)],
              dstFactor: WebGPU.BlendFactor[WebGPU.u32(p + O.dstFactor)]};
    },
    colorTarget: function(p) {
      var O = WebGPU.O.ColorTargetState, format = WebGPU.u32(p + O.format);
      // An Undefined format is a hole in the target list.
      if (!format) return null;
      var blend = WebGPU.u32(p + O.blend), B = WebGPU.O.BlendState;
      return {
        format: WebGPU.TextureFormat[format],
        blend: blend ? {color: WebGPU.blendComponent(blend + B.color), alpha: WebGPU.blendComponent(blend + B.alpha)}
                     : undefined,
        writeMask: WebGPU.flags(p + O.writeMask),
      };
    },
    vertexBufferLayout: function(p) {
      var O = WebGPU.O.VertexBufferLayout, A = WebGPU.O.VertexAttribute;
      var step = WebGPU.u32(p + O.stepMode), count = WebGPU.u32(p + O.attributeCount);
      // Undefined step mode with no attributes marks an unused slot.
      if (!step && !count) return null;
      var attributes = [], base = WebGPU.u32(p + O.attributes);
      for (var i = 0; i < count; i++) {
        var a = base + i * A.$size;
        attributes.push({format: WebGPU.VertexFormat[WebGPU.u32(a + A.format)], offset: WebGPU.u64(a + A.offset),
                         shaderLocation: WebGPU.u32(a + A.shaderLocation)});
      }
      return {arrayStride: WebGPU.u64(p + O.arrayStride), stepMode: WebGPU.VertexStepMode[step] || 'vertex',
              attributes: attributes};
    },
    // Shared by vertex, fragment and compute stages.
    stage: function(p, O) {
      return {module: WebGPU.get(WebGPU.u32(p + O.module)), entryPoint: WebGPU.string(p + O.entryPoint),
              constants: WebGPU.constants(WebGPU.u32(p + O.constantCount), WebGPU.u32(p + O.constants))};
    },
    vertexState: function(p) {
      var O = WebGPU.O.VertexState, out = WebGPU.stage(p, O), buffers = [];
      var base = WebGPU.u32(p + O.buffers);
      for (var i = 0; i < WebGPU.u32(p + O.bufferCount); i++)
        buffers.push(WebGPU.vertexBufferLayout(base + i * WebGPU.O.VertexBufferLayout.$size));
      out.buffers = buffers;
      return out;
    },
    fragmentState: function(p) {
      var O = WebGPU.O.FragmentState, out = WebGPU.stage(p, O), targets = [];
      var base = WebGPU.u32(p + O.targets);
      for (var i = 0; i < WebGPU.u32(p + O.targetCount); i++)
        targets.push(WebGPU.colorTarget(base + i * WebGPU.O.ColorTargetState.$size));
      out.targets = targets;
      return out;
    },
    primitiveState: function(p) {
      var O = WebGPU.O.PrimitiveState;
      var out = {topology: WebGPU.PrimitiveTopology[WebGPU.u32(p + O.topology)],
                 stripIndexFormat: WebGPU.IndexFormat[WebGPU.u32(p + O.stripIndexFormat)],
                 frontFace: WebGPU.FrontFace[WebGPU.u32(p + O.frontFace)],
                 cullMode: WebGPU.CullMode[WebGPU.u32(p + O.cullMode)]};
      // Only set when asked: it needs the depth-clip-control feature.
      if (WebGPU.bool(p + O.unclippedDepth)) out.unclippedDepth = true;
      return out;
    },
    stencilFace: function(p) {
      var O = WebGPU.O.StencilFaceState;
      return {compare: WebGPU.CompareFunction[WebGPU.u32(p + O.compare)],
              failOp: WebGPU.StencilOperation[WebGPU.u32(p + O.failOp)],
              depthFailOp: WebGPU.StencilOperation[WebGPU.u32(p + O.depthFailOp)],
              passOp: WebGPU.StencilOperation[WebGPU.u32(p + O.passOp)]};
    },
    depthStencilState: function(p) {
      var O = WebGPU.O.DepthStencilState;
      return {
        format: WebGPU.TextureFormat[WebGPU.u32(p + O.format)],
        depthWriteEnabled: WebGPU.OptionalBool[WebGPU.u32(p + O.depthWriteEnabled)],
        depthCompare: WebGPU.CompareFunction[WebGPU.u32(p + O.depthCompare)],
        stencilFront: WebGPU.stencilFace(p + O.stencilFront),
        stencilBack: WebGPU.stencilFace(p + O.stencilBack),
        stencilReadMask: WebGPU.u32(p + O.stencilReadMask),
        stencilWriteMask: WebGPU.u32(p + O.stencilWriteMask),
        depthBias: WebGPU.i32(p + O.depthBias),
        depthBiasSlopeScale: WebGPU.f32(p + O.depthBiasSlopeScale),
        depthBiasClamp: WebGPU.f32(p + O.depthBiasClamp),
      };
    },
    multisampleState: function(p) {
      var O = WebGPU.O.MultisampleState;
      return {count: WebGPU.u32(p + O.count), mask: WebGPU.u32(p + O.mask),
              alphaToCoverageEnabled: WebGPU.bool(p + O.alphaToCoverageEnabled)};
    },
    // A null layout lets WebGPU derive the bind group layouts from the shaders.
    layout: function(p) {
      var handle = WebGPU.u32(p);
      return handle ? WebGPU.get(handle) : 'auto';
    },
    // Pass timestamps need the feature; without it they are dropped, as the
    // C side only asks for them when it found the feature.
    timestampWrites: function(p, device) {
      if (!p || !device || !device.features.has('timestamp-query')) return undefined;
      var O = WebGPU.O.PassTimestampWrites;
      return {querySet: WebGPU.get(WebGPU.u32(p + O.querySet)),
              beginningOfPassWriteIndex: WebGPU.optU32(p + O.beginningOfPassWriteIndex),
              endOfPassWriteIndex: WebGPU.optU32(p + O.endOfPassWriteIndex)};
    },
    colorAttachment: function(p) {
      var O = WebGPU.O.RenderPassColorAttachment, view = WebGPU.u32(p + O.view);
      if (!view) return null;
      var C = WebGPU.O.Color, c = p + O.clearValue;
      return {
        view: WebGPU.get(view),
        depthSlice: WebGPU.optU32(p + O.depthSlice),
        resolveTarget: WebGPU.get(WebGPU.u32(p + O.resolveTarget)),
        loadOp: WebGPU.LoadOp[WebGPU.u32(p + O.loadOp)],
        storeOp: WebGPU.StoreOp[WebGPU.u32(p + O.storeOp)],
        clearValue: {r: WebGPU.f64(c + C.r), g: WebGPU.f64(c + C.g), b: WebGPU.f64(c + C.b), a: WebGPU.f64(c + C.a)},
      };
    },
    depthStencilAttachment: function(p) {
      var O = WebGPU.O.RenderPassDepthStencilAttachment, clear = WebGPU.f32(p + O.depthClearValue);
      return {
        view: WebGPU.get(WebGPU.u32(p + O.view)),
        depthLoadOp: WebGPU.LoadOp[WebGPU.u32(p + O.depthLoadOp)],
        depthStoreOp: WebGPU.StoreOp[WebGPU.u32(p + O.depthStoreOp)],
        // NaN is the header's "undefined".
        depthClearValue: isNaN(clear) ? undefined : clear,
        depthReadOnly: WebGPU.bool(p + O.depthReadOnly),
        stencilLoadOp: WebGPU.LoadOp[WebGPU.u32(p + O.stencilLoadOp)],
        stencilStoreOp: WebGPU.StoreOp[WebGPU.u32(p + O.stencilStoreOp)],
        stencilClearValue: WebGPU.u32(p + O.stencilClearValue),
        stencilReadOnly: WebGPU.bool(p + O.stencilReadOnly),
      };
    },
    // Calls a C function pointer. The table itself, not getWasmTableEntry,
    // which this Emscripten keeps internal to its own libraries.
    call: function(fn, args) { return wasmTable.get(fn).apply(null, args); },
    // Calls a C callback from its info struct: (…args, userdata1, userdata2).
    callInfo: function(info, O, args) {
      var fn = WebGPU.u32(info + O.callback);
      if (!fn) return;
      WebGPU.call(fn, args.concat([WebGPU.u32(info + O.userdata1), WebGPU.u32(info + O.userdata2)]));
    },
    errorType: function(error) {
      if (typeof GPUValidationError !== 'undefined' && error instanceof GPUValidationError) return WebGPU.ErrorType.Validation;
      if (typeof GPUOutOfMemoryError !== 'undefined' && error instanceof GPUOutOfMemoryError) return WebGPU.ErrorType.OutOfMemory;
      if (typeof GPUInternalError !== 'undefined' && error instanceof GPUInternalError) return WebGPU.ErrorType.Internal;
      return WebGPU.ErrorType.Unknown;
    },
    // The page's device gets one handle, shared by every request for it.
    deviceHandle: 0,
  },

  // ---- Instance and adapter ------------------------------------------------

  wgpuCreateInstance: function(descriptor) {
    // Backends and instance extras mean nothing in a browser.
    return WebGPU.add({});
  },

  wgpuInstanceProcessEvents: function(instance) {
    // Callbacks already ran synchronously or run from the browser's tasks.
  },

  wgpuInstanceRequestAdapter: function(instance, options, callbackInfo) {
    // The page requested the adapter before main; options were its choice.
    var adapter = Module['preinitializedAdapter'];
    var O = WebGPU.O.CallbackInfo;
    if (adapter) {
      var handle = WebGPU.add(adapter);
      WebGPU.withStringView('', function(view) { WebGPU.callInfo(callbackInfo, O, [WebGPU.AdapterStatus.Success, handle, view]); });
    } else {
      WebGPU.withStringView('Module.preinitializedAdapter is not set: the page found no WebGPU adapter', function(view) {
        WebGPU.callInfo(callbackInfo, O, [WebGPU.AdapterStatus.Error, 0, view]);
      });
    }
    return WebGPU.future();
  },

  wgpuAdapterGetInfo: function(adapter, info) {
    var a = WebGPU.get(adapter), i = a.info || {}, O = WebGPU.O.AdapterInfo;
    WebGPU.writeString(info + O.vendor, i.vendor);
    WebGPU.writeString(info + O.architecture, i.architecture);
    WebGPU.writeString(info + O.device, i.device);
    WebGPU.writeString(info + O.description, i.description);
    HEAPU32[(info + O.backendType) >> 2] = 2; // WGPUBackendType_WebGPU
    // Software rasterisers report themselves as fallback adapters or by name.
    var software = i.isFallbackAdapter || /swiftshader/i.test((i.description || '') + ' ' + (i.architecture || ''));
    HEAPU32[(info + O.adapterType) >> 2] = software ? 3 /* CPU */ : 4 /* Unknown */;
    HEAPU32[(info + O.vendorID) >> 2] = 0;
    HEAPU32[(info + O.deviceID) >> 2] = 0;
    HEAPU32[(info + O.subgroupMinSize) >> 2] = i.subgroupMinSize || 0;
    HEAPU32[(info + O.subgroupMaxSize) >> 2] = i.subgroupMaxSize || 0;
    return WebGPU.Status.Success;
  },

  // The struct is passed by value, i.e. as a pointer to the caller's copy.
  wgpuAdapterInfoFreeMembers: function(info) {
    var O = WebGPU.O.AdapterInfo;
    [O.vendor, O.architecture, O.device, O.description].forEach(function(field) {
      _free(HEAPU32[(info + field) >> 2]);
    });
  },

  wgpuAdapterGetLimits: function(adapter, limits) {
    var l = WebGPU.get(adapter).limits, O = WebGPU.O.Limits;
    var wide = {maxUniformBufferBindingSize: 1, maxStorageBufferBindingSize: 1, maxBufferSize: 1};
    for (var name in O) {
      if (name === '$size') continue;
      var value = l[name];
      // Limits the browser does not report read as "undefined" to C.
      if (wide[name]) {
        if (value === undefined) { HEAPU32[(limits + O[name]) >> 2] = 0xFFFFFFFF; HEAPU32[(limits + O[name] + 4) >> 2] = 0xFFFFFFFF; }
        else WebGPU.writeU64(limits + O[name], value);
      } else {
        HEAPU32[(limits + O[name]) >> 2] = value === undefined ? 0xFFFFFFFF : value;
      }
    }
    return WebGPU.Status.Success;
  },

  // wgpu-native's own features (ids 0x3xxxx) are not in the table: false.
  wgpuAdapterHasFeature: function(adapter, feature) {
    var name = WebGPU.FeatureName[feature];
    return name && WebGPU.get(adapter).features.has(name) ? 1 : 0;
  },
  wgpuDeviceHasFeature: function(device, feature) {
    var name = WebGPU.FeatureName[feature];
    return name && WebGPU.get(device).features.has(name) ? 1 : 0;
  },

  wgpuAdapterRequestDevice: function(adapter, descriptor, callbackInfo) {
    var device = Module['preinitializedDevice'];
    var O = WebGPU.O.CallbackInfo;
    if (!device) {
      WebGPU.withStringView('Module.preinitializedDevice is not set: the page got no WebGPU device', function(view) {
        WebGPU.callInfo(callbackInfo, O, [WebGPU.DeviceStatus.Error, 0, view]);
      });
      return WebGPU.future();
    }
    if (WebGPU.deviceHandle && WebGPU.entries[WebGPU.deviceHandle]) {
      WebGPU.addRef(WebGPU.deviceHandle);
    } else {
      WebGPU.deviceHandle = WebGPU.add(device);
    }
    var handle = WebGPU.deviceHandle;
    // Features and limits in the descriptor are ignored: the page asked for them.
    if (descriptor) {
      var D = WebGPU.O.DeviceDescriptor;
      var errorInfo = descriptor + D.uncapturedErrorCallbackInfo, lostInfo = descriptor + D.deviceLostCallbackInfo;
      var E = WebGPU.O.UncapturedErrorCallbackInfo;
      // Copy the callback info now: the descriptor lives on the C stack.
      var errorFn = WebGPU.u32(errorInfo + E.callback);
      var errorUser = [WebGPU.u32(errorInfo + E.userdata1), WebGPU.u32(errorInfo + E.userdata2)];
      if (errorFn) {
        device.onuncapturederror = function(event) {
          var type = WebGPU.errorType(event.error);
          WebGPU.withHandlePointer(handle, function(devicePtr) {
            WebGPU.withStringView(event.error.message || '', function(view) {
              WebGPU.call(errorFn, [devicePtr, type, view, errorUser[0], errorUser[1]]);
            });
          });
        };
      }
      var lostFn = WebGPU.u32(lostInfo + O.callback);
      var lostUser = [WebGPU.u32(lostInfo + O.userdata1), WebGPU.u32(lostInfo + O.userdata2)];
      if (lostFn) {
        device.lost.then(function(info) {
          var reason = info.reason === 'destroyed' ? WebGPU.DeviceLostReason.Destroyed : WebGPU.DeviceLostReason.Unknown;
          WebGPU.withHandlePointer(handle, function(devicePtr) {
            WebGPU.withStringView(info.message || '', function(view) {
              WebGPU.call(lostFn, [devicePtr, reason, view, lostUser[0], lostUser[1]]);
            });
          });
        });
      }
    }
    WebGPU.withStringView('', function(view) { WebGPU.callInfo(callbackInfo, O, [WebGPU.DeviceStatus.Success, handle, view]); });
    return WebGPU.future();
  },

  // ---- Device ---------------------------------------------------------------

  wgpuDeviceGetQueue: function(device) {
    return WebGPU.add(WebGPU.get(device).queue);
  },

  // A browser cannot block on the GPU: report everything done and let the
  // promises' callbacks arrive from the event loop.
  wgpuDevicePoll: function(device, wait, submissionIndex) {
    return 1;
  },

  wgpuDeviceCreateBuffer: function(device, descriptor) {
    var O = WebGPU.O.BufferDescriptor;
    var buffer = WebGPU.get(device).createBuffer({
      label: WebGPU.label(descriptor + O.label),
      usage: WebGPU.flags(descriptor + O.usage),
      size: WebGPU.u64(descriptor + O.size),
      mappedAtCreation: WebGPU.bool(descriptor + O.mappedAtCreation),
    });
    return WebGPU.add(buffer, {mapped: []});
  },

  wgpuDeviceCreateTexture: function(device, descriptor) {
    var O = WebGPU.O.TextureDescriptor;
    var viewFormats = [], base = WebGPU.u32(descriptor + O.viewFormats);
    for (var i = 0; i < WebGPU.u32(descriptor + O.viewFormatCount); i++)
      viewFormats.push(WebGPU.TextureFormat[HEAPU32[(base >> 2) + i]]);
    return WebGPU.add(WebGPU.get(device).createTexture({
      label: WebGPU.label(descriptor + O.label),
      usage: WebGPU.flags(descriptor + O.usage),
      dimension: WebGPU.TextureDimension[WebGPU.u32(descriptor + O.dimension)],
      size: WebGPU.extent3D(descriptor + O.size),
      format: WebGPU.TextureFormat[WebGPU.u32(descriptor + O.format)],
      mipLevelCount: WebGPU.u32(descriptor + O.mipLevelCount),
      sampleCount: WebGPU.u32(descriptor + O.sampleCount),
      viewFormats: viewFormats,
    }));
  },

  wgpuDeviceCreateSampler: function(device, descriptor) {
    var O = WebGPU.O.SamplerDescriptor, desc = undefined;
    if (descriptor) {
      desc = {
        label: WebGPU.label(descriptor + O.label),
        addressModeU: WebGPU.AddressMode[WebGPU.u32(descriptor + O.addressModeU)],
        addressModeV: WebGPU.AddressMode[WebGPU.u32(descriptor + O.addressModeV)],
        addressModeW: WebGPU.AddressMode[WebGPU.u32(descriptor + O.addressModeW)],
        magFilter: WebGPU.FilterMode[WebGPU.u32(descriptor + O.magFilter)],
        minFilter: WebGPU.FilterMode[WebGPU.u32(descriptor + O.minFilter)],
        mipmapFilter: WebGPU.MipmapFilterMode[WebGPU.u32(descriptor + O.mipmapFilter)],
        lodMinClamp: WebGPU.f32(descriptor + O.lodMinClamp),
        lodMaxClamp: WebGPU.f32(descriptor + O.lodMaxClamp),
        compare: WebGPU.CompareFunction[WebGPU.u32(descriptor + O.compare)],
        maxAnisotropy: HEAPU16[(descriptor + O.maxAnisotropy) >> 1],
      };
    }
    return WebGPU.add(WebGPU.get(device).createSampler(desc));
  },

  wgpuDeviceCreateShaderModule: function(device, descriptor) {
    var O = WebGPU.O.ShaderModuleDescriptor, C = WebGPU.O.ChainedStruct, code;
    // Only WGSL exists in a browser; the chain is walked for it.
    for (var chain = WebGPU.u32(descriptor); chain; chain = WebGPU.u32(chain + C.next)) {
      if (WebGPU.u32(chain + C.sType) === WebGPU.SType_ShaderSourceWGSL)
        code = WebGPU.string(chain + WebGPU.O.ShaderSourceWGSL.code);
    }
    if (code === undefined) console.error('wgpuDeviceCreateShaderModule: no WGSL source in the chain');
    return WebGPU.add(WebGPU.get(device).createShaderModule({label: WebGPU.label(descriptor + O.label), code: code || ''}));
  },

  wgpuDeviceCreateComputePipeline: function(device, descriptor) {
    var O = WebGPU.O.ComputePipelineDescriptor;
    return WebGPU.add(WebGPU.get(device).createComputePipeline({
      label: WebGPU.label(descriptor + O.label),
      layout: WebGPU.layout(descriptor + O.layout),
      compute: WebGPU.stage(descriptor + O.compute, WebGPU.O.ComputeState),
    }));
  },

  wgpuDeviceCreateRenderPipeline: function(device, descriptor) {
    var O = WebGPU.O.RenderPipelineDescriptor;
    var depthStencil = WebGPU.u32(descriptor + O.depthStencil), fragment = WebGPU.u32(descriptor + O.fragment);
    return WebGPU.add(WebGPU.get(device).createRenderPipeline({
      label: WebGPU.label(descriptor + O.label),
      layout: WebGPU.layout(descriptor + O.layout),
      vertex: WebGPU.vertexState(descriptor + O.vertex),
      primitive: WebGPU.primitiveState(descriptor + O.primitive),
      depthStencil: depthStencil ? WebGPU.depthStencilState(depthStencil) : undefined,
      multisample: WebGPU.multisampleState(descriptor + O.multisample),
      fragment: fragment ? WebGPU.fragmentState(fragment) : undefined,
    }));
  },

  wgpuComputePipelineGetBindGroupLayout: function(pipeline, index) {
    return WebGPU.add(WebGPU.get(pipeline).getBindGroupLayout(index));
  },
  wgpuRenderPipelineGetBindGroupLayout: function(pipeline, index) {
    return WebGPU.add(WebGPU.get(pipeline).getBindGroupLayout(index));
  },

  wgpuDeviceCreateBindGroup: function(device, descriptor) {
    var O = WebGPU.O.BindGroupDescriptor, E = WebGPU.O.BindGroupEntry;
    var entries = [], base = WebGPU.u32(descriptor + O.entries);
    for (var i = 0; i < WebGPU.u32(descriptor + O.entryCount); i++) {
      var e = base + i * E.$size, resource;
      var buffer = WebGPU.u32(e + E.buffer), sampler = WebGPU.u32(e + E.sampler), view = WebGPU.u32(e + E.textureView);
      if (buffer) {
        resource = {buffer: WebGPU.get(buffer), offset: WebGPU.u64(e + E.offset), size: WebGPU.size64(e + E.size)};
      } else if (sampler) {
        resource = WebGPU.get(sampler);
      } else {
        resource = WebGPU.get(view);
      }
      entries.push({binding: WebGPU.u32(e + E.binding), resource: resource});
    }
    return WebGPU.add(WebGPU.get(device).createBindGroup({
      label: WebGPU.label(descriptor + O.label),
      layout: WebGPU.get(WebGPU.u32(descriptor + O.layout)),
      entries: entries,
    }));
  },

  wgpuDeviceCreateQuerySet: function(device, descriptor) {
    var O = WebGPU.O.QuerySetDescriptor;
    return WebGPU.add(WebGPU.get(device).createQuerySet({
      label: WebGPU.label(descriptor + O.label),
      type: WebGPU.QueryType[WebGPU.u32(descriptor + O.type)],
      count: WebGPU.u32(descriptor + O.count),
    }));
  },

  wgpuDeviceCreateCommandEncoder: function(device, descriptor) {
    var label = descriptor ? WebGPU.label(descriptor + WebGPU.O.CommandEncoderDescriptor.label) : undefined;
    var d = WebGPU.get(device);
    // The encoder remembers its device so passes can check for timestamp-query.
    return WebGPU.add(d.createCommandEncoder({label: label}), {device: d});
  },

  // ---- Buffers and textures ---------------------------------------------------

  wgpuBufferGetSize: function(buffer) {
    return WebGPU.return64(WebGPU.get(buffer).size);
  },

  wgpuBufferDestroy: function(buffer) {
    WebGPU.freeMapped(WebGPU.entry(buffer));
    WebGPU.get(buffer).destroy();
  },

  wgpuBufferMapAsync: function(buffer, mode_low, mode_high, offset, size, callbackInfo) {
    var O = WebGPU.O.CallbackInfo;
    // The info struct is the caller's stack copy: keep what the promise needs.
    var fn = WebGPU.u32(callbackInfo + O.callback);
    var user1 = WebGPU.u32(callbackInfo + O.userdata1), user2 = WebGPU.u32(callbackInfo + O.userdata2);
    var settle = function(status, message) {
      if (!fn) return;
      WebGPU.withStringView(message, function(view) { WebGPU.call(fn, [status, view, user1, user2]); });
    };
    // WGPU_WHOLE_MAP_SIZE (SIZE_MAX) maps to the end. i32 parameters arrive
    // signed, so SIZE_MAX is -1 until made unsigned.
    var length = (size >>> 0) === 0xFFFFFFFF ? undefined : size >>> 0;
    // Read and Write are bits 0 and 1 of the low half, as in GPUMapMode.
    WebGPU.get(buffer).mapAsync(mode_low & 3, offset >>> 0, length).then(function() {
      settle(WebGPU.MapAsyncStatus.Success, '');
    }, function(error) {
      var status = error && error.name === 'AbortError' ? WebGPU.MapAsyncStatus.Aborted : WebGPU.MapAsyncStatus.Error;
      settle(status, (error && error.message) || 'mapAsync failed');
    });
    return WebGPU.future();
  },

  // C reads the mapping through a pointer, so the mapped bytes are copied into
  // a malloc'ed block that lives until the buffer is unmapped.
  wgpuBufferGetConstMappedRange: function(buffer, offset, size) {
    var entry = WebGPU.entry(buffer);
    var range = entry.object.getMappedRange(offset >>> 0, (size >>> 0) === 0xFFFFFFFF ? undefined : size >>> 0);
    var ptr = _malloc(range.byteLength);
    if (!ptr) return 0;
    HEAPU8.set(new Uint8Array(range), ptr);
    entry.mapped.push(ptr);
    return ptr;
  },

  wgpuBufferUnmap: function(buffer) {
    var entry = WebGPU.entry(buffer);
    WebGPU.freeMapped(entry);
    entry.object.unmap();
  },

  wgpuTextureDestroy: function(texture) {
    WebGPU.get(texture).destroy();
  },

  wgpuTextureCreateView: function(texture, descriptor) {
    var desc = undefined, O = WebGPU.O.TextureViewDescriptor;
    if (descriptor) {
      desc = {
        label: WebGPU.label(descriptor + O.label),
        format: WebGPU.TextureFormat[WebGPU.u32(descriptor + O.format)],
        dimension: WebGPU.TextureViewDimension[WebGPU.u32(descriptor + O.dimension)],
        baseMipLevel: WebGPU.u32(descriptor + O.baseMipLevel),
        mipLevelCount: WebGPU.optU32(descriptor + O.mipLevelCount),
        baseArrayLayer: WebGPU.u32(descriptor + O.baseArrayLayer),
        arrayLayerCount: WebGPU.optU32(descriptor + O.arrayLayerCount),
        aspect: WebGPU.TextureAspect[WebGPU.u32(descriptor + O.aspect)],
        usage: WebGPU.flags(descriptor + O.usage) || undefined,
      };
    }
    return WebGPU.add(WebGPU.get(texture).createView(desc));
  },

  // ---- Command encoding -------------------------------------------------------

  wgpuCommandEncoderBeginComputePass: function(encoder, descriptor) {
    var entry = WebGPU.entry(encoder), desc = undefined, O = WebGPU.O.ComputePassDescriptor;
    if (descriptor) {
      desc = {label: WebGPU.label(descriptor + O.label),
              timestampWrites: WebGPU.timestampWrites(WebGPU.u32(descriptor + O.timestampWrites), entry.device)};
    }
    return WebGPU.add(entry.object.beginComputePass(desc));
  },

  wgpuCommandEncoderBeginRenderPass: function(encoder, descriptor) {
    var entry = WebGPU.entry(encoder), O = WebGPU.O.RenderPassDescriptor;
    var colors = [], base = WebGPU.u32(descriptor + O.colorAttachments);
    for (var i = 0; i < WebGPU.u32(descriptor + O.colorAttachmentCount); i++)
      colors.push(WebGPU.colorAttachment(base + i * WebGPU.O.RenderPassColorAttachment.$size));
    var depth = WebGPU.u32(descriptor + O.depthStencilAttachment);
    return WebGPU.add(entry.object.beginRenderPass({
      label: WebGPU.label(descriptor + O.label),
      colorAttachments: colors,
      depthStencilAttachment: depth ? WebGPU.depthStencilAttachment(depth) : undefined,
      occlusionQuerySet: WebGPU.get(WebGPU.u32(descriptor + O.occlusionQuerySet)),
      timestampWrites: WebGPU.timestampWrites(WebGPU.u32(descriptor + O.timestampWrites), entry.device),
    }));
  },

  wgpuCommandEncoderClearBuffer: function(encoder, buffer, offset_low, offset_high, size_low, size_high) {
    WebGPU.get(encoder).clearBuffer(WebGPU.get(buffer), WebGPU.i64(offset_low, offset_high),
                                    WebGPU.size(size_low, size_high));
  },

  wgpuCommandEncoderCopyBufferToBuffer: function(encoder, source, sourceOffset_low, sourceOffset_high, destination,
                                                 destinationOffset_low, destinationOffset_high, size_low, size_high) {
    var e = WebGPU.get(encoder), src = WebGPU.get(source), dst = WebGPU.get(destination);
    var sourceOffset = WebGPU.i64(sourceOffset_low, sourceOffset_high);
    var destinationOffset = WebGPU.i64(destinationOffset_low, destinationOffset_high);
    var size = WebGPU.size(size_low, size_high);
    // WGPU_WHOLE_SIZE copies to the end: leave the size out rather than pass undefined.
    if (size === undefined) e.copyBufferToBuffer(src, sourceOffset, dst, destinationOffset);
    else e.copyBufferToBuffer(src, sourceOffset, dst, destinationOffset, size);
  },

  wgpuCommandEncoderCopyTextureToBuffer: function(encoder, source, destination, copySize) {
    WebGPU.get(encoder).copyTextureToBuffer(WebGPU.texelCopyTexture(source), WebGPU.texelCopyBuffer(destination),
                                            WebGPU.extent3D(copySize));
  },

  wgpuCommandEncoderCopyTextureToTexture: function(encoder, source, destination, copySize) {
    WebGPU.get(encoder).copyTextureToTexture(WebGPU.texelCopyTexture(source), WebGPU.texelCopyTexture(destination),
                                             WebGPU.extent3D(copySize));
  },

  wgpuCommandEncoderResolveQuerySet: function(encoder, querySet, firstQuery, queryCount, destination,
                                              destinationOffset_low, destinationOffset_high) {
    WebGPU.get(encoder).resolveQuerySet(WebGPU.get(querySet), firstQuery, queryCount, WebGPU.get(destination),
                                        WebGPU.i64(destinationOffset_low, destinationOffset_high));
  },

  // Browsers only take timestamps at pass boundaries (timestampWrites).
  wgpuCommandEncoderWriteTimestamp: function(encoder, querySet, queryIndex) {
    WebGPU.warnOnce('wgpuCommandEncoderWriteTimestamp', 'browsers have no timestamps inside encoders; ignored');
  },
  wgpuRenderPassEncoderWriteTimestamp: function(pass, querySet, queryIndex) {
    WebGPU.warnOnce('wgpuRenderPassEncoderWriteTimestamp', 'browsers have no timestamps inside passes; ignored');
  },

  wgpuCommandEncoderFinish: function(encoder, descriptor) {
    var label = descriptor ? WebGPU.label(descriptor + WebGPU.O.CommandBufferDescriptor.label) : undefined;
    return WebGPU.add(WebGPU.get(encoder).finish({label: label}));
  },

  wgpuComputePassEncoderSetPipeline: function(pass, pipeline) {
    WebGPU.get(pass).setPipeline(WebGPU.get(pipeline));
  },
  wgpuComputePassEncoderSetBindGroup: function(pass, index, group, dynamicOffsetCount, dynamicOffsets) {
    var p = WebGPU.get(pass), g = WebGPU.get(group) || null;
    if (dynamicOffsetCount) p.setBindGroup(index, g, HEAPU32, dynamicOffsets >> 2, dynamicOffsetCount);
    else p.setBindGroup(index, g);
  },
  wgpuComputePassEncoderDispatchWorkgroups: function(pass, x, y, z) {
    WebGPU.get(pass).dispatchWorkgroups(x, y, z);
  },
  wgpuComputePassEncoderDispatchWorkgroupsIndirect: function(pass, buffer, offset_low, offset_high) {
    WebGPU.get(pass).dispatchWorkgroupsIndirect(WebGPU.get(buffer), WebGPU.i64(offset_low, offset_high));
  },
  wgpuComputePassEncoderEnd: function(pass) {
    WebGPU.get(pass).end();
  },

  wgpuRenderPassEncoderSetPipeline: function(pass, pipeline) {
    WebGPU.get(pass).setPipeline(WebGPU.get(pipeline));
  },
  wgpuRenderPassEncoderSetBindGroup: function(pass, index, group, dynamicOffsetCount, dynamicOffsets) {
    var p = WebGPU.get(pass), g = WebGPU.get(group) || null;
    if (dynamicOffsetCount) p.setBindGroup(index, g, HEAPU32, dynamicOffsets >> 2, dynamicOffsetCount);
    else p.setBindGroup(index, g);
  },
  wgpuRenderPassEncoderSetVertexBuffer: function(pass, slot, buffer, offset_low, offset_high, size_low, size_high) {
    WebGPU.get(pass).setVertexBuffer(slot, WebGPU.get(buffer) || null, WebGPU.i64(offset_low, offset_high),
                                     WebGPU.size(size_low, size_high));
  },
  wgpuRenderPassEncoderDraw: function(pass, vertexCount, instanceCount, firstVertex, firstInstance) {
    WebGPU.get(pass).draw(vertexCount, instanceCount, firstVertex, firstInstance);
  },
  wgpuRenderPassEncoderDrawIndirect: function(pass, buffer, offset_low, offset_high) {
    WebGPU.get(pass).drawIndirect(WebGPU.get(buffer), WebGPU.i64(offset_low, offset_high));
  },
  wgpuRenderPassEncoderEnd: function(pass) {
    WebGPU.get(pass).end();
  },

  // ---- Queue -------------------------------------------------------------------

  wgpuQueueSubmit: function(queue, count, commands) {
    WebGPU.get(queue).submit(WebGPU.objects(count, commands));
  },

  // The index only orders submissions: wgpuDevicePoll never waits on it.
  wgpuQueueSubmitForIndex: function(queue, count, commands) {
    WebGPU.get(queue).submit(WebGPU.objects(count, commands));
    return WebGPU.return64(WebGPU.nextSubmission++);
  },

  wgpuQueueWriteBuffer: function(queue, buffer, bufferOffset_low, bufferOffset_high, data, size) {
    // The heap view with an offset and size avoids copying the data first.
    WebGPU.get(queue).writeBuffer(WebGPU.get(buffer), WebGPU.i64(bufferOffset_low, bufferOffset_high), HEAPU8, data, size);
  },

  wgpuQueueWriteTexture: function(queue, destination, data, dataSize, dataLayout, writeSize) {
    WebGPU.get(queue).writeTexture(WebGPU.texelCopyTexture(destination), HEAPU8.subarray(data, data + dataSize),
                                   WebGPU.texelCopyBufferLayout(dataLayout), WebGPU.extent3D(writeSize));
  },

  // Browsers quantise timestamps to nanoseconds already.
  wgpuQueueGetTimestampPeriod: function(queue) {
    return 1;
  },

  // ---- Surface --------------------------------------------------------------------

  // The native-window chain is meaningless here: the surface is Module.canvas.
  wgpuInstanceCreateSurface: function(instance, descriptor) {
    var canvas = Module['canvas'];
    var context = canvas ? canvas.getContext('webgpu') : null;
    if (!context) {
      console.error('wgpuInstanceCreateSurface: Module.canvas has no webgpu context');
      return 0;
    }
    return WebGPU.add({canvas: canvas, context: context});
  },

  wgpuSurfaceGetCapabilities: function(surface, adapter, capabilities) {
    var O = WebGPU.O.SurfaceCapabilities, F = WebGPU.Format;
    // The preferred format first, then the other one a canvas always takes.
    var preferred = navigator.gpu.getPreferredCanvasFormat() === 'rgba8unorm' ? F.RGBA8Unorm : F.BGRA8Unorm;
    var formats = [preferred, preferred === F.BGRA8Unorm ? F.RGBA8Unorm : F.BGRA8Unorm];
    var list = function(countField, arrayField, values) {
      var ptr = _malloc(values.length * 4);
      values.forEach(function(v, i) { HEAPU32[(ptr >> 2) + i] = v; });
      HEAPU32[(capabilities + countField) >> 2] = values.length;
      HEAPU32[(capabilities + arrayField) >> 2] = ptr;
    };
    WebGPU.writeU64(capabilities + O.usages, WebGPU.SurfaceUsages);
    list(O.formatCount, O.formats, formats);
    list(O.presentModeCount, O.presentModes, [1 /* Fifo */]);
    list(O.alphaModeCount, O.alphaModes, [1 /* Opaque */]);
    return WebGPU.Status.Success;
  },

  wgpuSurfaceCapabilitiesFreeMembers: function(capabilities) {
    var O = WebGPU.O.SurfaceCapabilities;
    [O.formats, O.presentModes, O.alphaModes].forEach(function(field) { _free(HEAPU32[(capabilities + field) >> 2]); });
  },

  wgpuSurfaceConfigure: function(surface, config) {
    var s = WebGPU.get(surface), O = WebGPU.O.SurfaceConfiguration;
    var viewFormats = [], base = WebGPU.u32(config + O.viewFormats);
    for (var i = 0; i < WebGPU.u32(config + O.viewFormatCount); i++)
      viewFormats.push(WebGPU.TextureFormat[HEAPU32[(base >> 2) + i]]);
    s.canvas.width = WebGPU.u32(config + O.width);
    s.canvas.height = WebGPU.u32(config + O.height);
    s.context.configure({
      device: WebGPU.get(WebGPU.u32(config + O.device)),
      format: WebGPU.TextureFormat[WebGPU.u32(config + O.format)],
      usage: WebGPU.flags(config + O.usage),
      viewFormats: viewFormats,
      alphaMode: 'opaque',
    });
  },

  wgpuSurfaceGetCurrentTexture: function(surface, surfaceTexture) {
    var O = WebGPU.O.SurfaceTexture;
    HEAPU32[(surfaceTexture + O.texture) >> 2] = WebGPU.add(WebGPU.get(surface).context.getCurrentTexture());
    HEAPU32[(surfaceTexture + O.status) >> 2] = 1; // SuccessOptimal
  },

  // The browser presents the canvas when the current task ends.
  wgpuSurfacePresent: function(surface) {
    return WebGPU.Status.Success;
  },

  wgpuSurfaceUnconfigure: function(surface) {
    WebGPU.get(surface).context.unconfigure();
  },

  wgpuTextureViewAddRef: function(view) {
    WebGPU.addRef(view);
  },
};

// Every Release only drops the handle: WebGPU objects are garbage collected
// (buffers also free their mapped copies in WebGPU.release).
['Adapter', 'BindGroup', 'BindGroupLayout', 'Buffer', 'CommandBuffer', 'CommandEncoder', 'ComputePassEncoder',
 'ComputePipeline', 'Device', 'Instance', 'QuerySet', 'Queue', 'RenderPassEncoder', 'RenderPipeline', 'Sampler',
 'ShaderModule', 'Surface', 'Texture', 'TextureView'].forEach(function(kind) {
  LibraryWebGPU['wgpu' + kind + 'Release'] = function(handle) { WebGPU.release(handle); };
});

autoAddDeps(LibraryWebGPU, '$WebGPU');
mergeInto(LibraryManager.library, LibraryWebGPU);
