// Plays the stream's sound: blocks of 8 kHz mu-law (200 ms each), resampled to the sound card's
// rate. A jitter buffer keeps about TARGET of sound in hand at the moment a block arrives. The
// sender's clock and the sound card's drift apart, so the playback speed follows the buffer
// smoothly (GAIN for 100 ms too much or too little, at most MAX_CORRECTION: a pitch change too
// small to notice on speech) instead of skipping or repeating sound; only after a stall that
// piles up more than HIGH is the oldest sound dropped at once.
//
// Messages in:  Uint8Array of mu-law bytes (one block).
// Messages out, about four a second: {played, bufferMs, marginMs, ratio, underruns, droppedMs,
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

class MuLawPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.ring = new Float32Array(CAPACITY);
    this.head = 0;           // next sample to play (absolute index)
    this.frac = 0;           // position between head and head + 1
    this.tail = 0;           // one past the last sample received
    this.soundFrom = 0;      // first sample that is the stream's (after the silent lead-in)
    this.playing = false;
    this.margin = TARGET;    // smoothed sound in hand when a block arrives
    this.ratio = 1;
    this.stats = {played: 0, underruns: 0, dropped: 0, sounding: false};
    this.last = 0;
    this.recent = new Float32Array(RECENT);
    this.recentAt = 0;
    this.sinceReport = 0;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(bytes) {
    if (!this.playing) {
      // A fresh start: TARGET of silence ahead of the block is the jitter margin.
      this.head = this.tail = this.soundFrom = 0;
      this.frac = 0;
      this.ring.fill(0, 0, TARGET);
      this.tail = this.soundFrom = TARGET;
      this.margin = TARGET;
      this.ratio = 1;
      this.playing = true;
    } else {
      this.follow(this.tail - this.head - this.frac);
    }
    for (let i = 0; i < bytes.length; i++) this.ring[(this.tail + i) & MASK] = MU_LAW[bytes[i]];
    this.tail += bytes.length;
    if (this.tail - this.head > CAPACITY - 2) this.drop(this.tail - (CAPACITY - 2));
  }

  // Steers the speed so that the sound in hand at a block's arrival tends to TARGET, within
  // about 13 s. Purely proportional: a clock off by 0.05 % (five times a common crystal's error)
  // keeps the margin 7 ms above or below TARGET, which is harmless and never oscillates.
  follow(inHand) {
    if (inHand > HIGH) {
      this.drop(this.tail - TARGET);
      this.margin = TARGET;
    } else {
      this.margin += 0.1 * (inHand - this.margin);
    }
    const error = (this.margin - TARGET) / TARGET;
    this.ratio = 1 + Math.max(-MAX_CORRECTION, Math.min(MAX_CORRECTION, error * GAIN));
  }

  drop(newHead) {
    this.stats.dropped += newHead - this.head;
    this.head = newHead;
    this.frac = 0;
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    const step = (RATE / sampleRate) * this.ratio;
    for (let i = 0; i < out.length; i++) {
      if (this.playing && this.tail - this.head >= 2) {
        const a = this.ring[this.head & MASK];
        const b = this.ring[(this.head + 1) & MASK];
        this.last = a + (b - a) * this.frac;
        this.frac += step;
        while (this.frac >= 1) {
          this.frac -= 1;
          if (this.head++ >= this.soundFrom) this.stats.played++;
        }
      } else {
        if (this.playing) {
          this.playing = false;
          this.stats.underruns++;
        }
        this.last *= 0.995;  // a short fade instead of a click
      }
      out[i] = this.last;
      this.recent[this.recentAt++ & (RECENT - 1)] = this.last;
    }
    for (let c = 1; c < outputs[0].length; c++) outputs[0][c].set(out);
    if (this.head > this.soundFrom) this.stats.sounding = true;
    this.sinceReport += out.length;
    if (this.sinceReport >= sampleRate / 4) this.report();
    return true;
  }

  report() {
    this.sinceReport = 0;
    const recent = new Float32Array(RECENT);
    const at = this.recentAt & (RECENT - 1);
    recent.set(this.recent.subarray(at));
    recent.set(this.recent.subarray(0, at), RECENT - at);
    this.port.postMessage({
      ...this.stats,
      bufferMs: this.playing ? (this.tail - this.head - this.frac) / 8 : 0,
      marginMs: this.margin / 8,
      ratio: this.ratio,
      droppedMs: this.stats.dropped / 8,
      recent,
    }, [recent.buffer]);
  }
}

registerProcessor('deskcast-mulaw', MuLawPlayer);
