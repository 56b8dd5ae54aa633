// Opens the live view of a running tavrix in Debian's headless chromium: every sensor's value
// shown within 2 s of its store, one chart point more per poll, the page behind a proxy's prefix,
// and a page on another origin reading /sensors with CORS on and refused with it off.
//
//   node live_page_test.mjs <base-url> <proxied-page-url> <other-origin-page-url>
//                           <cors-off-base-url> <screenshot.png> <sensor name>...
//
// Exit 0 when every check passed; otherwise the failures are on standard error.
import { launchChromium } from "./launch.mjs";

const kStepTimeoutMs = 15000;
// The page must show a reading this soon after its store.
const kShownWithinMs = 2000;

const [baseUrl, proxiedUrl, otherPage, corsOffUrl, screenshot, ...sensorNames] = process.argv.slice(2);
if (!screenshot || sensorNames.length === 0) {
  console.error("usage: node live_page_test.mjs <base> <proxied page> <other page> <cors-off base> <png> <name>...");
  process.exit(2);
}
const failures = [];
const fail = (message) => failures.push(message);

const browser = await launchChromium(kStepTimeoutMs);

function watchPage(page, label) {
  page.setDefaultTimeout(kStepTimeoutMs);
  page.on("pageerror", (e) => fail(`${label}: script error on the page: ${e.message}`));
  page.on("requestfailed", (r) => fail(`${label}: request failed: ${r.url()} (${r.failure()?.errorText})`));
  page.on("response", (r) => {
    if (r.status() >= 400) fail(`${label}: ${r.url()} answered ${r.status()}`);
  });
}

// Waits for the next reading of `name` on the page; gives how long after its store it showed and the
// chart's points before and after.
async function nextReading(page, name) {
  return page.evaluate(([name, timeout]) => new Promise((resolve, reject) => {
    const card = document.querySelector(`.card[data-sensor="${CSS.escape(name)}"]`);
    if (!card) return reject(new Error(`no card for ${name}`));
    const before = { created: card.dataset.created, points: Number(card.dataset.points) };
    const observer = new MutationObserver(() => {
      if (card.dataset.created === before.created) return;
      observer.disconnect();
      resolve({ lagMs: Date.now() - Date.parse(card.dataset.created), before: before.points,
                after: Number(card.dataset.points), value: card.dataset.value,
                shown: card.querySelector(".value").textContent });
    });
    observer.observe(card, { attributes: true });
    setTimeout(() => reject(new Error(`no new reading of ${name} within ${timeout} ms`)), timeout);
  }), [name, kStepTimeoutMs]);
}

async function checkLivePage(page, url, label) {
  await page.goto(url, { waitUntil: "load" });
  for (const name of sensorNames) await page.locator(`.card[data-sensor="${name}"]`).waitFor();
  await page.locator("#conn", { hasText: "connected" }).waitFor();
  await page.locator("#dev", { hasText: "device answering" }).waitFor();
  const results = await Promise.all(sensorNames.map((name) => nextReading(page, name)));
  results.forEach((r, i) => {
    if (r.lagMs > kShownWithinMs) fail(`${label}: ${sensorNames[i]} shown ${r.lagMs} ms after its store`);
    if (r.after !== Math.min(r.before + 1, 500)) fail(`${label}: ${sensorNames[i]}'s chart went from ${r.before} to ${r.after} points`);
    if (r.shown !== r.value) fail(`${label}: ${sensorNames[i]} shows ${r.shown}, not ${r.value}`);
  });
  const second = await nextReading(page, sensorNames[0]);
  if (second.after !== second.before + 1) fail(`${label}: the chart went from ${second.before} to ${second.after} points`);
  return results;
}

async function crossOriginRead(page, base) {
  await page.goto(otherPage, { waitUntil: "load" });
  return page.evaluate(async (url) => {
    try {
      const r = await fetch(url);
      return { ok: true, names: Object.keys(await r.json()) };
    } catch (e) {
      return { ok: false, error: String(e) };
    }
  }, `${base}/sensors?limit=1`);
}

try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  watchPage(page, "live page");
  const results = await checkLivePage(page, `${baseUrl}/live/`, "live page");
  console.log(`ok: live page; lags ${results.map((r) => r.lagMs).join(", ")} ms`);
  // A moment for the chart's new point to be drawn before the picture.
  await page.waitForTimeout(300);
  await page.screenshot({ path: screenshot, fullPage: true });

  const phone = await browser.newPage({ viewport: { width: 390, height: 844 } });
  watchPage(phone, "proxied page");
  await checkLivePage(phone, proxiedUrl, "proxied page");
  console.log("ok: live page behind the proxy's prefix");

  const other = await browser.newPage();
  // The other origin's page may not read tavrix without CORS: that failure is expected below.
  other.on("pageerror", (e) => fail(`other origin: script error: ${e.message}`));
  const allowed = await crossOriginRead(other, baseUrl);
  if (!allowed.ok || !sensorNames.every((n) => allowed.names.includes(n)))
    fail(`other origin could not read /sensors with CORS on: ${JSON.stringify(allowed)}`);
  const refused = await crossOriginRead(other, corsOffUrl);
  if (refused.ok) fail(`other origin read /sensors with CORS off: ${JSON.stringify(refused)}`);
  console.log(`ok: another origin reads /sensors with CORS on, and is refused with it off (${refused.error})`);
} catch (e) {
  fail(String(e?.stack || e));
} finally {
  await browser.close();
}
if (failures.length > 0) {
  for (const f of failures) console.error(f);
  process.exit(1);
}
