// Audits the built server's page with Lighthouse in the system's Chromium:
// the empty form and a results page, each as a phone and as a desktop sees
// it. Performance, accessibility and best practices must score 100 and SEO
// at least 90; SEO cannot reach 100 because every path outside "/static/",
// "/robots.txt" too, answers with the search page, which is no robots file.
//
//   LEXAVANE_BINARY  the built executable (default: build/test/src/lexavane)
//   CHROMIUM_PATH    the browser (default: `chromium` on PATH)
//   ARTIFACTS_DIR    where the reports go (default: tests/browser/artifacts)

import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as chromeLauncher from 'chrome-launcher';
import lighthouse from 'lighthouse';
import desktopConfig from 'lighthouse/core/config/desktop-config.js';
import server from './server.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = path.resolve(process.env.ARTIFACTS_DIR || path.join(here, 'artifacts'));

// Each audit takes about eight seconds here, and there are eight to twelve;
// whatever hangs, the process ends by itself.
const overallLimitMs = 300_000;
const watchdog = setTimeout(() => {
  console.error(`lighthouse test: gave up after ${overallLimitMs / 1000} s`);
  server.stopServer();
  process.exit(1);
}, overallLimitMs);
watchdog.unref();

const categories = ['performance', 'accessibility', 'best-practices', 'seo'];
const leastScores = { performance: 1, accessibility: 1, 'best-practices': 1, seo: 0.9 };

const pages = [
  { name: 'empty', path: '/' },
  { name: 'results', path: '/?letters=triangle' },
];
// Lighthouse's own default is the phone; the desktop config also turns its
// simulated throttling down to a desktop's.
const formFactors = [
  { name: 'mobile', config: undefined },
  { name: 'desktop', config: desktopConfig },
];

let chrome;

before(async () => {
  await server.startServer();
  fs.mkdirSync(artifacts, { recursive: true });
  // The sandbox cannot start as root; anyone else keeps it.
  const rootOnly = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  chrome = await chromeLauncher.launch({
    chromePath: server.findChromium(),
    chromeFlags: ['--headless', ...rootOnly, ...server.chromiumFlags],
    // A first load before any audit: a cold browser's start-up work would
    // otherwise be counted against the first page as blocking time.
    startingUrl: `${server.baseUrl}/`,
    logLevel: 'silent',
  });
});

after(async () => {
  if (chrome) await chrome.kill();
  server.stopServer();
});

// The audits of `category` that lost points, with what Lighthouse says about them.
function failing(lhr, category) {
  return lhr.categories[category].auditRefs
    .filter((ref) => ref.weight > 0)
    .map((ref) => lhr.audits[ref.id])
    .filter((audit) => audit.score !== null && audit.score < 1)
    .map((audit) => `${audit.id} (${audit.score}): ${audit.title}${audit.displayValue ? ` [${audit.displayValue}]` : ''}`);
}

// One audit of `url`, its report kept as `name`.
async function runAudit(url, config, name) {
  const result = await lighthouse(
    url,
    { port: chrome.port, output: 'html', logLevel: 'error', onlyCategories: categories },
    config,
  );
  assert.ok(result, 'Lighthouse gave a result');
  fs.writeFileSync(path.join(artifacts, `lighthouse-${name}.html`), result.report);
  assert.equal(result.lhr.runtimeError, undefined, `runtime error: ${JSON.stringify(result.lhr.runtimeError)}`);
  return result.lhr;
}

for (const formFactor of formFactors) {
  for (const page of pages) {
    test(`lighthouse ${formFactor.name} ${page.name} page`, { timeout: 90_000 }, async () => {
      // Blocking time is measured on this machine's main thread and scaled
      // up to a phone's, so other load on the machine shows in it. As
      // Lighthouse's own advice on variability says, the median of several
      // runs is what counts: each category must meet its mark in two runs
      // of three, and the third runs only when the first two disagree.
      const runs = [];
      const decided = () => categories.every((c) => {
        const met = runs.filter((lhr) => lhr.categories[c].score >= leastScores[c]).length;
        return met >= 2 || runs.length - met >= 2;
      });
      while (runs.length < 3 && !(runs.length >= 2 && decided())) {
        const name = `${formFactor.name}-${page.name}-${runs.length + 1}`;
        const lhr = await runAudit(`${server.baseUrl}${page.path}`, formFactor.config, name);
        runs.push(lhr);
        const scores = Object.fromEntries(categories.map((c) => [c, lhr.categories[c].score]));
        const lost = categories.flatMap((c) => failing(lhr, c));
        console.log(`${name}: ${JSON.stringify(scores)}${lost.length ? `; lost: ${lost.join('; ')}` : ''}`);
      }
      for (const category of categories) {
        const sorted = runs.map((lhr) => lhr.categories[category].score).sort((a, b) => a - b);
        const met = sorted.filter((score) => score >= leastScores[category]).length;
        assert.ok(met >= 2, `${category} below ${leastScores[category]} in ${runs.length - met} of ${runs.length} runs ` +
          `(scores ${sorted.join(', ')}):\n  ` +
          runs.flatMap((lhr) => failing(lhr, category)).join('\n  '));
      }
    });
  }
}
