'use strict';
// Starts the built server in a scratch directory, drives the system's
// Chromium against it at a desktop and a phone size, and checks what a
// person sees: the form and results layout, the design tokens and fonts, no
// sideways scrolling, no console errors and no serious accessibility faults.
//
//   LEXAVANE_BINARY  the built executable (default: build/test/src/lexavane)
//   CHROMIUM_PATH    the browser (default: `chromium` on PATH)
//   ARTIFACTS_DIR    where screenshots go (default: tests/browser/artifacts)

const { test, after, before } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { baseUrl, chromiumFlags, findChromium, startServer, stopServer } = require('./server');

const artifacts = path.resolve(process.env.ARTIFACTS_DIR || path.join(__dirname, 'artifacts'));

// The whole run is bounded: whatever hangs, the process ends by itself.
const overallLimitMs = 150_000;
const watchdog = setTimeout(() => {
  console.error(`browser test: gave up after ${overallLimitMs / 1000} s`);
  stopServer();
  process.exit(1);
}, overallLimitMs);
watchdog.unref();

const tokens = {
  '--ink': '#1f1c1a',
  '--panel': 'rgba(255, 250, 244, 0.88)',
  '--accent': '#b24c2d',
  '--accent-dark': '#7a2e19',
  '--muted': '#6d6256',
  '--line': 'rgba(52, 37, 28, 0.12)',
  '--shadow': '0 24px 60px rgba(82, 44, 19, 0.18)',
};

const viewports = [
  { name: 'wide', width: 1280, height: 900, formColumns: 3, resultColumns: 2, shellWidth: 1080 },
  { name: 'narrow', width: 390, height: 844, formColumns: 1, resultColumns: 1, shellWidth: 390 - 24 },
];

let browser;

before(async () => {
  await startServer();
  fs.mkdirSync(artifacts, { recursive: true });
  browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: chromiumFlags,
    timeout: 30_000,
  });
});

after(async () => {
  if (browser) await browser.close();
  stopServer();
});

// The boxes and computed styles the checks below read, gathered in the page.
function measure() {
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width };
  };
  const style = (selector) => getComputedStyle(document.querySelector(selector));
  const root = getComputedStyle(document.documentElement);
  const tokenNames = ['--ink', '--panel', '--accent', '--accent-dark', '--muted', '--line', '--shadow'];
  const sheet = [...document.styleSheets].find((s) => s.href && s.href.endsWith('/static/styles.css'));
  return {
    stylesheetRules: sheet ? sheet.cssRules.length : 0,
    tokens: Object.fromEntries(tokenNames.map((n) => [n, root.getPropertyValue(n).trim()])),
    scrollWidth: document.documentElement.scrollWidth,
    clientWidth: document.documentElement.clientWidth,
    shell: box(document.querySelector('.shell')),
    formFields: [...document.querySelectorAll('.search-form > *')].map(box),
    formColumns: style('.search-form').gridTemplateColumns.split(' ').length,
    cards: [...document.querySelectorAll('.results-grid > *')].map(box),
    resultColumns: style('.results-grid').gridTemplateColumns.split(' ').length,
    rows: document.querySelectorAll('.results-list li').length,
    description: document.querySelector('meta[name="description"]')?.content ?? '',
    lettersInput: Object.fromEntries(['autocapitalize', 'autocorrect', 'spellcheck', 'autocomplete']
      .map((name) => [name, document.querySelector('input[name="letters"]').getAttribute(name)])),
    bestWord: document.querySelector('.best-card h2').textContent.trim(),
    body: { color: style('body').color, fontFamily: style('body').fontFamily, margin: style('body').margin,
            backgroundImage: style('body').backgroundImage },
    h1: { fontFamily: style('h1').fontFamily },
    bestHeading: { fontFamily: style('.best-card h2').fontFamily },
    eyebrow: { color: style('.eyebrow').color, textTransform: style('.eyebrow').textTransform },
    lede: { color: style('.lede').color },
    panel: { backgroundColor: style('.panel').backgroundColor, borderTopColor: style('.panel').borderTopColor,
             borderRadius: style('.panel').borderTopLeftRadius, boxShadow: style('.panel').boxShadow,
             backdropFilter: style('.panel').backdropFilter },
    button: { color: style('.search-form button').color, backgroundImage: style('.search-form button').backgroundImage },
  };
}

const near = (a, b, slack = 1.5) => Math.abs(a - b) <= slack;

