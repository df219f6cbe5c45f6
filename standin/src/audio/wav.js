// 16-bit PCM WAV files from floating-point samples.

export function encodeWav(channels, sampleRate) {
  const frames = channels[0].length;
  const blockAlign = channels.length * 2;
  const data = Buffer.alloc(44 + frames * blockAlign);
  data.write('RIFF', 0, 'ascii');
  data.writeUInt32LE(36 + frames * blockAlign, 4);
  data.write('WAVE', 8, 'ascii');
  data.write('fmt ', 12, 'ascii');
  data.writeUInt32LE(16, 16);
  data.writeUInt16LE(1, 20);
  data.writeUInt16LE(channels.length, 22);
  data.writeUInt32LE(sampleRate, 24);
  data.writeUInt32LE(sampleRate * blockAlign, 28);
  data.writeUInt16LE(blockAlign, 32);
  data.writeUInt16LE(16, 34);
  data.write('data', 36, 'ascii');
  data.writeUInt32LE(frames * blockAlign, 40);
  // Little-endian 16-bit samples, interleaved (the header's 44 bytes keep the view aligned).
  const samples = new Int16Array(data.buffer, data.byteOffset + 44, frames * channels.length);
  for (let c = 0; c < channels.length; c++) {
    const channel = channels[c];
    for (let i = 0; i < frames; i++) {
      const v = channel[i] > 1 ? 1 : channel[i] < -1 ? -1 : channel[i];
      samples[i * channels.length + c] = Math.round(v * 32767);
    }
  }
  return data;
}
