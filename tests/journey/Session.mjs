// What every test of the real Standalone needs around it: a fresh HOME, a
// recorded browser, the local stand-in service, the Standalone itself with its
// page driven through the helper's test driver, checks that print "ok"/"FAIL",
// and a tidy end that keeps the files of a failed run.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PageDriver, waitFor } from './PageDriver.mjs';

/** The value after `name` on the command line, or undefined. */
export function option(name) {
  const args = process.argv.slice(2);
  const index = args.indexOf(name);
  return index >= 0 ? args[index + 1] : undefined;
}

export class Session {
  /** A run in a new folder under the system's temporary folder, named from `prefix`. */
  constructor({ standalone, standinMain, prefix }) {
    this.standalone = standalone;
    this.standinMain = standinMain;
    this.work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    this.home = path.join(this.work, 'home');
    this.driverFolder = path.join(this.work, 'driver');
    this.bin = path.join(this.work, 'bin');
    for (const folder of [this.home, this.driverFolder, this.bin]) fs.mkdirSync(folder, { recursive: true, mode: 0o700 });

    // The browser a sign-in opens: recorded, not run (the stand-in confirms the
    // code by itself).
    this.opened = path.join(this.work, 'opened-addresses');
    fs.writeFileSync(path.join(this.bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${this.opened}'\n`, { mode: 0o755 });

    this.environment = {
      ...process.env,
      HOME: this.home,
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      XDG_STATE_HOME: path.join(this.home, '.local/state'),
      XDG_CACHE_HOME: path.join(this.home, '.cache'),
      XDG_DATA_HOME: path.join(this.home, '.local/share'),
      PATH: `${this.bin}:${process.env.PATH}`,
      QUILLARK_TEST_DRIVER_DIR: this.driverFolder,
    };
    this.failures = 0;
    this.times = [];
    this.children = [];
  }

  check(name, passed, detail = '') {
    console.log(`${passed ? 'ok  ' : 'FAIL'} ${name}${detail ? ` (${detail})` : ''}`);
    if (!passed) this.failures++;
  }

  /** Runs `body` as one check named `name`; a failure is printed and thrown on. */
  async step(name, body) {
    try {
      await body();
      this.check(name, true);
    } catch (error) {
      this.check(name, false, error.message);
      if (error instanceof Error) error.reportedByStep = true;
      throw error;
    }
  }

  /** Counts an error that ended the run outside every step (the stand-in or
      the Standalone not starting, say) as a failure; one a step has printed
      is counted already. */
  failedOutsideSteps(error) {
    if (error?.reportedByStep !== true) this.check('the run got through', false, error?.message ?? String(error));
  }

  /** Starts `program` in the run's environment, its output appended to `logName`. */
  start(program, programArgs, logName) {
    const log = fs.openSync(path.join(this.work, logName), 'a');
    const child = spawn(program, programArgs, { env: this.environment, stdio: ['ignore', log, log] });
    child.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    this.children.push(child);
    return child;
  }

  async stop(child) {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
    await child.exited;
    clearTimeout(timer);
  }

  /** The stand-in service on a port it picks itself, so that nothing else
      listening on this computer is in the way; the programs started after
      it talk to it (a test build reads its address from the environment).
      Its address is kept in `standinOrigin`. */
  async startStandin() {
    const ready = path.join(this.work, 'standin-ready');
    const standin = this.start('node', [this.standinMain, '--port', '0', '--confirm-sign-in=0',
      '--data', path.join(this.work, 'standin'), '--ready-file', ready], 'standin.log');
    await waitFor('the stand-in service', () => fs.existsSync(ready), { seconds: 30 });
    this.standinOrigin = fs.readFileSync(ready, 'utf8').trim();
    this.environment.QUILLARK_TEST_SERVICE_ORIGIN = this.standinOrigin;
    return standin;
  }

  /** The stand-in's control address `name` (state, secrets, ...) as JSON. */
  async control(name) {
    return (await fetch(`${this.standinOrigin}/_control/${name}`)).json();
  }

  /** Helpers started from this build's folder (other tests may run their own). */
  helperProcesses() {
    const folder = path.dirname(this.standalone);
    return fs.readdirSync('/proc').filter((pid) => /^\d+$/.test(pid)).filter((pid) => {
      try {
        const command = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
        return command === path.join(folder, 'quillark-webview');
      } catch {
        return false;
      }
    });
  }

  /** Starts the Standalone and connects to its page once it has booted;
      `except` names driver sockets of earlier helpers. */
  async openStandalone(except = []) {
    const began = Date.now();
    const app = this.start(this.standalone, [], 'standalone.log');
    const page = await PageDriver.connect(this.driverFolder, { except });
    await waitFor('the page to boot', () => page.run('return document.readyState === "complete" && !!document.querySelector("main, [data-screen]");'));
    return { app, page, began };
  }

  /** From the sign-in page a fresh HOME shows to the balance of the signed-in account. */
  async signIn(opened) {
    const { page } = opened;
    await this.step('a fresh start shows the sign-in page', () =>
      waitFor('the sign-in screen', () => page.exists('[data-screen="signIn"]')));
    this.times.push(['editor open to sign-in page', Date.now() - opened.began]);
    await this.step('signing in shows the balance', async () => {
      await page.click('[data-test="sign-in"]');
      await waitFor('the balance', async () => (await page.text('[data-test="balance"]')) === '200');
    });
    this.check('the sign-in opened the verification address in the browser',
      fs.existsSync(this.opened) && /^https?:\/\/127\.0\.0\.1:/m.test(fs.readFileSync(this.opened, 'utf8')));
  }

  /** Quits as a user does: closing the window and an interrupt both end the
      application through its own quit, which tears the plug-in down; it must
      end cleanly and leave no page helper. */
  async closeStandalone(opened) {
    opened.page.close();
    opened.app.kill('SIGINT');
    const timer = setTimeout(() => opened.app.kill('SIGKILL'), 30000);
    const { code, signal } = await opened.app.exited;
    clearTimeout(timer);
    if (code !== 0) throw new Error(`the Standalone ended with ${signal ?? `status ${code}`}`);
    await waitFor('no page helper left', () => this.helperProcesses().length === 0, { seconds: 30 });
  }

  /** Stops whatever is still running, prints the times, keeps the files of a
      failed (or kept) run and shows the ends of its logs; the exit status. */
  async finish({ keep = false } = {}) {
    for (const child of this.children) await this.stop(child);
    for (const [name, ms] of this.times) console.log(`time: ${name}: ${ms} ms`);
    if (this.failures > 0 || keep) {
      console.log(`the run's files are kept in ${this.work}`);
      for (const log of ['standalone.log', 'standin.log']) {
        const file = path.join(this.work, log);
        if (fs.existsSync(file)) console.log(`--- ${log}\n${fs.readFileSync(file, 'utf8').split('\n').slice(-25).join('\n')}`);
      }
    } else {
      fs.rmSync(this.work, { recursive: true, force: true });
    }
    return this.failures > 0 ? 1 : 0;
  }
}
