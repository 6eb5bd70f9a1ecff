// The copy and paste sounds, synthesized with Web Audio (no sound files).

let ctx: AudioContext | null = null;

function audio(): AudioContext | null {
  if (!ctx) {
    const Ctor = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Ctor) return null;
    ctx = new Ctor();
  }
  if (ctx.state === 'suspended') void ctx.resume();
  return ctx;
}

// One sine tone from 1250 Hz falling to 980 Hz over 45 ms, through a 500 Hz high-pass.
export function playCopySound(): void {
  const ac = audio();
  if (!ac) return;
  const t = ac.currentTime;
  const osc = ac.createOscillator();
  osc.type = 'sine';
  osc.frequency.setValueAtTime(1250, t);
  osc.frequency.exponentialRampToValueAtTime(980, t + 0.045);
  const hp = ac.createBiquadFilter();
  hp.type = 'highpass';
  hp.frequency.value = 500;
  const gain = ac.createGain();
  gain.gain.setValueAtTime(0, t);
  gain.gain.linearRampToValueAtTime(0.35, t + 0.002);
  // Exponential ramps cannot reach 0: fall to near silence, then set it.
  gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.045);
  gain.gain.setValueAtTime(0, t + 0.045);
  osc.connect(hp).connect(gain).connect(ac.destination);
  osc.start(t);
  osc.stop(t + 0.05);
}

function compressor(ac: AudioContext): DynamicsCompressorNode {
  const c = ac.createDynamicsCompressor();
  c.threshold.value = -12;
  c.knee.value = 0;
  c.ratio.value = 12;
  c.attack.value = 0.002;
  c.release.value = 0.08;
  c.connect(ac.destination);
  return c;
}

// A click: a falling triangle tone through a band-pass, mixed with a short high-passed noise burst.
function click(ac: AudioContext, out: AudioNode, start: number, duration: number, base: number, level: number): void {
  const osc = ac.createOscillator();
  osc.type = 'triangle';
  osc.frequency.setValueAtTime(1.25 * base, start);
  osc.frequency.exponentialRampToValueAtTime(Math.max(80, 0.92 * base), start + Math.min(0.18, duration * 0.25));
  const bp = ac.createBiquadFilter();
  bp.type = 'bandpass';
  bp.frequency.value = Math.min(4000, 1.3 * base);
  bp.Q.value = 6;
  const g = ac.createGain();
  g.gain.setValueAtTime(0, start);
  g.gain.linearRampToValueAtTime(level, start + 0.004);
  g.gain.exponentialRampToValueAtTime(0.35 * level, start + Math.min(0.08, duration * 0.2));
  g.gain.exponentialRampToValueAtTime(0.0001, start + duration);
  g.gain.setValueAtTime(0, start + duration);
  osc.connect(bp).connect(g).connect(out);
  osc.start(start);
  osc.stop(start + duration + 0.01);

  const noiseLen = Math.min(0.03, duration * 0.1);
  const buf = ac.createBuffer(1, Math.max(1, Math.ceil(ac.sampleRate * noiseLen)), ac.sampleRate);
  const data = buf.getChannelData(0);
  for (let i = 0; i < data.length; i++) data[i] = Math.random() * 2 - 1;
  const noise = ac.createBufferSource();
  noise.buffer = buf;
  const hp = ac.createBiquadFilter();
  hp.type = 'highpass';
  hp.frequency.value = 1500;
  const ng = ac.createGain();
  ng.gain.value = 0.25 * level;
  noise.connect(hp).connect(ng).connect(out);
  noise.start(start);
  noise.stop(start + noiseLen);
}

// Two clicks 110 ms apart.
export function playPasteSound(): void {
  const ac = audio();
  if (!ac) return;
  const out = compressor(ac);
  const t = ac.currentTime;
  click(ac, out, t, 0.09, 950, 0.9);
  click(ac, out, t + 0.11, 0.075, 1150, 0.75);
}

export function playSound(kind: unknown): void {
  try {
    if (kind === 'copy') playCopySound();
    else if (kind === 'paste') playPasteSound();
  } catch (e) {
    console.warn('sound failed', e);
  }
}
