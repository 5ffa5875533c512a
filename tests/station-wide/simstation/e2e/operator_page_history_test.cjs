// What the operator page shows of writes and of the history of scalars on the simulated station: the
// real server on a copy of config/sim, the page in headless Chromium (Debian's, driven by
// playwright-core).
// - A set-back that changes the value says what changed ("limited to 0.004, was 0.002"), one that keeps
//   it says "set back to"; a refused or set-back text leaves the input box.
// - Settings are plotted as steps, measured values as lines; the trigger number has its own plot,
//   against time; the value axis is as wide as its numbers, so its unit label never covers them.
// Every wait is bounded. The screenshot is written to the working directory.
//
// Usage: node operator_page_history_test.cjs <path to tessarel_server> <path to config/sim>
'use strict';

const path = require('path');
const fs = require('fs');
const { copyStation, launchBrowser, put, run, startServer, stopServer, waitForListening } =
  require('../../../platform/controlsystem/e2e/page_harness.cjs');

const server = path.resolve(process.argv[2]);
const sim = path.resolve(process.argv[3]);
const timeout = 60000;
const scale = '/Controller/Output/Calibration/scale';
const setPoint = '/Controller/SetPoint/amplitude';
const measured = '/AdcBoard0/Channel0/Statistics/powerAverage';
const trigger = '/Server/triggerNumber';
const wide = '/AdcBoard0/Channel0/Filter/frequency';

async function value(base, variable) {
  return (await (await fetch(`${base}/api/variables${variable}`)).json()).value;
}

// Opens the card of `variable` and waits for its value.
async function openCard(page, variable) {
  await page.fill('#search', variable.split('/').pop());
  await page.click(`#tree a[data-path="${variable}"]`);
  const card = page.locator(`.card[data-path="${variable}"]`);
  await card.locator('.stamp:text("version")').waitFor({ timeout });
  return card;
}

// Writes `text` through the card's form; gives the message once it is no longer empty nor pending,
// and what the input box holds then.
async function writeThroughCard(card, text) {
  const message = card.locator('.message');
  await message.evaluate((node) => { node.textContent = ''; });
  await card.locator('input[name=value]').fill(text);
  await card.locator('button[type=submit]').click();
  await card.locator('.message:not(:empty):not(.pending)').waitFor({ timeout });
  return { text: await message.textContent(), input: await card.locator('input[name=value]').inputValue() };
}

// Waits until the history plot of `variable` holds at least `points` points; gives how it is drawn.
async function history(page, variable, points) {
  await page.waitForSelector(`.card[data-path="${variable}"] .plot.history canvas`, { timeout });
  const deadline = Date.now() + timeout;
  for (;;) {
    const shown = await page.evaluate((p) => {
      const plot = state.cards.get(p).plot;
      const box = document.querySelector(`.card[data-path="${p}"] .plot.history`);
      return plot ? { points: plot.data[0].length, drawn: box.getAttribute('data-drawn'),
        xTime: plot.scales.x.time, xLabel: plot.axes[0].label, ys: Array.from(plot.data[1]) } : null;
    }, variable);
    if (shown && shown.points >= points) return shown;
    if (Date.now() > deadline) throw new Error(`no plot of ${points} points of ${variable}: ${JSON.stringify(shown)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The value axis of the history plot of `variable`: its width and the width its numbers need.
function valueAxis(page, variable) {
  return page.evaluate((p) => {
    const plot = state.cards.get(p).plot;
    const axis = plot.axes[1];
    plot.ctx.font = axis.font[0];
    const widest = Math.max(...axis._values.map((text) => plot.ctx.measureText(text).width / devicePixelRatio));
    return { size: axis._size, needed: widest + axis.ticks.size + axis.gap, label: axis.label, values: axis._values };
  }, variable);
}

run(async ({ check }) => {
  const workdir = copyStation(sim, 'simstation-page-history');
  const { child, logFile } = startServer(server, ['--listen', '127.0.0.1:0'], workdir);
  let context;
  try {
    const base = await waitForListening(logFile, child);
    const deadline = Date.now() + 120000;
    while (!((await value(base, trigger)) >= 10)) {
      if (Date.now() > deadline) throw new Error('no pulses within 120 s');
      await new Promise((r) => setTimeout(r, 100));
    }
    context = await launchBrowser(workdir);
    const page = context.pages()[0] || await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    await page.goto(base + '/');
    await page.waitForSelector('body[data-ready=true]', { timeout });

    // a set-back that changes the value, one that keeps it, a refusal
    const scaleCard = await openCard(page, scale);
    const before = await value(base, scale);
    const limit = await value(base, '/OutputVectorCorrection/totalScaleMax');
    check(before < limit, `the scale (${before}) starts below its limit (${limit})`);
    const limited = await writeThroughCard(scaleCard, '5');
    check(limited.text.startsWith(`limited to ${limit}, was ${before}: `) && limited.text.includes('totalScaleMax'),
      `a write of 5 to the scale says what changed, with the reason ("${limited.text}")`);
    check(limited.input === '', `the set-back text leaves the input box ("${limited.input}")`);
    const kept = await writeThroughCard(scaleCard, '5');
    check(kept.text.startsWith(`set back to ${limit}: `), `a write that keeps the value says "set back to" ("${kept.text}")`);
    const refused = await writeThroughCard(scaleCard, '"much"');
    check(refused.text.startsWith('refused (400): '), `a value of the wrong type is refused ("${refused.text}")`);
    check(refused.input === '', `the refused text leaves the input box ("${refused.input}")`);
    await put(base, scale, before);

    // a setting as steps, a measured value as lines, the trigger number against time
    const setPointCard = await openCard(page, setPoint);
    const start = await value(base, setPoint);
    for (const step of [start + 0.5, start - 0.5, start]) {
      await writeThroughCard(setPointCard, String(step));
    }
    const setting = await history(page, setPoint, 3);
    check(setting.drawn === 'steps', `the set point is drawn as steps (${setting.drawn}, ${setting.ys})`);
    await openCard(page, measured);
    const line = await history(page, measured, 3);
    check(line.drawn === 'lines', `a measured power is drawn as a line (${line.drawn})`);
    await openCard(page, trigger);
    const triggers = await history(page, trigger, 3);
    check(triggers.xTime === true && triggers.xLabel === 'time' && triggers.drawn === 'steps',
      `the trigger number has a plot of its own, against time (${JSON.stringify(triggers).slice(0, 120)})`);

    // numbers of six digits and more: the axis makes room for them before its unit label
    const wideCard = await openCard(page, wide);
    const frequency = await value(base, wide);
    await writeThroughCard(wideCard, String(frequency + 123456.5));
    await writeThroughCard(wideCard, String(frequency));
    await history(page, wide, 2);
    for (const variable of [wide, setPoint, measured]) {
      const axis = await valueAxis(page, variable);
      check(axis.size >= axis.needed,
        `the value axis of ${variable} is as wide as its numbers (${axis.size} >= ${axis.needed.toFixed(1)} px for ` +
        `${axis.values.join(' ')}) and its label "${axis.label}" beyond them`);
    }

    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(process.cwd(), 'operator_page_history.png'), fullPage: true });
    check(pageErrors.length === 0, `no script errors on the page ${pageErrors.join('; ')}`);
  } finally {
    if (context) await context.close();
    await stopServer(child, 20000);
    fs.rmSync(workdir, { recursive: true, force: true });
  }
  if (child.exitCode !== 0) throw new Error(`server exit status ${child.exitCode} after SIGTERM`);
});
