// The operator page's overview of the simulated station: the real server on a copy of config/sim, the page in
// headless Chromium (Debian's, driven by playwright-core). The page opens with the station's state at a glance:
// ready or not and why, the RF state (the automation left out by the configuration), the field against its set
// point, the boards' health, the pulses and their rate, the last refused write; numbers to 6 significant digits.
// A status's history names its values on the axis, the trigger number's plot keeps its time labels inside its
// card, and nothing the page loads is answered 404 (the icon included).
// Every wait is bounded. The screenshots are written to the working directory.
//
// Usage: node operator_page_overview_test.cjs <path to tessarel_server> <path to config/sim>
'use strict';

const path = require('path');
const fs = require('fs');
const { copyStation, launchBrowser, put, run, startServer, stopServer, waitForListening } =
  require('../../../platform/controlsystem/e2e/page_harness.cjs');

const server = path.resolve(process.argv[2]);
const sim = path.resolve(process.argv[3]);
const timeout = 60000;
const statusNames = ['OK', 'FAULT', 'OFF', 'WARNING'];

// Significant digits of a number as shown ("0.0259972" has 6, "50000" counts as whole).
function significantDigits(text) {
  if (!/^-?\d+(\.\d+)?(e[-+]?\d+)?$/.test(text) || !text.includes('.')) return 0;
  return text.replace(/^-/, '').replace(/e.*$/, '').replace('.', '').replace(/^0+/, '').length;
}

