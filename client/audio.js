// The receiver's audio ("SO" from the controller: raw 16-bit stereo PCM or Opus packets) played
// through Web Audio behind a small jitter buffer whose delay stays bounded, and the microphone
// captured, cut into chunks and sent as "SO" (Opus through WebCodecs where the browser has it,
// raw PCM otherwise).
"use strict";

(() => {
const sampleRate = 48000;
// The jitter buffer: playback starts this far behind the newest chunk, an underrun starts over
// there, and chunks that would play later than the bound are dropped.
const targetDelayS = 0.08;
const maxDelayS = 0.25;
// A delay that stays above the target by this much for a whole window (the two ends' clocks
// drift apart, or a burst came) loses one chunk, so that it returns to the target gently.
const driftS = 0.04;
const windowS = 2;

async function opusDecoding() {
  if (typeof AudioDecoder === "undefined") return false;
  try {
    const r = await AudioDecoder.isConfigSupported({ codec: "opus", sampleRate, numberOfChannels: 2 });
    return !!r.supported;
  } catch (e) {
    return false;
  }
}

async function opusEncoding() {
  if (typeof AudioEncoder === "undefined") return false;
  try {
    const r = await AudioEncoder.isConfigSupported({ codec: "opus", sampleRate, numberOfChannels: 2, bitrate: 30000 });
    return !!r.supported;
  } catch (e) {
    return false;
  }
}

class ReceiverAudio {
  constructor(context) {
    this.ctx = context;
    this.gain = context.createGain();
    this.analyser = context.createAnalyser();
    this.analyser.fftSize = 8192;
    this.analyser.smoothingTimeConstant = 0;
    this.gain.connect(this.analyser);
    this.analyser.connect(context.destination);
    this.next = 0;
    this.windowStart = 0;
    this.windowMin = Infinity;
    this.enabled = true;
    this.decoder = null;
    this.opus = false;
    this.stats = { chunks: 0, dropped: 0, underruns: 0, delayMs: 0, codec: "none", errors: 0 };
  }

  // Opus packets from here on (when the browser decodes Opus), else raw PCM.
  useOpus(on) {
    this.opus = on;
    this.stats.codec = on ? "Opus" : "PCM";
    if (!on || this.decoder) return;
    this.decoder = new AudioDecoder({
      output: data => this.decoded(data),
      error: () => {
        this.stats.errors++;
        this.decoder = null;
        if (this.opus) this.useOpus(true);
      },
    });
    this.decoder.configure({ codec: "opus", sampleRate, numberOfChannels: 2 });
    this.timestamp = 0;
  }

  setVolume(v) {
    this.gain.gain.value = v;
  }

  // One "SO" body.
  chunk(body) {
    if (!this.enabled) return;
    if (this.opus) {
      if (!this.decoder || this.decoder.state !== "configured") return;
      // A decoder that falls behind (a background tab) loses packets instead of piling them up.
      if (this.decoder.decodeQueueSize > 8) {
        this.stats.dropped++;
        return;
      }
      this.decoder.decode(new EncodedAudioChunk({ type: "key", timestamp: this.timestamp, data: body }));
      this.timestamp += 10000;
      return;
    }
    const frames = body.length >> 2;
    if (frames === 0) return;
    const v = new DataView(body.buffer, body.byteOffset, frames * 4);
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
      left[i] = v.getInt16(i * 4, true) / 32768;
      right[i] = v.getInt16(i * 4 + 2, true) / 32768;
    }
    this.play(left, right);
  }

  decoded(data) {
    const frames = data.numberOfFrames;
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    data.copyTo(left, { planeIndex: 0, format: "f32-planar" });
    if (data.numberOfChannels > 1) data.copyTo(right, { planeIndex: 1, format: "f32-planar" });
    else right.set(left);
    data.close();
    this.play(left, right);
  }

  play(left, right) {
    const now = this.ctx.currentTime;
    if (this.next < now + 0.005) {
      if (this.stats.chunks > 0) this.stats.underruns++;
      this.next = now + targetDelayS;
    }
    const delay = this.next - now;
    if (delay > maxDelayS) {
      this.stats.dropped++;
      return;
    }
    this.windowMin = Math.min(this.windowMin, delay);
    if (now - this.windowStart > windowS) {
      const tooLate = this.windowMin > targetDelayS + driftS;
      this.windowStart = now;
      this.windowMin = Infinity;
      if (tooLate) {
        this.stats.dropped++;
        return;
      }
    }
    const buffer = this.ctx.createBuffer(2, left.length, sampleRate);
    buffer.copyToChannel(left, 0);
    buffer.copyToChannel(right, 1);
    const source = this.ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(this.gain);
    source.start(this.next);
    this.next += buffer.duration;
    this.stats.chunks++;
    this.stats.delayMs = (this.next - now) * 1000;
  }

  // The strongest frequency the analyser hears now, in Hz, and its level in dB.
  peak() {
    const bins = new Float32Array(this.analyser.frequencyBinCount);
    this.analyser.getFloatFrequencyData(bins);
    let best = 0;
    for (let i = 1; i < bins.length; i++) if (bins[i] > bins[best]) best = i;
    return { hz: best * this.ctx.sampleRate / this.analyser.fftSize, db: bins[best] };
  }
}

// The microphone, in chunks of chunkFrames stereo frames, each handed to send(bytes) as the
// body of an "SO" message.
class MicrophoneAudio {
  constructor(context, chunkFrames, opus, send) {
    this.ctx = context;
    this.chunkFrames = chunkFrames;
    this.opus = opus;
    this.send = send;
    this.pending = new Float32Array(chunkFrames);
    this.filled = 0;
    this.stream = null;
    this.stats = { chunks: 0, level: 0 };
  }

  async start() {
    this.stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 },
    });
    if (this.opus) {
      this.encoder = new AudioEncoder({
        output: chunk => {
          const bytes = new Uint8Array(chunk.byteLength);
          chunk.copyTo(bytes);
          this.send(bytes);
        },
        error: () => { this.encoder = null; },
      });
      this.encoder.configure({ codec: "opus", sampleRate, numberOfChannels: 2, bitrate: 30000,
                               opus: { frameDuration: this.chunkFrames / sampleRate * 1e6 } });
      this.timestamp = 0;
    }
    this.source = this.ctx.createMediaStreamSource(this.stream);
    this.processor = this.ctx.createScriptProcessor(1024, 1, 1);
    this.mute = this.ctx.createGain();
    this.mute.gain.value = 0;
    this.processor.onaudioprocess = e => this.samples(e.inputBuffer.getChannelData(0));
    this.source.connect(this.processor);
    this.processor.connect(this.mute);
    this.mute.connect(this.ctx.destination);
  }

  samples(input) {
    let peak = 0;
    for (let i = 0; i < input.length; i++) {
      this.pending[this.filled++] = input[i];
      peak = Math.max(peak, Math.abs(input[i]));
      if (this.filled === this.chunkFrames) {
        this.chunkOut();
        this.filled = 0;
      }
    }
    this.stats.level = peak;
  }

  chunkOut() {
    const n = this.chunkFrames;
    const pcm = new Int16Array(n * 2);
    for (let i = 0; i < n; i++) {
      const s = Math.max(-32768, Math.min(32767, Math.round(this.pending[i] * 32767)));
      pcm[i * 2] = s;
      pcm[i * 2 + 1] = s;
    }
    this.stats.chunks++;
    if (!this.opus) {
      this.send(new Uint8Array(pcm.buffer));
      return;
    }
    if (!this.encoder || this.encoder.encodeQueueSize > 8) return;
    const data = new AudioData({ format: "s16", sampleRate, numberOfFrames: n, numberOfChannels: 2,
                                 timestamp: this.timestamp, data: pcm });
    this.timestamp += n / sampleRate * 1e6;
    this.encoder.encode(data);
    data.close();
  }

  stop() {
    if (this.processor) this.processor.disconnect();
    if (this.source) this.source.disconnect();
    if (this.mute) this.mute.disconnect();
    if (this.stream) for (const t of this.stream.getTracks()) t.stop();
    if (this.encoder && this.encoder.state !== "closed") this.encoder.close();
    this.encoder = null;
    this.stream = null;
  }
}

window.vexmorClient = Object.assign(window.vexmorClient || {}, { audio: { sampleRate, opusDecoding, opusEncoding, ReceiverAudio, MicrophoneAudio } });
})();
