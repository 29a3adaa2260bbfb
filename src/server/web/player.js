// The Deskcast player: shows the desktop at the screen's true aspect ratio and plays its sound.
// It tries WebRTC first (player-webrtc.js: a video element, the sound through the page's
// AudioContext). Where that gives no picture within a few seconds (no WebRTC endpoint, a browser
// without WebRTC, ICE failing), it plays the HTTP stream: a worker reads /live and the pictures
// are drawn on a canvas; an AudioWorklet plays the sound, or, on pages that have none (any
// address but localhost over plain HTTP), scheduled audio buffers.
//
// window.deskcastPlayer.stats tells what the page did (for tests and the curious):
//   path              null while choosing, then 'webrtc' or 'http'
//   pathNote          why the page plays the HTTP stream (what WebRTC lacked)
//   webrtc            on the WebRTC path: {codec, kbps, frames, framesPerSecond, ...} each second
//   connection        'connecting' | 'open' | 'waiting' | 'refused'
//   connections       connections opened to the stream (or WebRTC sessions played) so far
//   pictures          pictures drawn (WebRTC: decoded); picturesPerSecond over the last second
//   droppedPictures   pictures skipped: a newer one was ready first, or it did not decode
//   pictureWidth, pictureHeight   size of the last picture
//   screenWidth, screenHeight     the desktop's size (from /state), which sets the aspect ratio
//   firstPictureMs, firstSoundMs  time from navigation to the first picture drawn and to the
//                                 stream's first sound reaching the output (null until then)
//   sound             'none' (no sound parts yet) | 'blocked' (needs a click) | 'starting' | 'on'
//   soundPath         how sound plays: 'worklet' (an AudioWorklet, secure pages) or 'buffers'
//                     (scheduled audio buffers, where the page has no AudioWorklet), or 'webrtc';
//                     null before
//   soundPathNote     why a secure page plays by buffers (the worklet failed), when it does
//   soundBlocks       sound parts received
//   audio             the sound player's report, alike for both paths: played (8 kHz samples
//                     played), bufferMs, marginMs (sound in hand when a block arrives), ratio
//                     (speed correction), underruns, droppedMs, sampleRate, frequency (Hz of
//                     the recent output, by zero crossings; 0 when silent), recent (last output
//                     samples); on the WebRTC path played, bufferMs (the jitter buffer),
//                     sounding, sampleRate, frequency and recent only
'use strict';

