// The player's WebRTC path (WHEP): the page asks OPTIONS /whep for the ICE servers (Link
// headers, rel="ice-server"), POSTs a receive-only offer (video and sound) once its candidates
// are gathered, and sets the 201 answer, which carries the server's candidates (no trickle).
// DELETE on the answer's Location ends the session. Runs on the page's main thread.
//
// new DeskcastWhep(query, video): `query` is '' or '?token=...', as the page's other requests
// carry it; `video` is the element that receives the media stream (muted: the page plays the
// sound through its AudioContext).
//   connect()   resolves once the first picture is decoded; rejects with an Error whose
//               message says why not, and whose `retry` is true when the server did not
//               answer at all (it may be restarting) rather than answer without WebRTC
//   sample()    {codec, kbps, frames, framesPerSecond, soundPackets, soundSeconds,
//               jitterBufferMs}: the stats since the last sample
//   onlost      called once when a session that played has failed
//   close()     ends the session (also while connecting); DELETE with keepalive, so it is sent
//               while the page goes away
'use strict';

(() => {
  const REQUEST_MS = 10000;   // an answer to OPTIONS or POST
  const GATHER_MS = 2000;     // candidate gathering: what is gathered by then is offered
  const CONNECT_MS = 5000;    // from the answer to the first decoded picture
  const DISCONNECTED_MS = 5000;  // a 'disconnected' connection that long has failed

  // One parameter of a link: ; name, ; name=token or ; name="quoted \"string\"".
  const PARAMETER =
    /^\s*;\s*([A-Za-z0-9!#$%&'*+.^_`|~-]+)\s*(?:=\s*(?:"((?:[^"\\]|\\.)*)"|([^;,\s]*)))?/;

  // The ICE servers of Link headers (RFC 8288), as RTCPeerConnection takes them:
  //   <turn:host:3478?transport=udp>; rel="ice-server"; username="u"; credential="p"
  function iceServersOf(header) {
    const servers = [];
    let at = 0;
    for (;;) {
      const open = header.indexOf('<', at);
      const close = open < 0 ? -1 : header.indexOf('>', open);
      if (close < 0) break;
      const params = {};
      at = close + 1;
      for (let m; (m = PARAMETER.exec(header.slice(at))); at += m[0].length) {
        params[m[1].toLowerCase()] =
          m[2] !== undefined ? m[2].replace(/\\(.)/g, '$1') : m[3] || '';
      }
      if (!(params.rel || '').toLowerCase().split(/\s+/).includes('ice-server')) continue;
      const server = {urls: header.slice(open + 1, close)};
      if ('username' in params) server.username = params.username;
      if ('credential' in params) server.credential = params.credential;
      servers.push(server);
    }
    return servers;
  }

  // An answer that is the program's endless stream, not an answer to the request.
  function isStream(response) {
    return (response.headers.get('Content-Type') || '').startsWith('multipart/');
  }

  function failure(message, retry = false) {
    const error = new Error(message);
    error.retry = retry;
    return error;
  }

  class DeskcastWhep {
    constructor(query, video) {
      this.query = query;
      this.token = new URLSearchParams(query).get('token');
      this.video = video;
      this.pc = null;
      this.stream = null;      // made with the connection: browsers without WebRTC may lack it
      this.session = null;     // the session's address, once answered
      this.closed = false;
      this.onlost = null;
      this.abort = new AbortController();
      this.before = null;      // the last sample's counters
      this.playingSince = 0;
    }

    async connect() {
      if (typeof RTCPeerConnection !== 'function') throw failure('this browser has no WebRTC');
      this.stream = new MediaStream();
      const iceServers = await this.askIceServers();
      this.pc = this.makeConnection(iceServers);
      const pc = this.pc;
      pc.addTransceiver('video', {direction: 'recvonly'});
      pc.addTransceiver('audio', {direction: 'recvonly'});
      pc.ontrack = (event) => this.stream.addTrack(event.track);
      await pc.setLocalDescription(await pc.createOffer());
      await this.gathered();
      const answer = await this.post(pc.localDescription.sdp);
      await pc.setRemoteDescription({type: 'answer', sdp: answer});
      this.video.srcObject = this.stream;
      this.video.muted = true;
      this.video.play().catch(() => {});
      await this.firstPicture();
      this.playingSince = performance.now();
      this.watch();
    }

    // A connection the browser opened ahead and left silent is given the stream, as every
    // client that sends no request is, and a question sent on it later gets the stream for its
    // answer: asked once more, it goes on another connection. (A server without the endpoint
    // answers with its stream both times.)
    async request(method, body) {
      const response = await this.requestOnce(method, body);
      return isStream(response) ? this.requestOnce(method, body) : response;
    }

    async requestOnce(method, body) {
      const timer = setTimeout(() => this.abort.abort(), REQUEST_MS);
      try {
        const init = {method, cache: 'no-store', signal: this.abort.signal};
        if (body !== undefined) {
          Object.assign(init, {headers: {'Content-Type': 'application/sdp'}, body});
        }
        const response = await fetch('/whep' + this.query, init);
        // Any other body (an old server's stream, say) is not read.
        if (response.status !== 201 && response.body) response.body.cancel().catch(() => {});
        return response;
      } catch (error) {
        if (this.closed) throw failure('closed');
        if (this.abort.signal.aborted) {
          throw failure(`${method} /whep: no answer within ${REQUEST_MS / 1000} s`);
        }
        // No answer at all: the server is away, or (after OPTIONS was answered) closed the
        // connection on the offer.
        throw failure(`${method} /whep: ${error.message}`, method === 'OPTIONS');
      } finally {
        clearTimeout(timer);
      }
    }

    async askIceServers() {
      const response = await this.request('OPTIONS');
      if (!response.ok) throw failure(`OPTIONS /whep: ${response.status}`);
      // A server without the endpoint answers any other path with its stream.
      if (isStream(response)) {
        throw failure(`OPTIONS /whep: ${response.headers.get('Content-Type').split(';')[0]}`);
      }
      return iceServersOf(response.headers.get('Link') || '');
    }

    // A server the browser refuses (a TURN one without credentials, say) leaves the others.
    makeConnection(iceServers) {
      const usable = iceServers.filter((server) => {
        try {
          new RTCPeerConnection({iceServers: [server]}).close();
          return true;
        } catch (error) {
          return false;
        }
      });
      return new RTCPeerConnection({iceServers: usable, bundlePolicy: 'max-bundle'});
    }

    gathered() {
      const pc = this.pc;
      return new Promise((resolve) => {
        const done = () => pc.iceGatheringState === 'complete' && resolve();
        pc.addEventListener('icegatheringstatechange', done);
        setTimeout(resolve, GATHER_MS);
        done();
      });
    }

    async post(offer) {
      const response = await this.request('POST', offer);
      if (response.status !== 201) throw failure(`POST /whep: ${response.status}`);
      const location = response.headers.get('Location');
      if (!location) throw failure('POST /whep: 201 without a Location');
      const session = new URL(location, new URL('/whep', window.location.href));
      if (this.token && !session.searchParams.has('token')) {
        session.searchParams.set('token', this.token);
      }
      this.session = session.href;
      return response.text();
    }

    firstPicture() {
      const pc = this.pc, video = this.video;
      return new Promise((resolve, reject) => {
        const late = () => finish(failure(`no picture within ${CONNECT_MS / 1000} s of the answer`
                                          + ` (ICE ${pc.iceConnectionState})`));
        const timer = setTimeout(late, CONNECT_MS);
        const check = () => {
          const failed = pc.iceConnectionState === 'failed' || pc.connectionState === 'failed';
          if (this.closed) finish(failure('closed'));
          else if (failed) finish(failure('ICE failed'));
          else if (video.videoWidth > 0) finish();
        };
        const finish = (error) => {
          clearTimeout(timer);
          clearInterval(poll);
          video.removeEventListener('resize', check);
          pc.removeEventListener('iceconnectionstatechange', check);
          if (error) reject(error); else resolve();
        };
        const poll = setInterval(check, 100);
        video.addEventListener('resize', check);
        pc.addEventListener('iceconnectionstatechange', check);
      });
    }

    // A session that played and then fails ('failed', or 'disconnected' for a while) is lost.
    watch() {
      const pc = this.pc;
      let disconnected = null;
      const check = () => {
        const state = pc.iceConnectionState;
        clearTimeout(disconnected);
        if (state === 'failed' || state === 'closed' || pc.connectionState === 'failed') {
          this.lost();
        } else if (state === 'disconnected') {
          disconnected = setTimeout(() => this.lost(), DISCONNECTED_MS);
        }
      };
      pc.addEventListener('iceconnectionstatechange', check);
      pc.addEventListener('connectionstatechange', check);
    }

    lost() {
      if (this.closed) return;
      this.close();
      if (this.onlost) this.onlost();
    }

    close() {
      if (this.closed) return;
      this.closed = true;
      this.abort.abort();
      if (this.pc) this.pc.close();
      if (this.stream) this.stream.getTracks().forEach((track) => track.stop());
      this.video.srcObject = null;
      if (this.session) fetch(this.session, {method: 'DELETE', keepalive: true}).catch(() => {});
    }

    async sample() {
      if (!this.pc) return null;
      const report = await this.pc.getStats();
      const now = {at: performance.now(), bytes: 0, frames: 0, soundPackets: 0, soundSeconds: 0,
                   jitterBufferMs: 0, codec: '', framesPerSecond: 0};
      report.forEach((s) => {
        if (s.type !== 'inbound-rtp') return;
        now.bytes += s.bytesReceived || 0;
        if (s.kind === 'video') {
          now.frames = s.framesDecoded || 0;
          now.framesPerSecond = s.framesPerSecond || 0;
          const codec = s.codecId && report.get(s.codecId);
          if (codec) now.codec = codec.mimeType.replace(/^video\//i, '');
        } else if (s.kind === 'audio') {
          now.soundPackets = s.packetsReceived || 0;
          now.soundSeconds = s.totalSamplesDuration || 0;
          now.jitterDelay = s.jitterBufferDelay || 0;
          now.jitterEmitted = s.jitterBufferEmittedCount || 0;
        }
      });
      // Over the last second; the first sample over the time since the first picture.
      const before = this.before || {at: this.playingSince, bytes: 0, jitterDelay: 0,
                                     jitterEmitted: 0};
      const seconds = (now.at - before.at) / 1000;
      now.kbps = seconds > 0 ? Math.round((8 * (now.bytes - before.bytes)) / 1000 / seconds) : 0;
      const emitted = now.jitterEmitted - before.jitterEmitted;
      if (emitted > 0) {
        now.jitterBufferMs = (1000 * (now.jitterDelay - before.jitterDelay)) / emitted;
      }
      this.before = now;
      return now;
    }
  }

  DeskcastWhep.iceServersOf = iceServersOf;
  window.DeskcastWhep = DeskcastWhep;
})();