run(async ({ check }) => {
  const workdir = copyStation(sim, 'simstation-overview');
  const { child, logFile } = startServer(server, ['--listen', '127.0.0.1:0'], workdir);
  let context;
  try {
    const base = await waitForListening(logFile, child);
    context = await launchBrowser(workdir);
    const page = context.pages()[0] || await context.newPage();
    const pageErrors = [];
    const missing = [];
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    page.on('response', (response) => { if (response.status() === 404) missing.push(response.url()); });
    const row = (variable) => page.locator(`#overview dd[data-path="${variable}"]`);
    const text = async (variable, part = 'value') => (await row(variable).locator(`.${part}`).textContent()).trim();
    const until = async (what, predicate) => {
      const deadline = Date.now() + timeout;
      for (;;) {
        const value = await predicate();
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    };

    await page.goto(base + '/');
    await page.waitForSelector('body[data-ready=true]', { timeout });
    await page.waitForSelector('#overview:not([hidden])', { timeout });
    const titles = await page.locator('#overview h2').allTextContents();
    check(['Ready', 'RF and automation', 'Field (vector sum, flat-top)', 'Interlocks and firmware', 'Pulses',
      'Last event', 'This page'].every((title) => titles.includes(title)), `the overview's sections: ${titles}`);

    // ready or not, and why: the ready status as its chip, its message beside it
    const ready = await until('the ready status', async () => {
      const shown = await text('/Controller/readyStatus');
      return statusNames.includes(shown) && shown;
    });
    check(await row('/Controller/readyStatus').locator('.value.status').count() === 1,
      `the ready status shows as a chip (${ready}), its message as "${await text('/Controller/readyStatus_message')}"`);
    check(await row('/Automation/currentMode').count() === 0 && await row('/Devices/Adc0/status').count() === 1,
      'the automation, which the configuration leaves out, is not in the overview; the ADC board is');
    await until('CW mode by name', async () => (await text('/Controller/PulseShape/cwMode')) === 'off (0)');
    check(true, 'CW mode shows by name: "off (0)"');

    // the field against its set point, once the feed-forward fills the cavity
    await put(base, '/Controller/FeedForward/enable', true);
    const amplitude = '/Controller/VectorSum/DAQ/Statistics/amplitudeAverage';
    await until('the flat-top amplitude near 5 MV/m', async () => Math.abs(Number(await text(amplitude)) - 5) < 0.5);
    const against = await text(amplitude, 'extra');
    check(/^set point 5 MV\/m, [+−][\d.e-]+$/.test(against), `the amplitude against its set point: "${against}"`);
    check(await text('/Controller/FeedForward/enable_actual') === 'true', 'the feed-forward shows on');

    // the pulses and their rate
    const rate = await until('the pulse rate', async () => {
      const shown = await text('/Server/triggerNumber', 'extra');
      return /^[\d.]+ pulses\/s$/.test(shown) && Number.parseFloat(shown) > 0 && shown;
    });
    check(true, `the trigger number with its rate: ${await text('/Server/triggerNumber')}, ${rate}`);

    // numbers to 6 significant digits at most
    const values = await page.locator('#overview dd .value').allTextContents();
    const long = values.filter((shown) => significantDigits(shown.trim()) > 6);
    check(long.length === 0 && values.some((shown) => significantDigits(shown.trim()) > 0),
      `every number in the overview has at most 6 significant digits (${long.join(', ') || values.join(' | ')})`);

    // a refused write is the last one refused
    await page.fill('#search', 'SetPoint/amplitude');
    await page.click('#tree a[data-path="/Controller/SetPoint/amplitude"]');
    const setPoint = page.locator('.card[data-path="/Controller/SetPoint/amplitude"]');
    await setPoint.locator('input[name=value]').fill('"five"');
    await setPoint.locator('button[type=submit]').click();
    await setPoint.locator('.message:text("refused (400)")').waitFor({ timeout });
    const refusal = await page.locator('#overview dd.refusal .value').textContent();
    check(refusal.includes('/Controller/SetPoint/amplitude: refused (400)'), `the last refusal: "${refusal}"`);
    await page.screenshot({ path: path.join(process.cwd(), 'simstation_overview.png'), fullPage: true });

    // a status's history names the status values on its axis
    const status = '/TriggerIntervalMonitor/triggerStatus';
    await page.fill('#search', 'triggerStatus');
    await page.click(`#tree a[data-path="${status}"]`);
    await page.waitForSelector(`.card[data-path="${status}"] .plot.history canvas`, { timeout });
    const labels = await page.evaluate((p) => state.cards.get(p).plot.axes[1]._values, status);
    check(JSON.stringify(labels) === JSON.stringify(statusNames), `the status history's axis: ${labels}`);

    // the trigger number's time labels stay inside the card: the plot fits its box, with room right of the data
    const trigger = '/Server/triggerNumber';
    await page.fill('#search', 'Server/triggerNumber');
    await page.click(`#tree a[data-path="${trigger}"]`);
    await page.waitForFunction((p) => Number(document.querySelector(`.card[data-path="${p}"] .plot.history`)
      ?.getAttribute('data-points')) >= 5, trigger, { timeout });
    const fit = await page.evaluate((p) => {
      const card = document.querySelector(`.card[data-path="${p}"]`).getBoundingClientRect();
      const plot = state.cards.get(p).plot;
      const canvas = plot.root.querySelector('canvas').getBoundingClientRect();
      const data = plot.over.getBoundingClientRect();
      return { card: card.right, canvas: canvas.right, data: data.right };
    }, trigger);
    check(fit.canvas <= fit.card && fit.canvas - fit.data >= 20,
      `the trigger plot ends inside its card (${fit.canvas} <= ${fit.card}) with room for the last time label ` +
      `(${fit.canvas - fit.data} px right of the data)`);
    await page.locator(`.card[data-path="${trigger}"]`).screenshot({ path: path.join(process.cwd(),
      'simstation_trigger_card.png') });
    await page.locator(`.card[data-path="${status}"]`).screenshot({ path: path.join(process.cwd(),
      'simstation_status_history.png') });

    const icon = await fetch(`${base}/favicon.ico`);
    check(icon.status === 200 && missing.length === 0, `the icon is served and nothing is answered 404 (${missing})`);
    check(pageErrors.length === 0, `no script errors on the page ${pageErrors.join('; ')}`);
  } finally {
    if (context) await context.close();
    await stopServer(child, 20000);
    fs.rmSync(workdir, { recursive: true, force: true });
  }
  if (child.exitCode !== 0) throw new Error(`server exit status ${child.exitCode} after SIGTERM`);
});