for (const viewport of viewports) {
  test(`search page at ${viewport.width}x${viewport.height}`, { timeout: 60_000 }, async () => {
    const context = await browser.newContext({ viewport: { width: viewport.width, height: viewport.height } });
    const page = await context.newPage();
    page.setDefaultTimeout(10_000);
    const problems = [];
    page.on('console', (message) => { if (message.type() === 'error') problems.push(`console: ${message.text()}`); });
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
    page.on('response', (response) => {
      if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
    });
    try {
      await page.goto(`${baseUrl}/`, { waitUntil: 'load' });
      await page.getByLabel('Letters').fill('triangle');
      await Promise.all([
        page.waitForURL(/[?&]letters=triangle/),
        page.getByRole('button', { name: 'Find best word' }).click(),
      ]);
      await page.waitForSelector('.results-grid');
      await page.waitForLoadState('load');

      const m = await page.evaluate(measure);
      assert.ok(m.stylesheetRules > 0, 'the stylesheet loaded');
      assert.deepEqual(m.tokens, tokens, 'colour tokens on the root');
      assert.ok(m.rows >= 2, `results listed (${m.rows} rows)`);
      assert.ok(m.bestWord.length >= 3, `a best word (${m.bestWord})`);
      assert.match(m.description, /\bletters\b/, 'a description for search results');
      // Phone keyboards must leave a rack as typed: no capitals, corrections or underlines.
      assert.deepEqual(m.lettersInput,
        { autocapitalize: 'none', autocorrect: 'off', spellcheck: 'false', autocomplete: 'off' }, 'letters input');

      // Tokens and fonts applied to the elements that use them.
      assert.equal(m.body.color, 'rgb(31, 28, 26)', 'body text in --ink');
      assert.equal(m.body.margin, '0px');
      assert.match(m.body.fontFamily, /^Aptos, "Segoe UI", sans-serif$/);
      assert.match(m.body.backgroundImage, /radial-gradient.*rgba\(255, 212, 166, 0\.7\).*radial-gradient.*rgba\(184, 102, 70, 0\.22\).*linear-gradient\(135deg/);
      assert.match(m.h1.fontFamily, /^Georgia, "Times New Roman", serif$/);
      assert.match(m.bestHeading.fontFamily, /^Georgia/);
      assert.equal(m.eyebrow.color, 'rgb(122, 46, 25)', 'eyebrow in --accent-dark');
      assert.equal(m.eyebrow.textTransform, 'uppercase');
      assert.equal(m.lede.color, 'rgb(109, 98, 86)', 'introduction in --muted');
      assert.equal(m.panel.backgroundColor, 'rgba(255, 250, 244, 0.88)', 'cards in --panel');
      assert.equal(m.panel.borderTopColor, 'rgba(52, 37, 28, 0.12)', 'card border in --line');
      assert.equal(m.panel.borderRadius, '24px');
      assert.match(m.panel.boxShadow, /rgba\(82, 44, 19, 0\.18\) 0px 24px 60px/);
      assert.equal(m.panel.backdropFilter, 'blur(10px)');
      assert.equal(m.button.color, 'rgb(255, 248, 243)');
      assert.match(m.button.backgroundImage, /linear-gradient\(.*rgb\(178, 76, 45\).*rgb\(122, 46, 25\)\)/);

      // Layout as a person sees it.
      assert.ok(m.scrollWidth <= m.clientWidth, `no sideways scrolling (${m.scrollWidth} > ${m.clientWidth})`);
      assert.ok(near(m.shell.width, viewport.shellWidth), `shell ${m.shell.width}px wide, want ${viewport.shellWidth}`);
      assert.equal(m.formColumns, viewport.formColumns, 'search form columns');
      assert.equal(m.resultColumns, viewport.resultColumns, 'results grid columns');
      assert.equal(m.formFields.length, 3, 'letters, minimum length, button');
      assert.equal(m.cards.length, 2, 'best card and results card');
      const [letters, minimum, button] = m.formFields;
      const [best, others] = m.cards;
      if (viewport.formColumns === 3) {
        assert.ok(letters.right <= minimum.left && minimum.right <= button.left, 'form fields side by side');
        assert.ok(near(letters.bottom, button.bottom) && near(minimum.bottom, button.bottom), 'aligned to the bottom');
        assert.ok(letters.width > minimum.width, 'letters field the widest');
        assert.ok(best.right <= others.left && near(best.top, others.top), 'cards side by side');
      } else {
        assert.ok(letters.bottom <= minimum.top && minimum.bottom <= button.top, 'form fields stacked');
        assert.ok(near(letters.width, button.width), 'each field fills the column');
        assert.ok(best.bottom <= others.top && near(best.left, others.left), 'cards stacked');
      }

      // The button lifts under the pointer.
      const submit = page.getByRole('button', { name: 'Find best word' });
      await submit.hover();
      await page.waitForTimeout(300);
      const transform = await submit.evaluate((el) => getComputedStyle(el).transform);
      assert.equal(transform, 'matrix(1, 0, 0, 1, 0, -1)', 'hover lift');
      await page.mouse.move(0, 0);
      await page.waitForTimeout(300);

      await page.screenshot({ path: path.join(artifacts, `${viewport.name}.png`), fullPage: true });

      await page.addScriptTag({ path: require.resolve('axe-core') });
      const violations = await page.evaluate(async () => {
        const result = await window.axe.run(document, { resultTypes: ['violations'] });
        return result.violations
          .filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => `${v.id} (${v.impact}): ${v.help} at ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
      });
      assert.deepEqual(violations, [], 'serious or critical accessibility violations');
      assert.deepEqual(problems, [], 'console errors and failed requests');
    } finally {
      await context.close();
    }
  });
}
