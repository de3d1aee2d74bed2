// The page around the piece: it asks for the WebGPU device before the
// program starts, keeps the visitor's settings in local storage, decodes the
// files the visitor picks or drops with the browser's own decoder, shows
// fatal errors over the canvas and answers the tests' questions
// (window.orrelinState, window.orrelinCapture, window.orrelinAnalyse).
'use strict';

(function() {
  var canvas = document.getElementById('canvas');
  var picker = document.getElementById('picker');
  // Where the program keeps the visitor's settings in its file system, and
  // the key they are kept under in the page's storage.
  var VISITOR_FILE = '/home/web_user/.config/Orrelin/visitor';
  var VISITOR_KEY = 'orrelin.visitor';
  var started = false;
  var failed = false;

  function fail(text) {
    if (failed) return;
    failed = true;
    document.getElementById('message-text').textContent = text;
    document.getElementById('message').style.display = 'block';
    canvas.style.visibility = 'hidden';
    console.error(text);
  }

  function saveVisitor() {
    if (!started) return;
    try {
      var text = Module.FS.readFile(VISITOR_FILE, {encoding: 'utf8'});
      if (localStorage.getItem(VISITOR_KEY) !== text) localStorage.setItem(VISITOR_KEY, text);
    } catch (e) {
      // No file yet: nothing was changed.
    }
  }

  function restoreVisitor() {
    var text = null;
    try {
      text = localStorage.getItem(VISITOR_KEY);
    } catch (e) {
      return;  // storage refused (a private window): the defaults serve
    }
    if (text === null) return;
    Module.FS.mkdirTree(VISITOR_FILE.substring(0, VISITOR_FILE.lastIndexOf('/')));
    Module.FS.writeFile(VISITOR_FILE, text);
  }

  // The device is asked for with the adapter's own limits, as the desktop
  // asks wgpu-native; the program finds it ready when it starts.
  function requestDevice() {
    if (!navigator.gpu) return Promise.reject(new Error('no navigator.gpu'));
    return navigator.gpu.requestAdapter({powerPreference: 'high-performance'}).then(function(adapter) {
      if (!adapter) throw new Error('no adapter');
      var limits = {};
      for (var key in adapter.limits) {
        if (typeof adapter.limits[key] === 'number') limits[key] = adapter.limits[key];
      }
      return adapter.requestDevice({requiredLimits: limits, label: 'orrelin'}).then(function(device) {
        Module.preinitializedAdapter = adapter;
        Module.preinitializedDevice = device;
        device.lost.then(function(info) {
          if (info.reason !== 'destroyed') fail('GPU device lost: ' + info.message);
        });
      });
    });
  }

  function titleOf(name) {
    var dot = name.lastIndexOf('.');
    return dot > 0 ? name.substring(0, dot) : name;
  }

  function withString(text, body) {
    var size = Module.lengthBytesUTF8(text) + 1;
    var pointer = Module._malloc(size);
    Module.stringToUTF8(text, pointer, size);
    try {
      return body(pointer);
    } finally {
      Module._free(pointer);
    }
  }

  // A file the visitor picked or dropped: decoded by the browser at the
  // player's rate and handed over whole.
  function play(file) {
    if (!started || !file) return;
    var context = Module.orrelinAudioContext;
    if (!context) return;
    context.resume();
    var title = titleOf(file.name);
    file.arrayBuffer().then(function(bytes) {
      return context.decodeAudioData(bytes);
    }).then(function(audio) {
      var frames = audio.length;
      var left = audio.getChannelData(0);
      var right = audio.numberOfChannels > 1 ? audio.getChannelData(1) : left;
      var bytes = frames * 4;
      var l = Module._malloc(bytes), r = Module._malloc(bytes);
      if (!l || !r) {
        Module._free(l);
        Module._free(r);
        withString(file.name, Module._web_track_failed);
        return;
      }
      Module.orrelinCopyFloats(l, left);
      Module.orrelinCopyFloats(r, right);
      withString(title, function(name) { Module._web_give_track(l, r, frames, name); });
      Module._free(l);
      Module._free(r);
    }).catch(function() {
      withString(file.name, Module._web_track_failed);
    });
  }

  picker.addEventListener('change', function() {
    if (picker.files && picker.files.length) play(picker.files[0]);
    picker.value = '';
  });
  window.addEventListener('dragover', function(event) { event.preventDefault(); });
  window.addEventListener('drop', function(event) {
    event.preventDefault();
    var files = event.dataTransfer && event.dataTransfer.files;
    if (files && files.length) play(files[0]);
  });
  // The browser lets sound start only from a gesture: the first one wakes
  // the audio context, whatever the piece makes of it.
  ['pointerdown', 'keydown', 'touchstart'].forEach(function(type) {
    window.addEventListener(type, function() {
      if (Module.orrelinAudioContext && Module.orrelinAudioContext.state !== 'running')
        Module.orrelinAudioContext.resume();
      canvas.focus();
    }, true);
  });
  // The piece acts on a button's press, but browsers open a file picker only
  // from the click that follows it: the press asks, the click opens.
  var choosing = false;
  canvas.addEventListener('click', function() {
    if (!choosing) return;
    choosing = false;
    picker.click();
  });
  window.addEventListener('pagehide', saveVisitor);
  setInterval(saveVisitor, 1000);

  window.orrelinState = function() {
    return started ? Module.UTF8ToString(Module._web_state()) : 'ready=0\n';
  };
  window.orrelinLoudestHz = function() { return started ? Module._web_loudest_hz() : 0; };
  // A deterministic still with `orrelin render stills`' words, as a PNG data
  // address read in the same task as the drawing.
  window.orrelinCapture = function(words) {
    if (!started) return null;
    var ok = withString(words, Module._web_capture);
    return ok ? canvas.toDataURL('image/png') : null;
  };
  // `orrelin analyse` of a file given as bytes: the CSV of its features.
  window.orrelinAnalyse = function(bytes, name) {
    if (!started) return null;
    var input = '/tmp/' + (name || 'input.wav'), output = '/tmp/features.csv';
    Module.FS.writeFile(input, new Uint8Array(bytes));
    var status = withString(input, function(a) {
      return withString(output, function(b) { return Module._web_analyse(a, b); });
    });
    return status === 0 ? Module.FS.readFile(output, {encoding: 'utf8'}) : null;
  };

  window.Module = {
    canvas: canvas,
    preRun: [function() {
      Module.addRunDependency('gpu');
      restoreVisitor();
      requestDevice().then(function() {
        Module.removeRunDependency('gpu');
      }, function() {
        fail('This piece needs a GPU with WebGPU support.\n' +
             'Try a current Chrome, Edge or Safari, or turn WebGPU on in your browser\'s settings.');
      });
    }],
    orrelinStarted: function() { started = true; },
    orrelinChoose: function() { choosing = true; },
    orrelinFatal: fail,
    print: function(text) { console.log(text); },
    printErr: function(text) { console.warn(text); },
    onAbort: function(what) { fail('The piece stopped: ' + what); },
  };
})();
