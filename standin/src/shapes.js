// The client reads most answers tolerantly: a value may come under one of
// several keys, and some answers may be wrapped in a "data" envelope. The
// stand-in answers with the first key of each list; tests can ask for a later
// one ("keyVariant") and for the envelope, to check the client's fallbacks.

/** The key to use from a list of accepted keys. */
export function pick(config, names) {
  return names[Math.min(config.keyVariant ?? 0, names.length - 1)];
}

/** An object with one key chosen from a list, and the rest as given. */
export function keyed(config, names, value, rest = {}) {
  return { [pick(config, names)]: value, ...rest };
}

/** Wraps an answer in {"data": ...} when the envelope is switched on. */
export function wrap(config, value) {
  return config.envelope ? { data: value } : value;
}

/** Compares dotted version texts by their numeric pieces ("1.10.0" > "1.9"). */
export function compareVersions(a, b) {
  const pieces = (v) => String(v).split('+')[0].split('-')[0].trim().split('.');
  const x = pieces(a);
  const y = pieces(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const m = parseInt(x[i] ?? '0', 10) || 0;
    const n = parseInt(y[i] ?? '0', 10) || 0;
    if (m !== n) return m < n ? -1 : 1;
  }
  return 0;
}
