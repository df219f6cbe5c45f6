import { codedText } from '../i18n/index.js'

// What the sign-in screen shows for an account state. Texts from the service
// (the message) are returned as they are and shown as plain text.

export function statusLine(auth) {
  return codedText('signIn.status.', auth.messageCode, auth.message)
}

export function signInScreen(auth) {
  const line = statusLine(auth)
  if (auth.status === 'pairing') {
    return {
      pairing: true,
      userCode: auth.userCode,
      statusText: line,
      statusKey: line === '' ? 'signIn.pairing.waiting' : null,
    }
  }
  const failed = auth.status === 'failed'
  return {
    pairing: false,
    failed,
    statusText: failed ? line : '',
    buttonKey: failed ? 'signIn.tryAgain' : 'signIn.button',
    noteKey: auth.persistent ? 'signIn.continuesInBrowser' : 'signIn.notPersistent',
  }
}
