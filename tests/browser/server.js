'use strict';
// The pieces the browser tests share: the built server on port 8080 in a
// scratch directory, and the system's Chromium.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const repoRoot = path.resolve(__dirname, '..', '..');
const binary = path.resolve(process.env.LEXAVANE_BINARY || path.join(repoRoot, 'build/test/src/lexavane'));
const port = 8080;
const baseUrl = `http://127.0.0.1:${port}`;

// Flags that keep Chromium from reaching for the network or a GPU.
const chromiumFlags = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-dev-shm-usage',
];

let server;
let serverLog = '';
let workDir;

function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  throw new Error('Chromium not found: install it (apt-get install chromium) or set CHROMIUM_PATH');
}

function portAnswers() {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.setTimeout(1000);
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
    socket.once('timeout', () => { socket.destroy(); resolve(false); });
  });
}

async function startServer() {
  if (!fs.existsSync(binary)) throw new Error(`no server at ${binary}: build it first or set LEXAVANE_BINARY`);
  if (await portAnswers()) throw new Error(`port ${port} is already in use; stop whatever listens there`);
  // A scratch working directory, so that no words/words.txt of a developer's
  // checkout changes the results.
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'lexavane-browser-'));
  server = spawn(binary, [], { cwd: workDir, stdio: ['ignore', 'pipe', 'pipe'] });
  server.stdout.on('data', (chunk) => { serverLog += chunk; });
  server.stderr.on('data', (chunk) => { serverLog += chunk; });
  let exited = null;
  server.once('exit', (code, signal) => { exited = { code, signal }; });
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline) {
    if (exited) throw new Error(`server exited early (${JSON.stringify(exited)}):\n${serverLog}`);
    if (await portAnswers()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`server did not listen on ${port} within 20 s:\n${serverLog}`);
}

function stopServer() {
  if (server && server.exitCode === null && server.signalCode === null) server.kill('SIGTERM');
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
  workDir = undefined;
}

module.exports = { baseUrl, chromiumFlags, findChromium, startServer, stopServer };
