// Plays the stream's sound: blocks of 8 kHz mu-law (200 ms each), resampled to the sound card's
// rate. A jitter buffer keeps about TARGET of sound in hand at the moment a block arrives. The
// sender's clock and the sound card's drift apart, so the playback speed follows the buffer
// smoothly (GAIN for 100 ms too much or too little, at most MAX_CORRECTION: a pitch change too
// small to notice on speech) instead of skipping or repeating sound; only after a stall that
// piles up more than HIGH is the oldest sound dropped at once.
//
// One file, two players of the same MuLawStream:
// - in an AudioWorklet (secure pages), the processor 'deskcast-mulaw' pulls the card's samples;
// - on the page's main thread (pages without AudioWorklet), DeskcastBufferedSound renders each
//   block on arrival and schedules it as an AudioBufferSourceNode on the context's clock.
//
// Both report, about four a second: {played, bufferMs, marginMs, ratio, underruns, droppedMs,
//   sounding, recent}. played: 8 kHz samples of the stream played so far; sounding: the stream's
//   sound has reached the output; recent: the last output samples at the card's rate.
'use strict';

const RATE = 8000;
const TARGET = 800;            // 100 ms
const HIGH = 2400;             // 300 ms
const CAPACITY = 16384;        // ring size, a power of two above HIGH plus a block
const MASK = CAPACITY - 1;
const GAIN = 0.0075;           // 0.75 % faster for 100 ms too much
const MAX_CORRECTION = 0.015;  // 1.5 % faster or slower at most (a quarter of a semitone)
const RECENT = 8192;

// G.711 mu-law: the byte is stored inverted; sign, three-bit segment, four-bit step.
function muLawToLinear(byte) {
  const u = ~byte & 0xff;
  const magnitude = (((u & 0x0f) << 3) + 0x84) << ((u & 0x70) >> 4);
  return ((u & 0x80) ? 0x84 - magnitude : magnitude - 0x84) / 32768;
}
const MU_LAW = Float32Array.from({length: 256}, (_, i) => muLawToLinear(i));

// The stream's samples in hand, read out at any rate by linear interpolation, and the speed that
// keeps the sound in hand near TARGET.
class MuLawStream {
  constructor() {
    this.ring = new Float32Array(CAPACITY);
    this.head = 0;           // next sample to play (absolute index)
    this.frac = 0;           // position between head and head + 1
    this.tail = 0;           // one past the last sample received
    this.soundFrom = 0;      // first sample that is the stream's (after a silent lead-in)
    this.margin = TARGET;    // smoothed sound in hand when a block arrives
    this.ratio = 1;
    this.played = 0;         // samples of the stream read out
    this.dropped = 0;
    this.last = 0;           // the last sample read out
  }

  // A fresh start after silence, with `leadIn` samples of silence ahead of the next block.
  restart(leadIn) {
    this.head = this.frac = 0;
    this.ring.fill(0, 0, leadIn);
    this.tail = this.soundFrom = leadIn;
    this.margin = TARGET;
    this.ratio = 1;
  }

  inHand() {
    return this.tail - this.head - this.frac;
  }

  // Steers the speed so that the sound in hand at a block's arrival tends to TARGET, within
  // about 13 s. Purely proportional: a clock off by 0.05 % (five times a common crystal's error)
  // keeps the margin 7 ms above or below TARGET, which is harmless and never oscillates. Returns
  // how many samples of the sound in hand the player must drop after a stall (else 0).
  follow(inHand) {
    let excess = 0;
    if (inHand > HIGH) {
      excess = inHand - TARGET;
      this.dropped += excess;
      this.margin = TARGET;
    } else {
      this.margin += 0.1 * (inHand - this.margin);
    }
    const error = (this.margin - TARGET) / TARGET;
    this.ratio = 1 + Math.max(-MAX_CORRECTION, Math.min(MAX_CORRECTION, error * GAIN));
    return excess;
  }

  skip(samples) {
    this.head += samples;
    this.frac = 0;
  }

  append(bytes) {
    for (let i = 0; i < bytes.length; i++) this.ring[(this.tail + i) & MASK] = MU_LAW[bytes[i]];
    this.tail += bytes.length;
    if (this.tail - this.head > CAPACITY - 2) {
      const excess = this.tail - (CAPACITY - 2) - this.head;
      this.dropped += excess;
      this.skip(excess);
    }
  }

