// Debian's chromium as the browser tests start it: headless, offline but for the loopback address.
import { chromium } from "playwright-core";

export function launchChromium(timeout) {
  return chromium.launch({
    // Debian's chromium; playwright never downloads a browser of its own here.
    executablePath: process.env.CHROMIUM_BIN || "/usr/bin/chromium",
    headless: true,
    timeout,
    // playwright adds --headless and a fresh --user-data-dir (a temporary folder it removes).
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run",
      // The same offline world on every machine: only the loopback address resolves, so a page's
      // link to the internet fails here exactly as it does on a machine without internet.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
    ],
  });
}
