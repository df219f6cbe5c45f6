import { formatClock } from '../shared/format.js'

// What a loop capture bar says and offers, for the Context or the melody.
// The loop always comes from the Context capture's state; the melody uses
// its own texts where it has them.

export const longestCaptureSeconds = 60

function keyFor(kind, name, te) {
  const own = `melody.capture.${name}`
  return kind === 'melody' && te(own) ? own : `capture.${name}`
}

function secondsText(seconds) {
  return `${seconds.toFixed(1)}s`
}

/**
 * {line, lineError, button, title, enabled, armed, recording, progress,
 * progressText} for a capture state; `t` and `te` are the page's text
 * functions.
 */
export function captureBarView({ kind, state, loop, isPlaying, t, te }) {
  const armed = state?.state === 'armed'
  const recording = state?.state === 'recording'
  const running = armed || recording
  const loopSeconds = Number(loop?.seconds) || 0
  const available = loop?.available === true
  const tooLong =
    kind === 'context' && !running && loopSeconds > 0 && loopSeconds > longestCaptureSeconds + 0.05
  // No audio reaches the plug-in on its track (a MIDI track's instrument):
  // nothing could ever be taken, so the button stays off and says why.
  const noInput = kind === 'context' && !running && state?.input === false
  const range =
    loop?.startBar > 0
      ? t('capture.loopBars', { start: loop.startBar, end: loop.endBar })
      : t('capture.theLoop')
  const key = (name) => keyFor(kind, name, te)

  let line
  let lineError = false
  // With no input the plug-in's own sentence says the same as the page's
  // hint, but only in English and without the steps to route audio.
  if (state?.message && !noInput) {
    line = state.message
    lineError = true
  } else if (armed) {
    line = t(key(isPlaying ? 'armedPlaying' : 'armedStopped'), { range })
  } else if (recording) {
    line = t(key('recording'), { range })
  } else if (noInput) {
    line = t('capture.noInput')
    lineError = true
  } else if (tooLong) {
    line = t('capture.tooLong', {
      range,
      length: secondsText(loopSeconds),
      max: longestCaptureSeconds,
    })
    lineError = true
  } else if (available) {
    line = t(key('ready'), {
      range,
      length: loopSeconds > 0 ? ` · ${secondsText(loopSeconds)}` : '',
    })
  } else {
    line = t(key('noLoop'))
  }

  let title
  if (running) title = t('capture.titleRunning')
  else if (noInput) title = line
  else if (tooLong) {
    title = t('capture.titleTooLong', {
      length: secondsText(loopSeconds),
      max: longestCaptureSeconds,
    })
  } else title = t(key(available ? 'titleReady' : 'titleNoLoop'))

  const recorded = Math.max(0, Number(state?.recordedSeconds) || 0)
  return {
    line,
    lineError,
    button: t(recording ? 'capture.stop' : armed ? 'capture.cancel' : key('start')),
    title,
    enabled: running || (available && !tooLong && !noInput),
    armed,
    recording,
    progress: recording && loopSeconds > 0 ? Math.min(1, recorded / loopSeconds) : 0,
    progressText: recording
      ? `${formatClock(recorded, 'floor', false)} / ${formatClock(loopSeconds, 'floor', false)}`
      : '',
  }
}