  // Writes out[from...] at `outRate` until it is full or the stream runs out (the last sample
  // is kept to interpolate towards the next block); returns the index after the last written.
  read(out, from, outRate) {
    const step = (RATE / outRate) * this.ratio;
    let i = from;
    for (; i < out.length && this.tail - this.head >= 2; i++) {
      const a = this.ring[this.head & MASK];
      const b = this.ring[(this.head + 1) & MASK];
      this.last = a + (b - a) * this.frac;
      out[i] = this.last;
      this.frac += step;
      while (this.frac >= 1) {
        this.frac -= 1;
        if (this.head++ >= this.soundFrom) this.played++;
      }
    }
    return i;
  }

  // Output frames that reading all but the last sample in hand would give at `outRate`.
  framesInHand(outRate) {
    const step = (RATE / outRate) * this.ratio;
    return Math.max(0, Math.ceil((this.tail - this.head - 1 - this.frac) / step));
  }

  report(extra) {
    return {
      played: this.played,
      marginMs: this.margin / 8,
      ratio: this.ratio,
      droppedMs: this.dropped / 8,
      ...extra,
    };
  }
}

// The last RECENT output samples, oldest first, from a ring written at absolute positions.
function recentOf(ring, end) {
  const recent = new Float32Array(RECENT);
  for (let i = 0; i < RECENT; i++) recent[i] = ring[(end - RECENT + i) & (ring.length - 1)];
  return recent;
}

if (typeof AudioWorkletProcessor === 'function') {
  class MuLawPlayer extends AudioWorkletProcessor {
    constructor() {
      super();
      this.stream = new MuLawStream();
      this.playing = false;
      this.underruns = 0;
      this.sounding = false;
      this.recent = new Float32Array(RECENT);
      this.recentAt = 0;
      this.sinceReport = 0;
      this.port.onmessage = (event) => this.receive(event.data);
    }

    receive(bytes) {
      if (!this.playing) {
        this.stream.restart(TARGET);  // TARGET of silence ahead of the block: the jitter margin
        this.playing = true;
      } else {
        const excess = this.stream.follow(this.stream.inHand());
        if (excess > 0) this.stream.skip(excess);
      }
      this.stream.append(bytes);
    }

    process(inputs, outputs) {
      const out = outputs[0][0];
      const stream = this.stream;
      const written = this.playing ? stream.read(out, 0, sampleRate) : 0;
      if (this.playing && written < out.length) {
        this.playing = false;
        this.underruns++;
      }
      for (let i = written; i < out.length; i++) {
        stream.last *= 0.995;  // a short fade instead of a click
        out[i] = stream.last;
      }
      for (let i = 0; i < out.length; i++) this.recent[this.recentAt++ & (RECENT - 1)] = out[i];
      for (let c = 1; c < outputs[0].length; c++) outputs[0][c].set(out);
      if (stream.head > stream.soundFrom) this.sounding = true;
      this.sinceReport += out.length;
      if (this.sinceReport >= sampleRate / 4) this.report();
      return true;
    }

    report() {
      this.sinceReport = 0;
      const recent = recentOf(this.recent, this.recentAt);
      this.port.postMessage(this.stream.report({
        bufferMs: this.playing ? this.stream.inHand() / 8 : 0,
        underruns: this.underruns,
        sounding: this.sounding,
        recent,
      }), [recent.buffer]);
    }
  }
  registerProcessor('deskcast-mulaw', MuLawPlayer);
} else {
  globalThis.DeskcastBufferedSound = makeBufferedSound();
}

