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
