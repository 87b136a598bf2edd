// The two pages in Debian's Chromium against the real program: the start page reverses a text
// through the generated proxy, the invoker page lists the methods through DSAdmin and calls
// TCorvalisWS.EchoString. The program runs headless on free loopback ports (HTTP, and HTTPS with
// the demo's self-signed certificate, which the browser trusts by its key alone) with a demo
// configuration of its own.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const program = process.env.CORVALIS_PROGRAM || path.join(root, "build/corvalis-ws");
const chromiumPath = process.env.CORVALIS_CHROMIUM || "/usr/bin/chromium";
const START_TIMEOUT_MS = 60000;

let temp;
let server;
let serverOutput = "";
let baseUrl;
let httpsUrl;
let browser;
const passwords = {};

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Resolves once the program says it listens; rejects when it ends first or takes too long.
function startServer(port, httpsPort, config) {
  const child = spawn(program, ["--headless", "--port", String(port), "--https-port", String(httpsPort), "--config", config],
                      { stdio: ["ignore", "pipe", "pipe"] });
  serverOutput = "";
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("corvalis-ws did not start: " + serverOutput)), START_TIMEOUT_MS);
    const collect = (chunk) => {
      serverOutput += chunk;
      if (serverOutput.split("listening on").length > 2) {  // one line per scheme
        clearTimeout(timer);
        resolve(child);
      }
    };
    child.stdout.on("data", collect);
    child.stderr.on("data", collect);
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error("corvalis-ws ended with " + code + ": " + serverOutput));
    });
  });
}

function stopServer(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const kill = setTimeout(() => child.kill("SIGKILL"), 30000);
    child.once("exit", () => {
      clearTimeout(kill);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), "corvalis-browser-"));
  const demo = path.join(temp, "demo");
  // "  admin: <password>", one line per account.
  const printed = execFileSync(program, ["--init-demo", demo], { encoding: "utf8", timeout: START_TIMEOUT_MS });
  for (const [, user, password] of printed.matchAll(/^ +(\w+): (\S+)$/gm)) passwords[user] = password;
  assert.ok(passwords.admin && passwords.desenv && Object.keys(passwords).length === 3, printed);

  for (let attempt = 1; !server; ++attempt) {
    const port = await freePort();
    const httpsPort = await freePort();
    try {
      server = await startServer(port, httpsPort, path.join(demo, "corvalis-ws.toml"));
      baseUrl = "http://127.0.0.1:" + port;
      httpsUrl = "https://localhost:" + httpsPort;
    } catch (error) {
      // Someone took the port between the probe and the bind: try another one.
      if (attempt >= 5 || !/in use/i.test(error.message)) throw error;
    }
  }

  // The demo certificate is self-signed: Chromium accepts exactly its key, nothing else.
  const certificate = new crypto.X509Certificate(fs.readFileSync(path.join(demo, "https-certificate.pem")));
  const spki = crypto.createHash("sha256")
                 .update(certificate.publicKey.export({ type: "spki", format: "der" }))
                 .digest("base64");
  browser = await chromium.launchPersistentContext(path.join(temp, "profile"), {
    executablePath: chromiumPath,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--ignore-certificate-errors-spki-list=" + spki],
  });
});

after(async () => {
  if (browser) await browser.close();
  await stopServer(server);
  if (temp) fs.rmSync(temp, { recursive: true, force: true });
});

// A page that fails the test on any script error it reports.
async function openPage(pathName, origin = baseUrl) {
  const page = await browser.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  const response = await page.goto(origin + pathName);
  assert.equal(response.status(), 200);
  return { page, problems };
}

// Markup and the characters that the protocol escapes, to show the reply goes in as text.
const TEXT = "<b>x</b> a/b \"ç\" & ã";