// The player for pages without AudioWorklet. Runs on the page's main thread: each block is
// resampled when it arrives and scheduled to start exactly where the previous one ends, on the
// context's sample clock, so the blocks join without a gap; the sound in hand is what is
// scheduled beyond the context's current time.
function makeBufferedSound() {
  const SAFETY = 0.01;            // s: a block due sooner than this may be too late to schedule
  const HISTORY = 1 << 17;        // output samples remembered, beyond anything scheduled ahead

  return class BufferedSound {
    // `onReport` receives the report, about four a second, while the context exists.
    constructor(context, onReport) {
      this.context = context;
      this.stream = new MuLawStream();
      this.playing = false;
      this.nextFrame = 0;         // context frame where the next block starts
      this.scheduled = [];        // {source, start, end, samples} not yet played out
      this.playedBefore = 0;      // stream samples of blocks already played out
      this.underruns = 0;
      this.history = new Float32Array(HISTORY);
      this.historyEnd = 0;        // context frame after the last one written into history
      this.timer = setInterval(() => onReport(this.report()), 250);
    }

    close() {
      clearInterval(this.timer);
      for (const block of this.scheduled) block.source.stop();
      this.scheduled = [];
    }

    receive(bytes) {
      const rate = this.context.sampleRate;
      const now = this.nowFrame();
      this.settle(now);
      if (!this.playing || this.nextFrame - now < SAFETY * rate) {
        if (this.playing) this.underruns++;
        this.stream.restart(0);
        this.nextFrame = now + Math.round((TARGET / RATE) * rate);
        this.playing = true;
      } else {
        const excess = this.stream.follow(((this.nextFrame - now) * RATE) / rate);
        if (excess > 0) this.cut(this.nextFrame - Math.round((excess / RATE) * rate));
      }
      this.stream.append(bytes);
      this.schedule();
    }

    nowFrame() {
      return Math.round(this.context.currentTime * this.context.sampleRate);
    }

    schedule() {
      const rate = this.context.sampleRate;
      const frames = this.stream.framesInHand(rate);
      if (frames === 0) return;
      const buffer = this.context.createBuffer(1, frames, rate);
      const out = new Float32Array(frames);
      const before = this.stream.played;
      const written = this.stream.read(out, 0, rate);
      buffer.copyToChannel(out.subarray(0, written), 0);
      this.silenceUpTo(this.nextFrame);
      for (let i = 0; i < written; i++) this.history[(this.nextFrame + i) & (HISTORY - 1)] = out[i];
      this.historyEnd = this.nextFrame + written;
      const source = this.context.createBufferSource();
      source.buffer = buffer;
      source.connect(this.context.destination);
      source.start(this.nextFrame / rate);
      const end = this.nextFrame + written;
      const samples = this.stream.played - before;
      this.scheduled.push({source, start: this.nextFrame, end, samples});
      this.nextFrame = end;
    }

    // Drops the scheduled sound from `frame` on (after a stall piled too much up).
    cut(frame) {
      const rate = this.context.sampleRate;
      for (const block of this.scheduled) {
        if (block.end <= frame) continue;
        block.source.stop(Math.max(frame, block.start) / rate);
        const kept = Math.max(0, frame - block.start) / (block.end - block.start);
        block.samples = Math.round(block.samples * kept);
        block.end = Math.max(frame, block.start);
      }
      this.scheduled = this.scheduled.filter((block) => block.end > block.start);
      this.nextFrame = this.historyEnd = frame;
    }

    // History between what was scheduled and `frame` is silence.
    silenceUpTo(frame) {
      const from = Math.max(this.historyEnd, frame - HISTORY);
      for (let i = from; i < frame; i++) this.history[i & (HISTORY - 1)] = 0;
      this.historyEnd = Math.max(this.historyEnd, frame);
    }

    // Counts the blocks played out; notices when the scheduled sound ran out.
    settle(now) {
      while (this.scheduled.length && this.scheduled[0].end <= now) {
        this.playedBefore += this.scheduled.shift().samples;
      }
      if (this.playing && this.nextFrame <= now) {
        this.playing = false;
        this.underruns++;
      }
    }

    report() {
      const now = this.nowFrame();
      this.settle(now);
      this.silenceUpTo(now);
      let played = this.playedBefore;
      const current = this.scheduled[0];
      if (current && current.start < now) {
        const part = (now - current.start) / (current.end - current.start);
        played += Math.floor(current.samples * part);
      }
      return {
        ...this.stream.report({}),
        played,
        bufferMs: this.playing ? ((this.nextFrame - now) * 1000) / this.context.sampleRate : 0,
        underruns: this.underruns,
        sounding: played > 0,
        recent: recentOf(this.history, now),
      };
    }
  };
}
