// Opens the API browser page of a running tavrix in headless chromium, runs GET /sensors through
// "Try it out" and "Execute", and checks the answer shown. Usage: node swagger_ui_test.mjs <base-url>
// <screenshot.png> <sensor name>...
import { chromium } from "playwright-core";

const [baseUrl, screenshot, ...sensorNames] = process.argv.slice(2);
const fail = (message) => {
  console.error(`FAIL: ${message}`);
  process.exitCode = 1;
};

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_BIN || "/usr/bin/chromium",
  args: [
    "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-quic",
  ],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 1400 } });
  // No internet here: the web-font request must fail quietly without breaking the page.
  await page.goto(`${baseUrl}/swagger/index.html`, { waitUntil: "domcontentloaded", timeout: 20000 });

  const operations = page.locator(".opblock-summary-path");
  await operations.first().waitFor({ timeout: 20000 });
  const paths = await operations.allInnerTexts();
  for (const want of ["/sensors", "/sensors/{name}"]) {
    if (!paths.some((p) => p.replace(/\u200b/g, "").trim() === want)) fail(`operation ${want} not shown; saw ${paths}`);
  }

  const listAll = page.locator(".opblock").filter({ has: page.locator(".opblock-summary-path", { hasText: /^\/sensors$/ }) });
  await listAll.locator(".opblock-summary").click();
  await listAll.locator("button.try-out__btn").click();
  await listAll.locator("button.execute").click();

  const status = listAll.locator(".live-responses-table .response .response-col_status").first();
  await status.waitFor({ timeout: 20000 });
  const code = (await status.innerText()).trim();
  if (code !== "200") fail(`status shown is ${code}, want 200`);
  const body = await listAll.locator(".live-responses-table .response-col_description pre").first().innerText();
  for (const name of sensorNames) {
    if (!body.includes(`"${name}"`)) fail(`sensor ${name} missing from the response panel`);
  }
  await page.screenshot({ path: screenshot, fullPage: true });
  if (!process.exitCode) console.log(`ok: both operations shown, GET /sensors answered 200 with ${sensorNames.join(", ")}`);
} catch (e) {
  fail(e.stack || String(e));
} finally {
  await browser.close();
}
