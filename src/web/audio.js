// The page's side of the browser's audio devices (audio_device_web.cpp): one
// audio context for the page, script processors that pull and push blocks
// through the program's exported functions. Each function runs on the page's
// thread whichever thread calls it, since Web Audio lives there.
mergeInto(LibraryManager.library, {
  $OrrelinAudio: {
    context: null,
    nodes: {},
    // The context, made on first use; it starts suspended and the page
    // resumes it on the visitor's first gesture.
    get: function() {
      if (!OrrelinAudio.context) {
        var Context = window.AudioContext || window.webkitAudioContext;
        if (!Context) return null;
        OrrelinAudio.context = new Context({latencyHint: 'interactive'});
        Module.orrelinAudioContext = OrrelinAudio.context;
      }
      return OrrelinAudio.context;
    },
  },

  // The page copies decoded channels into the program's memory through this:
  // the heap's views here stay current as the memory grows.
  $OrrelinAudio__postset: 'Module["orrelinCopyFloats"] = function(pointer, values) { HEAPF32.set(values, pointer >> 2); };',

  orrelin_audio_open__deps: ['$OrrelinAudio'],
  orrelin_audio_open__proxy: 'sync',
  orrelin_audio_open__sig: 'iii',
  orrelin_audio_open: function(device, capture) {
    var context = OrrelinAudio.get();
    if (!context) return 0;
    var frames = 1024;
    if (!capture) {
      var node = context.createScriptProcessor(frames, 0, 2);
      node.onaudioprocess = function(event) {
        var out = event.outputBuffer;
        Module['_audio_device_web_serve'](device, out.length);
        var block = Module['_audio_device_web_block'](device) >> 2;
        var left = out.getChannelData(0), right = out.getChannelData(1);
        for (var i = 0; i < out.length; i++) {
          left[i] = HEAPF32[block + 2 * i];
          right[i] = HEAPF32[block + 2 * i + 1];
        }
      };
      node.connect(context.destination);
      OrrelinAudio.nodes[device] = {node: node};
      return context.sampleRate;
    }
    var entry = {node: null, stream: null, closed: false};
    OrrelinAudio.nodes[device] = entry;
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      Module['_audio_device_web_opened'](device, 0);
      return context.sampleRate;
    }
    var constraints = {audio: {echoCancellation: false, noiseSuppression: false, autoGainControl: false}};
    navigator.mediaDevices.getUserMedia(constraints).then(function(stream) {
      if (entry.closed) {
        stream.getTracks().forEach(function(track) { track.stop(); });
        return;
      }
      entry.stream = stream;
      entry.source = context.createMediaStreamSource(stream);
      entry.node = context.createScriptProcessor(frames, 1, 1);
      // A processor runs only when it leads somewhere: into the output
      // through a silent gain.
      entry.mute = context.createGain();
      entry.mute.gain.value = 0;
      entry.node.onaudioprocess = function(event) {
        var input = event.inputBuffer.getChannelData(0);
        HEAPF32.set(input, Module['_audio_device_web_block'](device) >> 2);
        Module['_audio_device_web_serve'](device, input.length);
      };
      entry.source.connect(entry.node);
      entry.node.connect(entry.mute);
      entry.mute.connect(context.destination);
      Module['_audio_device_web_opened'](device, 1);
    }).catch(function(error) {
      console.warn('No input to listen to: ' + error);
      Module['_audio_device_web_opened'](device, 0);
    });
    return context.sampleRate;
  },

  orrelin_audio_close__deps: ['$OrrelinAudio'],
  orrelin_audio_close__proxy: 'sync',
  orrelin_audio_close__sig: 'vi',
  orrelin_audio_close: function(device) {
    var entry = OrrelinAudio.nodes[device];
    if (!entry) return;
    entry.closed = true;
    if (entry.node) {
      entry.node.onaudioprocess = null;
      entry.node.disconnect();
    }
    if (entry.source) entry.source.disconnect();
    if (entry.mute) entry.mute.disconnect();
    if (entry.stream) entry.stream.getTracks().forEach(function(track) { track.stop(); });
    delete OrrelinAudio.nodes[device];
  },

  orrelin_audio_running__deps: ['$OrrelinAudio'],
  orrelin_audio_running__proxy: 'sync',
  orrelin_audio_running__sig: 'i',
  orrelin_audio_running: function() {
    return OrrelinAudio.context && OrrelinAudio.context.state == 'running' ? 1 : 0;
  },
});
