// The generation WebSocket: a run advances on its own timer once accepted
// (one variation a part); a socket that attaches to it gets what was
// delivered so far, then each part as it lands, then the completion. Stream
// faults taken at acceptance refuse the run, fail it, drop the socket after
// the first part, keep the socket silent, fail every stem, or hold the run
// after some parts until the control address releases it (a test then
// decides when the run goes on, whatever the client's speed).

import { randomToken } from './state.js';
import { deliveredGroups } from './plan.js';

const attachTimeoutMs = 10000;

export class Streams {
  constructor(standIn) {
    this.standIn = standIn;
    this.timers = new Map();
    this.sockets = new Map();
    // Runs to hold, by request: the parts each delivers first.
    this.holds = new Map();
    // Held runs, waiting for release().
    this.held = new Set();
  }

  addressOf(run) {
    return `ws://127.0.0.1:${this.standIn.port}/ws/dialogs/${run.dialogUuid}?ticket=${run.ticket}`;
  }

  /** The run a socket address belongs to, when its ticket is right. */
  runForAddress(url) {
    const match = /^\/ws\/dialogs\/([0-9a-f-]{36})$/.exec(url.pathname);
    if (!match) return null;
    const run = [...this.standIn.state.runs.values()].find((r) => r.dialogUuid === match[1]);
    return run && run.ticket === url.searchParams.get('ticket') ? run : null;
  }

  start(run) {
    run.ticket = randomToken();
    const fault = this.standIn.faults.takeStream();
    run.fault = fault?.action ?? null;
    if (run.fault === 'empty') run.allFailed = true;
    if (run.fault === 'hold') {
      run.fault = null;
      this.holds.set(run.requestUuid, fault.parts);
    }
    this.schedule(run);
  }

  /** The run's next part after the delay, unless the run is to be held now. */
  schedule(run) {
    if (this.holds.has(run.requestUuid) && run.delivered >= this.holds.get(run.requestUuid)) {
      this.holds.delete(run.requestUuid);
      this.held.add(run);
      return;
    }
    const timer = setTimeout(() => this.advance(run), this.standIn.config.partDelayMs);
    this.timers.set(run.requestUuid, timer);
  }

  /** Lets every held run go on, and every run still to be held run on unheld; answers how many were held. */
  release() {
    const held = [...this.held];
    this.held.clear();
    this.holds.clear();
    for (const run of held) this.schedule(run);
    return held.length;
  }

  advance(run) {
    this.timers.delete(run.requestUuid);
    const { state } = this.standIn;
    if (run.fault === 'refuse' || run.fault === 'error') {
      run.status = run.fault === 'refuse' ? 'rejected' : 'error';
      run.errorMessage = run.fault === 'refuse'
        ? 'The agent could not generate anything from this request (stand-in refusal).'
        : 'The agent failed (stand-in fault).';
      state.user.tokenBalance += run.cost;
      state.save();
      this.broadcast(run, this.endFrame(run));
      this.closeSockets(run);
      return;
    }
    run.delivered += 1;
    const done = run.delivered >= run.groups.length;
    if (done) run.status = 'completed';
    state.save();
    for (const ws of this.sockets.get(run.requestUuid) ?? []) this.sendPart(ws, run);
    if (done) {
      this.broadcast(run, this.endFrame(run));
      this.closeSockets(run);
    } else {
      this.schedule(run);
    }
  }

  frame(run, status, answer) {
    return JSON.stringify({ status, data: { uuid: run.requestUuid, answer } });
  }

  partFrame(run) {
    const chatText = `Variation ${run.delivered} of ${run.groups.length} is ready.`;
    return this.frame(run, 'processing', {
      status: 'processing',
      dataType: 'quillArk',
      chatMessage: { chatText },
      quillArk: { requestedCount: run.requestedCount, items: deliveredGroups(this.standIn.state, run) },
    });
  }

  endFrame(run) {
    if (run.status === 'rejected') {
      return this.frame(run, 'processing', { status: 'rejected', dataType: 'quillArk', errorMessage: run.errorMessage });
    }
    if (run.status === 'error') return this.frame(run, 'error', { status: 'error', errorMessage: run.errorMessage });
    return this.frame(run, 'completed', {
      status: 'completed',
      dataType: 'quillArk',
      quillArk: { requestedCount: run.requestedCount, items: deliveredGroups(this.standIn.state, run) },
    });
  }

  /** Sends the parts so far; a "drop" fault cuts the first socket that gets one. */
  sendPart(ws, run) {
    if (run.fault === 'stall' || ws.readyState !== ws.OPEN) return;
    ws.send(this.partFrame(run));
    if (run.fault === 'drop') {
      run.fault = null;
      ws.terminate();
    }
  }

  broadcast(run, text) {
    if (run.fault === 'stall') return;
    for (const ws of this.sockets.get(run.requestUuid) ?? []) if (ws.readyState === ws.OPEN) ws.send(text);
  }

  closeSockets(run) {
    for (const ws of this.sockets.get(run.requestUuid) ?? []) ws.close(1000, 'run finished');
  }

  /** A new socket: it must send the attach frame for this run first. */
  attach(ws, run) {
    const timer = setTimeout(() => ws.close(1008, 'no attach frame'), attachTimeoutMs);
    ws.once('message', (data, isBinary) => {
      clearTimeout(timer);
      let frame = null;
      try {
        frame = isBinary ? null : JSON.parse(data.toString('utf8'));
      } catch {
        frame = null;
      }
      const matches = frame?.action === 'attach'
        && frame.applicationId === 'Quillark'
        && (frame.requestUuid === run.requestUuid || frame.dialogUuid === run.dialogUuid);
      if (!matches) {
        ws.send(this.frame(run, 'error', { status: 'error', errorMessage: 'The first frame must attach to this run.' }));
        ws.close(1008, 'bad attach frame');
        return;
      }
      this.join(ws, run);
    });
    ws.on('error', () => ws.terminate());
  }

  join(ws, run) {
    const set = this.sockets.get(run.requestUuid) ?? new Set();
    set.add(ws);
    this.sockets.set(run.requestUuid, set);
    ws.on('close', () => set.delete(ws));
    if (run.fault === 'stall') return;
    if (run.delivered > 0) this.sendPart(ws, run);
    if (run.status !== 'processing' && ws.readyState === ws.OPEN) {
      ws.send(this.endFrame(run));
      ws.close(1000, 'run finished');
    }
  }

  closeAll() {
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    this.holds.clear();
    this.held.clear();
    for (const set of this.sockets.values()) for (const ws of set) ws.terminate();
    this.sockets.clear();
  }
}