test("the start page reverses a text through the proxy for every account", { timeout: 120000 }, async () => {
  for (const user of Object.keys(passwords)) {
    const { page, problems } = await openPage("/");
    await page.fill("#userField", user);
    await page.fill("#passwordField", passwords[user]);
    await page.fill("#valueField", TEXT);
    await page.click("#reverseButton");
    await page.waitForFunction(() => document.getElementById("result").textContent ||
                                     document.getElementById("error").textContent);
    assert.equal(await page.textContent("#error"), "", user);
    assert.equal(await page.textContent("#result"), [...TEXT].reverse().join(""), user);
    assert.equal(await page.locator("#result *").count(), 0, "the reply was inserted as markup");
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test("the start page works the same over HTTPS", { timeout: 60000 }, async () => {
  const { page, problems } = await openPage("/", httpsUrl);
  await page.fill("#userField", "admin");
  await page.fill("#passwordField", passwords.admin);
  await page.fill("#valueField", TEXT);
  await page.click("#reverseButton");
  await page.waitForFunction(() => document.getElementById("result").textContent ||
                                   document.getElementById("error").textContent);
  assert.equal(await page.textContent("#error"), "");
  assert.equal(await page.textContent("#result"), [...TEXT].reverse().join(""));
  assert.deepEqual(problems, []);
  await page.close();
});

test("the start page reports a wrong password", { timeout: 60000 }, async () => {
  const { page } = await openPage("/");
  await page.fill("#userField", "desenv");
  await page.fill("#passwordField", "wrong");
  await page.click("#reverseButton");
  await page.waitForFunction(() => document.getElementById("error").textContent);
  assert.match(await page.textContent("#error"), /\(HTTP 403\)$/);
  assert.equal(await page.textContent("#result"), "");
  await page.close();
});

test("the invoker page lists the methods and calls EchoString", { timeout: 120000 }, async () => {
  const cases = [
    ["admin", 200, '{"result":["<b>x<\\/b> a\\/b \\"\\u00E7\\" & \\u00E3"]}'],
    ["desenv", 403, '{"error":"desenv is not authorized to perform the requested action."}'],
  ];
  for (const [user, status, reply] of cases) {
    const { page, problems } = await openPage("/ServerFunctionInvoker");
    await page.fill("#userField", user);
    await page.fill("#passwordField", passwords[user]);
    await page.click("#listButton");
    const row = page.locator('tr[data-method="TCorvalisWS.EchoString"]');
    await row.waitFor();
    assert.equal(await page.locator('tr[data-method="TCorvalisWS.ReverseString"]').count(), 1);
    assert.equal(await page.locator('tr[data-method^="DSMetadata."]').count(), 0);
    await row.locator('[data-parameter="Value"]').fill(TEXT);
    await row.locator("button.call").click();
    await page.waitForFunction(() => document.getElementById("reply").textContent);
    assert.equal(await page.textContent("#status"), "HTTP " + status, user);
    assert.equal(await page.textContent("#reply"), reply, user);
    assert.equal(await page.locator("#reply *").count(), 0, "the reply was inserted as markup");
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test("the status page draws the server's samples as they come", { timeout: 120000 }, async () => {
  const authorization = "Basic " + Buffer.from("admin:" + passwords.admin).toString("base64");
  const calls = ["/datasnap/rest/TCorvalisWS/ReverseString/abc", "/datasnap/rest/TCorvalisFiscal/NCM/atualizados",
                 "/no-such-page"];
  // Calls of every kind, each in a loop of its own, while the samples are taken (one each 5 s), so
  // that each plot has data.
  let calling = true;
  const traffic = Promise.all(calls.map(async (call) => {
    while (calling) {
      const reply = await fetch(baseUrl + call, { headers: { Authorization: authorization } });
      await reply.arrayBuffer();
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }));
  const { page, problems } = await openPage("/status");
  await page.setViewportSize({ width: 1400, height: 900 });
  try {
    await page.waitForFunction(() => Number(document.body.dataset.samples) >= 3 &&
                                     ["requests", "latency", "connections", "cache"].every(
                                       (id) => Number(document.getElementById(id).dataset.points) > 0),
                               null, { timeout: 60000 });
  } finally {
    calling = false;
    await traffic;
  }
  assert.match(await page.textContent("#version"), /^\d+\.\d+\.\d+/);
  assert.match(await page.textContent("#config"), /corvalis-ws\.toml$/);
  assert.match(await page.textContent("#uptime"), /^\d+m \d+s$/);
  assert.equal(await page.textContent("#error"), "");
  assert.equal(await page.locator("#reasons tbody tr").count(), 13);
  fs.mkdirSync(path.join(root, "build"), { recursive: true });
  await page.screenshot({ path: path.join(root, "build", "status-page.png"), fullPage: true });
  assert.deepEqual(problems, []);
  await page.close();
});
