// Faults that tests script through the control address: each matches a
// method and a path and, for its next `times` requests (every one when
// `times` is 0), delays, stalls, drops the connection or answers a status.
// Stream faults change how the next generation runs over its WebSocket; a
// held run goes on when the control address releases it.

const defaultBodies = {
  401: { error: 'The session is not valid. Sign in again.' },
  402: { error: 'Not enough tokens.' },
  403: { error: 'A subscription is required.' },
  412: { errorCode: 'client_too_old', minimumVersion: '99.0.0', error: 'This version of Quillark is no longer supported.' },
  500: { error: 'Internal error (stand-in fault).' },
};

const httpActions = ['delay', 'stall', 'drop', 'status'];
const streamActions = ['refuse', 'error', 'drop', 'stall', 'empty', 'hold'];

export class Faults {
  constructor() {
    this.list = [];
    this.stalled = new Set();
  }

  /** Adds one fault; throws a message for a fault that cannot work. */
  add(spec) {
    const fault = { method: '*', path: '*', times: 1, ms: 0, ...spec, used: 0 };
    if (fault.target === 'stream') {
      if (!streamActions.includes(fault.action)) throw new Error(`stream faults are ${streamActions.join(', ')}`);
      if (fault.action === 'hold' && !(Number.isInteger(fault.parts) && fault.parts >= 0)) {
        throw new Error('a hold needs the parts to deliver first, a whole number from 0');
      }
    } else if (!httpActions.includes(fault.action)) {
      throw new Error(`faults are ${httpActions.join(', ')} (or target "stream")`);
    } else if (fault.action === 'status' && !(fault.status >= 100 && fault.status <= 599)) {
      throw new Error('a status fault needs a status from 100 to 599');
    }
    fault.method = String(fault.method).toUpperCase();
    this.list.push(fault);
  }

  clear() {
    this.list = [];
    for (const res of this.stalled) res.socket?.destroy();
    this.stalled.clear();
  }

  /** Takes the first HTTP fault for a request, counting its use. */
  take(method, paths) {
    const fault = this.list.find(
      (f) => f.target !== 'stream' && (f.method === '*' || f.method === method) && paths.some((p) => pathMatches(f.path, p)),
    );
    if (fault) this.use(fault);
    return fault ?? null;
  }

  /** Takes the first stream fault, counting its use. */
  takeStream() {
    const fault = this.list.find((f) => f.target === 'stream');
    if (fault) this.use(fault);
    return fault ?? null;
  }

  use(fault) {
    fault.used += 1;
    if (fault.times > 0 && fault.used >= fault.times) this.list.splice(this.list.indexOf(fault), 1);
  }

  /** Applies an HTTP fault. Returns true when the request was answered (or dropped). */
  async apply(fault, res) {
    if (fault.action === 'delay') {
      await new Promise((resolve) => setTimeout(resolve, fault.ms));
      return false;
    }
    if (fault.action === 'drop') {
      res.socket?.destroy();
      return true;
    }
    if (fault.action === 'stall') {
      this.stalled.add(res);
      res.on('close', () => this.stalled.delete(res));
      return true;
    }
    const body = JSON.stringify(fault.body ?? defaultBodies[fault.status] ?? { error: `Stand-in fault ${fault.status}.` });
    res.writeHead(fault.status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
    return true;
  }
}

function pathMatches(pattern, path) {
  if (pattern === '*') return true;
  if (pattern.endsWith('*')) return path.startsWith(pattern.slice(0, -1));
  return pattern === path;
}
