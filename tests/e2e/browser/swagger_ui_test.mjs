// Opens the API browser page of a running tavrix in Debian's headless chromium, runs GET /sensors
// through "Try it out" and "Execute", and checks the answer shown.
//
//   node swagger_ui_test.mjs <base-url> <screenshot.png> <sensor name>...
//
// Exit 0 when every check passed; otherwise the failures are on standard error. The screenshot is
// taken in both cases (when the page got that far), so a failure can be looked at.
import { launchChromium } from "./launch.mjs";

// Every wait is bounded: the whole run takes a few seconds when the page works.
const kStepTimeoutMs = 15000;

const [baseUrl, screenshot, ...sensorNames] = process.argv.slice(2);
if (!baseUrl || !screenshot || sensorNames.length === 0) {
  console.error("usage: node swagger_ui_test.mjs <base-url> <screenshot.png> <sensor name>...");
  process.exit(2);
}
const origin = new URL(baseUrl).origin;
const failures = [];
const fail = (message) => failures.push(message);

const browser = await launchChromium(kStepTimeoutMs);
let page;
try {
  page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  page.setDefaultTimeout(kStepTimeoutMs);
  page.on("pageerror", (e) => fail(`script error on the page: ${e.message}`));
  const offsiteFailures = [];
  page.on("requestfailed", (r) => {
    const failure = `${r.url()} (${r.failure()?.errorText})`;
    if (new URL(r.url()).origin === origin) fail(`request failed: ${failure}`);
    else offsiteFailures.push(failure);
  });
  page.on("response", (r) => {
    if (new URL(r.url()).origin === origin && r.status() >= 400) fail(`${r.url()} answered ${r.status()}`);
  });

  // "load" waits for the style sheets too, the unreachable web-font one included.
  await page.goto(`${baseUrl}/swagger/index.html`, { waitUntil: "load" });
  await page.locator(".swagger-ui .topbar").waitFor();

  const operations = page.locator(".opblock-summary-path");
  await operations.first().waitFor();
  const paths = await operations.evaluateAll((spans) => spans.map((s) => s.dataset.path));
  for (const want of ["/sensors", "/sensors/{name}"]) {
    if (!paths.includes(want)) fail(`operation ${want} not shown; saw ${JSON.stringify(paths)}`);
  }

  const listAll = page.locator(".opblock.opblock-get", {
    has: page.locator('.opblock-summary-path[data-path="/sensors"]'),
  });
  await listAll.locator(".opblock-summary").click();
  await listAll.locator("button.try-out__btn").click();
  await listAll.locator("button.execute").click();

  const response = listAll.locator(".live-responses-table .response");
  await response.waitFor();
  const code = (await response.locator(".response-col_status").innerText()).trim();
  if (code !== "200") fail(`status shown is ${code}, want 200`);
  const body = await response.locator(".response-col_description pre").first().innerText();
  for (const name of sensorNames) {
    if (!body.includes(`"${name}"`)) fail(`sensor ${name} missing from the response panel:\n${body}`);
  }

  if (failures.length === 0) {
    console.log(`ok: both operations shown; GET /sensors answered 200 with ${sensorNames.join(", ")}`);
    console.log(`offline requests that failed quietly: ${offsiteFailures.join(", ") || "none"}`);
  }
} catch (e) {
  fail(e.stack || String(e));
} finally {
  if (page) {
    await page.screenshot({ path: screenshot, fullPage: true }).catch((e) => fail(`screenshot: ${e.message}`));
  }
  await browser.close();
}
for (const f of failures) console.error(`FAIL: ${f}`);
process.exitCode = failures.length === 0 ? 0 : 1;
