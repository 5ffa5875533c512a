// What the operator page shows for a write on the simulated station: the real server on a copy of
// config/sim, the page in headless Chromium (Debian's, driven by playwright-core). An accepted write
// shows "written", a write the station clamps shows "limited to" the value in force, the value before
// and the module's reason, and a write the station refuses shows the refusal with its rule. Every wait
// is bounded.
//
// Usage: node write_answers_page_test.cjs <path to tessarel_server> <path to config/sim>
'use strict';

const path = require('path');
const fs = require('fs');
const { copyStation, launchBrowser, run, startServer, stopServer, waitForListening } =
  require('../../../platform/controlsystem/e2e/page_harness.cjs');

const server = path.resolve(process.argv[2]);
const sim = path.resolve(process.argv[3]);
const timeout = 60000;
const scale = '/Controller/Output/Calibration/scale';
const limitPath = '/OutputVectorCorrection/totalScaleMax';
const directory = '/MicroDAQ/directory';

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

// Writes `text` through the card's form and gives the message shown once it is no longer empty.
async function writeThroughCard(card, text) {
  const message = card.locator('.message');
  await message.evaluate((node) => { node.textContent = ''; });
  await card.locator('input[name=value]').fill(text);
  await card.locator('button[type=submit]').click();
  await card.locator('.message:not(:empty):not(.pending)').waitFor({ timeout });
  return { text: await message.textContent(), classes: await message.getAttribute('class') };
}

run(async ({ check }) => {
  const workdir = copyStation(sim, 'simstation-answers-page');
  const { child, logFile } = startServer(server, ['--listen', '127.0.0.1:0'], workdir);
  let context;
  try {
    const base = await waitForListening(logFile, child);
    // the modules answer writes once they run: the board pulses then
    const deadline = Date.now() + 120000;
    while (!((await value(base, '/Server/triggerNumber')) >= 10)) {
      if (Date.now() > deadline) throw new Error('no pulses within 120 s');
      await new Promise((r) => setTimeout(r, 100));
    }
    context = await launchBrowser(workdir);
    const page = context.pages()[0] || await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    await page.goto(base + '/');
    await page.waitForSelector('body[data-ready=true]', { timeout });

    const card = await openCard(page, scale);
    const accepted = await writeThroughCard(card, '0.0023');
    check(accepted.text === 'written' && accepted.classes.includes(' ok'),
      `an accepted write of the scale shows "written" in the colour of success ("${accepted.text}")`);
    check(await value(base, scale) === 0.0023, 'and the station holds the written value');

    const limit = await value(base, limitPath);
    const clamped = await writeThroughCard(card, String(limit * 5));
    check(clamped.text.startsWith(`limited to ${limit}, was 0.0023: `) &&
      clamped.text.includes('kept within totalScaleMin') && !clamped.classes.includes(' ok'),
      `a write above totalScaleMax (${limit}) shows the value it was limited to, the value before and the module's ` +
      `reason ("${clamped.text}")`);

    const directoryCard = await openCard(page, directory);
    const refused = await writeThroughCard(directoryCard, '../outside');
    check(refused.text.startsWith('refused (400): ') && refused.text.includes("directory '../outside' refused: it lies outside") &&
      !refused.classes.includes(' ok'),
      `a recorder directory outside the working directory is refused at the write, naming the rule ("${refused.text}")`);
    check(await value(base, directory) !== '../outside', 'and the directory keeps its value');

    await page.screenshot({ path: path.join(process.cwd(), 'write_answers_page.png') });
    check(pageErrors.length === 0, `no script errors on the page ${pageErrors.join('; ')}`);
  } finally {
    if (context) await context.close();
    await stopServer(child, 20000);
    fs.rmSync(workdir, { recursive: true, force: true });
  }
  if (child.exitCode !== 0) throw new Error(`server exit status ${child.exitCode} after SIGTERM`);
});
