// MP3 encoding through the lame program (installed by the project's setup).

import { spawnSync } from 'node:child_process';

/** The MP3 of a WAV file, or null when lame is missing or fails. */
export function wavToMp3(wav) {
  const result = spawnSync('lame', ['--silent', '-b', '128', '-', '-'], { input: wav, maxBuffer: 64 * 1024 * 1024 });
  if (result.error || result.status !== 0 || result.stdout.length === 0) return null;
  return result.stdout;
}
