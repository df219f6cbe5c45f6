#!/usr/bin/env node
// Starts the stand-in service from the command line (options.js lists the
// options). It answers on 127.0.0.1 only, and stops on SIGINT or SIGTERM,
// writing its state first when it keeps any.

import fs from 'node:fs';
import { StandIn } from './server.js';
import { parseArguments, usage } from './options.js';

async function main() {
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (error) {
    console.error(`standin: ${error.message}\n${usage}`);
    process.exit(2);
  }
  if (options.help) {
    console.log(usage);
    return;
  }
  const log = options.quiet ? () => {} : (line) => console.log(`standin: ${line}`);
  const standIn = new StandIn({ ...options, log });
  try {
    await standIn.listen();
  } catch (error) {
    console.error(`standin: cannot start: ${error.message}`);
    process.exit(1);
  }
  console.log(`standin: listening on ${standIn.origin}${options.dataDir ? `, keeping state in ${options.dataDir}` : ''}`);
  if (options.readyFile) {
    // Written whole, then renamed, so a reader never sees half an address.
    fs.writeFileSync(`${options.readyFile}.tmp`, `${standIn.origin}\n`);
    fs.renameSync(`${options.readyFile}.tmp`, options.readyFile);
  }
  const stop = async () => {
    await standIn.close();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main();