(() => {
  const token = new URLSearchParams(location.search).get('token');
  const query = token ? '?token=' + encodeURIComponent(token) : '';
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const context2d = canvas.getContext('2d', {alpha: false});

  const stats = {
    path: null, pathNote: null, webrtc: null,
    connection: 'connecting', connections: 0, pictures: 0, picturesPerSecond: 0,
    droppedPictures: 0, pictureWidth: 0, pictureHeight: 0, screenWidth: 0, screenHeight: 0,
    firstPictureMs: null, firstSoundMs: null, sound: 'none', soundPath: null, soundBlocks: 0,
    audio: null,
  };
  window.deskcastPlayer = {stats};

  // Scripts built into the page come as text (one request instead of three); a page served from
  // plain files loads them by name.
  function scriptUrl(name) {
    const inline = document.querySelector(`script[type="text/plain"][data-name="${name}"]`);
    if (!inline) return name;
    return URL.createObjectURL(new Blob([inline.textContent], {type: 'text/javascript'}));
  }

  // The picture is the screen squeezed to multiples of 64 pixels: it is shown stretched back to
  // the screen's proportions, as large as the window allows.
  const video = $('webrtc');
  function fit() {
    const shown = stats.path === 'webrtc' ? video : canvas;
    const width = stats.screenWidth || shown.videoWidth || shown.width || 64;
    const height = stats.screenHeight || shown.videoHeight || shown.height || 64;
    const scale = Math.min(innerWidth / width, innerHeight / height);
    shown.style.width = Math.floor(width * scale) + 'px';
    shown.style.height = Math.floor(height * scale) + 'px';
  }

  async function readState() {
    try {
      const response = await fetch('/state' + query, {cache: 'no-store'});
      const state = await response.json();
      if (state.screen && state.screen.width > 0 && state.screen.height > 0) {
        stats.screenWidth = state.screen.width;
        stats.screenHeight = state.screen.height;
        fit();
      }
    } catch (error) {
      // Without the state the picture keeps its own proportions.
    }
  }

  // Newest picture wins: one is drawn per frame of the display, and none while the page is
  // hidden (the browser then pauses frames); a picture replaced before its frame is skipped.
  let pending = null;

  function show(bitmap) {
    if (pending) {
      pending.close();
      stats.droppedPictures++;
    } else {
      requestAnimationFrame(() => {
        draw(pending);
        pending = null;
      });
    }
    pending = bitmap;
  }

  function draw(bitmap) {
    if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      fit();
    }
    context2d.drawImage(bitmap, 0, 0);
    bitmap.close();
    stats.pictures++;
    stats.pictureWidth = canvas.width;
    stats.pictureHeight = canvas.height;
    if (stats.firstPictureMs === null) {
      stats.firstPictureMs = Math.round(performance.now());
      linkIcon();
    }
  }

  function linkIcon() {
    const icon = document.querySelector('link[rel="icon"]');
    icon.href = 'favicon.ico' + query;
  }

  // Sound. The context is made at once: where the browser lets a page play without a click it
  // simply runs; elsewhere it stays suspended until the "Click for sound" button. Secure pages
  // play in an AudioWorklet, off the page's thread; browsers give other pages no AudioWorklet,
  // and there the page schedules each block itself as an audio buffer.
  const sound = {context: null, node: null, buffers: null, ready: null, webrtc: null};

  function soundContext() {
    if (!sound.context) {
      sound.context = new AudioContext({latencyHint: 'interactive'});
      sound.context.onstatechange = showSound;
    }
    return sound.context;
  }

  function startSound() {
    if (sound.ready) return sound.ready;
    sound.ready = (async () => {
      const context = soundContext();
      if (context.audioWorklet) {
        try {
          await startWorklet(context);
        } catch (error) {
          stats.soundPathNote = 'worklet failed: ' + error.message;
        }
      }
      if (!sound.node) await startBuffers(context);
      showSound();
    })().catch((error) => {
      stats.sound = 'failed: ' + error.message;
      $('sound-state').textContent = 'unavailable';
    });
    return sound.ready;
  }

  async function startWorklet(context) {
    await context.audioWorklet.addModule(scriptUrl('player-audio.js'));
    const node = new AudioWorkletNode(context, 'deskcast-mulaw',
                                      {numberOfInputs: 0, outputChannelCount: [1]});
    node.port.onmessage = (event) => onAudioReport(event.data);
    node.connect(context.destination);
    sound.node = node;
    stats.soundPath = 'worklet';
  }

  async function startBuffers(context) {
    if (!window.DeskcastBufferedSound) {
      await new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = scriptUrl('player-audio.js');
        script.onload = resolve;
        script.onerror = () => reject(new Error('cannot load player-audio.js'));
        document.head.appendChild(script);
      });
    }
    sound.buffers = new window.DeskcastBufferedSound(context, onAudioReport);
    stats.soundPath = 'buffers';
  }

  function onSoundBlock(bytes) {
    stats.soundBlocks++;
    // Blocks are played only while the context runs, so nothing stale piles up meanwhile.
    if (sound.context && sound.context.state === 'running') {
      if (sound.node) sound.node.port.postMessage(bytes, [bytes.buffer]);
      else if (sound.buffers) sound.buffers.receive(bytes);
    }
    showSound();
  }

  function onAudioReport(report) {
    report.sampleRate = sound.context.sampleRate;
    report.frequency = frequencyOf(report.recent, report.sampleRate);
    stats.audio = report;
    if (report.sounding && stats.firstSoundMs === null) {
      stats.firstSoundMs = Math.round(performance.now());
    }
  }

  // Frequency by rising zero crossings (with a little hysteresis against noise).
  function frequencyOf(samples, rate) {
    let armed = false, first = -1, last = -1, count = 0;
    for (let i = 1; i < samples.length; i++) {
      if (samples[i] < -0.01) armed = true;
      if (armed && samples[i - 1] < 0 && samples[i] >= 0) {
        const at = i - 1 + samples[i - 1] / (samples[i - 1] - samples[i]);
        if (first < 0) first = at; else count++;
        last = at;
        armed = false;
      }
    }
    return count > 0 ? (count * rate) / (last - first) : 0;
  }

  // WebRTC's sound: the remote track through the same context, so the same click starts it.
  // An analyser keeps the recent output for the report. (Chromium plays a remote track into
  // Web Audio only while the stream is also on a media element: the muted video holds it.)
  function startWebRtcSound(track) {
    if (sound.webrtc) return;
    const context = soundContext();
    const source = context.createMediaStreamSource(new MediaStream([track]));
    const analyser = context.createAnalyser();
    analyser.fftSize = 8192;
    source.connect(context.destination);
    source.connect(analyser);
    sound.webrtc = {source, analyser, played: 0, arrived: false, seconds: null};
    stats.soundPath = 'webrtc';
  }

  function stopWebRtcSound() {
    if (!sound.webrtc) return;
    sound.webrtc.source.disconnect();
    sound.webrtc = null;
    stats.soundPath = null;
  }

  // Once a second on the WebRTC path: the report from the stats and the analyser.
  function reportWebRtcSound(sample) {
    const state = sound.webrtc;
    if (!state) return;
    state.arrived = sample.soundPackets > 0;
    if (state.seconds !== null && sound.context.state === 'running') {
      state.played += Math.max(0, Math.round((sample.soundSeconds - state.seconds) * 8000));
    }
    state.seconds = sample.soundSeconds;
    const recent = new Float32Array(state.analyser.fftSize);
    state.analyser.getFloatTimeDomainData(recent);
    const report = {played: state.played, bufferMs: sample.jitterBufferMs, recent,
                    sounding: state.played > 0};
    report.sampleRate = sound.context.sampleRate;
    report.frequency = frequencyOf(recent, report.sampleRate);
    stats.audio = report;
    if (report.sounding && stats.firstSoundMs === null) {
      stats.firstSoundMs = Math.round(performance.now());
    }
    showSound();
  }

  function showSound() {
    const running = sound.context && sound.context.state === 'running';
    const arrived = sound.webrtc ? sound.webrtc.arrived : stats.soundBlocks > 0;
    if (!arrived) stats.sound = 'none';
    else if (!stats.soundPath) stats.sound = 'starting';
    else stats.sound = running ? 'on' : 'blocked';
    $('sound').hidden = stats.sound !== 'blocked';
  }

  $('sound').addEventListener('click', async () => {
    if (stats.path === 'http') await startSound();
    await soundContext().resume();
    showSound();
  });

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else $('stage').requestFullscreen().catch(() => {});
  }
  $('fullscreen').addEventListener('click', toggleFullscreen);
  canvas.addEventListener('dblclick', toggleFullscreen);
  video.addEventListener('dblclick', toggleFullscreen);
  addEventListener('resize', fit);

  // The overlay, once a second.
  let picturesBefore = 0;
  setInterval(async () => {
    if (whep && whep.playingSince) await sampleWebRtc();
    stats.picturesPerSecond = stats.pictures - picturesBefore;
    picturesBefore = stats.pictures;
    $('fps').textContent = stats.picturesPerSecond;
    const buffered = stats.audio ? ', buffer ' + Math.round(stats.audio.bufferMs) + ' ms' : '';
    $('sound-state').textContent = stats.sound === 'on' ? `on (${stats.soundPath})${buffered}`
      : stats.sound === 'none' ? 'none' : 'off';
  }, 1000);

  function onConnection(message) {
    stats.connection = message.state;
    if (message.state === 'open') stats.connections++;
    const text = {
      connecting: 'connecting',
      open: 'live',
      waiting: `reconnecting in ${(message.retryMs / 1000).toFixed(1)} s (${message.detail})`,
      refused: 'access refused: open the address with its ?token=',
    };
    $('connection').textContent = text[message.state] || message.state;
  }

  // The path, as the overlay names it: the HTTP stream, or WebRTC with its codec and bitrate.
  function showPath(text) {
    $('path').textContent = text;
    $('path-separator').hidden = $('path').hidden = false;
  }

  // The HTTP stream: a worker reads /live and keeps reconnecting by itself.
  function playHttp(note) {
    stats.path = 'http';
    stats.pathNote = note;
    canvas.hidden = false;
    video.hidden = true;
    showPath('HTTP stream');
    const worker = new Worker(scriptUrl('player-worker.js'));
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'picture') {
        stats.droppedPictures += message.dropped;
        show(message.bitmap);
      } else if (message.type === 'sound') {
        onSoundBlock(message.bytes);
      } else if (message.type === 'connection') {
        onConnection(message);
        if (message.state === 'open') readState();
      }
    };
    worker.postMessage({url: new URL('/live' + query, location.href).href});
    fit();
    startSound();
  }

  // WebRTC first; the HTTP stream where it gives no picture. A server that does not answer at
  // all is asked again, backing off, as the HTTP stream's worker does.
  let whep = null;
  let retryMs = 500;
  let sessionFrames = 0;  // pictures the current WebRTC session has decoded

  async function choosePath() {
    onConnection({state: 'connecting'});
    try {
      if (!window.DeskcastWhep) throw new Error('no WebRTC script');
      whep = new window.DeskcastWhep(query, video);
      await whep.connect();
    } catch (error) {
      if (whep) whep.close();
      whep = null;
      if (error.retry) {
        onConnection({state: 'waiting', retryMs, detail: error.message});
        setTimeout(choosePath, retryMs);
        retryMs = Math.min(retryMs * 2, 10000);
      } else {
        playHttp(error.message);
      }
      return;
    }
    retryMs = 500;
    playWebRtc();
  }

  function playWebRtc() {
    stats.path = 'webrtc';
    stats.pathNote = null;
    sessionFrames = 0;
    canvas.hidden = true;
    video.hidden = false;
    showPath('WebRTC');  // its codec and bitrate with the first sample, a second later
    const track = whep.stream.getAudioTracks()[0];
    if (track) startWebRtcSound(track);
    whep.onlost = () => {
      whep = null;
      stopWebRtcSound();
      showSound();
      showPath('WebRTC');
      onConnection({state: 'waiting', retryMs, detail: 'WebRTC connection lost'});
      setTimeout(choosePath, retryMs);
      retryMs = Math.min(retryMs * 2, 10000);
    };
    onConnection({state: 'open'});
    readState();
    fit();
    if (stats.firstPictureMs === null) {
      stats.firstPictureMs = Math.round(performance.now());
      linkIcon();
    }
  }

  async function sampleWebRtc() {
    const sample = await whep.sample().catch(() => null);
    if (!sample) return;
    stats.webrtc = sample;
    stats.pictures += Math.max(0, sample.frames - sessionFrames);
    sessionFrames = sample.frames;
    stats.pictureWidth = video.videoWidth;
    stats.pictureHeight = video.videoHeight;
    showPath(`WebRTC ${sample.codec || '?'} · ${sample.kbps} kbit/s`);
    reportWebRtcSound(sample);
  }

  // The session ends with the page (a kept-alive DELETE goes out while it unloads); a page the
  // browser brings back from its cache starts anew.
  let endedOnHide = false;
  addEventListener('pagehide', () => {
    if (!whep) return;
    whep.close();
    endedOnHide = true;
  });
  addEventListener('pageshow', (event) => {
    if (event.persisted && endedOnHide) location.reload();
  });
  video.addEventListener('resize', fit);

  fit();
  soundContext();
  choosePath();
})();
