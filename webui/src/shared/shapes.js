// Default shapes of the state the native side pushes: what the page shows
// before the first event arrives and after a reset. Each call gives a fresh
// object, so no two holders ever share one.

export function defaultCoupon() {
  return {
    code: '',
    valid: false,
    busy: false,
    discountPrice: null,
    amountOff: null,
    percentOff: null,
  }
}

export function defaultAuthState() {
  return {
    status: 'signedOut',
    userCode: '',
    verificationUrl: '',
    user: {
      id: '',
      email: '',
      username: '',
      profileThumbnailUrl: '',
      tokenBalance: 0,
      userSubscription: null,
      incompleteSubscription: null,
      languageId: '',
    },
    message: '',
    messageCode: '',
    persistent: true,
    plans: [],
    topUps: [],
    subscriptionSwitch: null,
    billingBusy: false,
    tokensBusy: false,
    billingMessage: '',
    billingMessageCode: '',
    paymentUrl: '',
    coupon: defaultCoupon(),
  }
}

export function defaultCaptureState() {
  return {
    state: 'idle',
    recordedSeconds: 0,
    maxSeconds: 0,
    peak: 0,
    startBar: 0,
    message: '',
    loop: { available: false, startBar: 0, endBar: 0, seconds: 0 },
  }
}

export function defaultContextKey() {
  return { root: '', scale: '', estimated: false, detecting: false }
}

export function defaultTransport() {
  return {
    hasHost: false,
    bpm: 0,
    timeSigNumerator: 0,
    timeSigDenominator: 0,
    ppqPosition: 0,
    timeInSeconds: 0,
    isPlaying: false,
    isRecording: false,
  }
}

export function defaultTempo() {
  return {
    bpm: 120,
    numerator: 4,
    denominator: 4,
    hostBpm: 0,
    hostNumerator: 0,
    hostDenominator: 0,
    followTempo: true,
    followTimeSignature: true,
  }
}

export function defaultUpdateState() {
  return {
    configured: false,
    checking: false,
    checked: false,
    latestVersion: '',
    minimumVersion: '',
    releaseDate: '',
    notesUrl: '',
    downloadUrl: '',
    webUrl: '',
    available: false,
    rejected: false,
    rejectedMessage: '',
    message: '',
  }
}

export function defaultContextRange() {
  return { startSeconds: 0, endSeconds: 0, set: false }
}

export const rootNames = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']
export const scales = ['major', 'minor']
export const supportedBars = ['4/4']
export const contextMixdownTrackName = 'Context Mixdown'
export const tempoRange = { min: 20, max: 300 }
export const levelMeterFloorDb = -48

function isPlainObject(value) {
  return value != null && typeof value === 'object' && !Array.isArray(value)
}

/**
 * An "auth" payload over the default shape, field by field: a list that is
 * not a list, or an object that is not an object, keeps its default, so one
 * malformed field cannot hide the rest.
 */
export function authStateFrom(payload) {
  const state = defaultAuthState()
  if (!isPlainObject(payload)) return state
  for (const [key, value] of Object.entries(payload)) {
    const fallback = state[key]
    if (Array.isArray(fallback)) {
      if (Array.isArray(value)) state[key] = value
    } else if (key === 'user' || key === 'coupon') {
      if (isPlainObject(value)) state[key] = { ...fallback, ...value }
    } else {
      state[key] = value
    }
  }
  return state
}
