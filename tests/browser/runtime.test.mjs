// The client runtime js/corvalis-rest.js in node against a small loopback server that plays
// the REST surface: sessions through "Pragma", Basic credentials, expired sessions, errors.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import fs from "node:fs";
import vm from "node:vm";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
vm.runInThisContext(fs.readFileSync(path.join(root, "js/corvalis-rest.js"), "utf8"));
const { Connection, buildRequest, parsePragma } = globalThis.CorvalisRest;

// Every request the fake server saw: {method, url, authorization, pragma, body}.
let seen = [];
const sessions = new Set();
let nextSession = 1;
let server;
let baseUrl;

function reply(response, status, body, headers = {}, reason = undefined) {
  response.writeHead(status, reason, { "Content-Type": "application/json", ...headers });
  response.end(typeof body === "string" ? body : JSON.stringify(body));
}

before(async () => {
  server = http.createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const authorization = request.headers.authorization;
      const pragma = request.headers.pragma;
      seen.push({ method: request.method, url: request.url, authorization, pragma, body });
      let session = parsePragma(pragma).dssession;
      if (session !== undefined && !sessions.has(session)) {
        return reply(response, 403, { SessionExpired: "The specified session has expired due to inactivity or was an invalid Session ID" },
                     {}, "Session has expired");
      }
      if (session === undefined) {
        const credentials = authorization && Buffer.from(authorization.slice(6), "base64").toString("utf8");
        if (!credentials) return reply(response, 401, "", { "WWW-Authenticate": 'Basic realm="REST"' });
        if (!credentials.endsWith(":right")) return reply(response, 403, "");
        session = "s" + nextSession++;
        sessions.add(session);
      }
      const headers = { Pragma: "dssession=" + session + ",dssessionexpires=1200000" };
      const method = decodeURIComponent(request.url.split("/")[4]);
      if (method === "Fail") return reply(response, 500, { error: "Something went wrong" }, headers);
      if (method === "Denied") return reply(response, 403, { error: "desenv is not authorized to perform the requested action." }, headers);
      if (method === "Slow") return setTimeout(() => reply(response, 200, { result: ["slow"] }, headers), 50);
      reply(response, 200, { result: ["first", "second"] }, headers);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  baseUrl = "http://127.0.0.1:" + server.address().port;
});

after(() => server.close());

function fresh(user = "ação", password = "p:right") {
  seen = [];
  return new Connection({ baseUrl, user, password });
}

test("requests: GET carries arguments as segments, POST and PUT a quoted name and _parameters", () => {
  const cases = [
    [["C", "M", ["a/b", "ç ?#"], "GET"], "/datasnap/rest/C/M/a%2Fb/%C3%A7%20%3F%23", undefined],
    [["C", "M", [null, undefined, ""], "GET"], "/datasnap/rest/C/M/null/null/", undefined],
    [["C", "M", [{ k: 1 }], "DELETE"], "/datasnap/rest/C/M/%7B%22k%22%3A1%7D", undefined],
    [["C", "M", [], undefined], "/datasnap/rest/C/M", undefined],
    [["T C", "Apply", [{ x: [1] }, undefined], "POST"], "/datasnap/rest/T%20C/%22Apply%22", '{"_parameters":[{"x":[1]},null]}'],
    [["C", "Apply", ["v"], "put"], "/datasnap/rest/C/%22Apply%22", '{"_parameters":["v"]}'],
  ];
  for (const [args, url, body] of cases) {
    const request = buildRequest("", ...args);
    assert.equal(request.url, url);
    assert.equal(request.body, body);
  }
});

test("the first call sends Basic credentials, later calls only the session", async () => {
  const connection = fresh();
  const first = await connection.call("TCorvalisWS", "ReverseString", ["abc"]);
  assert.equal(first.value, "first");
  assert.deepEqual(first.result, ["first", "second"]);
  assert.deepEqual(connection.lastResult, ["first", "second"]);
  await connection.call("TCorvalisWS", "ReverseString", ["def"]);
  assert.equal(seen.length, 2);
  assert.equal(seen[0].authorization, "Basic " + Buffer.from("ação:p:right", "utf8").toString("base64"));
  assert.equal(seen[1].authorization, undefined);
  assert.equal(seen[1].pragma, "dssession=" + connection.sessionId);
  assert.ok(connection.sessionExpiresAt > Date.now() + 1190000);
});

test("an expired session is dropped and the call repeated once with credentials", async () => {
  const connection = fresh();
  await connection.call("C", "M", []);
  const old = connection.sessionId;
  sessions.delete(old);
  const outcome = await connection.call("C", "M", []);
  assert.equal(outcome.value, "first");
  assert.notEqual(connection.sessionId, old);
  assert.deepEqual(seen.map((r) => [r.pragma === "dssession=" + old, r.authorization !== undefined]),
                   [[false, true], [true, false], [false, true]]);

  // Without credentials there is nothing to repeat with: the expiry is the answer.
  const anonymous = fresh("", "");
  anonymous.sessionId = "gone";
  await assert.rejects(anonymous.call("C", "M", []), (error) =>
    error.status === 403 && /expired due to inactivity/.test(error.message) && anonymous.sessionId === null);
  assert.equal(seen.length, 1);
});

test("failures reject with the message and the HTTP status, and leave the session", async () => {
  const cases = [
    [fresh(), "Fail", 500, "Something went wrong"],
    [fresh(), "Denied", 403, "desenv is not authorized to perform the requested action."],
    [fresh("", ""), "M", 401, "Login required: user name and password"],
    [fresh("desenv", "wrong"), "M", 403, "Forbidden"],
  ];
  for (const [connection, method, status, message] of cases) {
    await assert.rejects(connection.call("C", method, []), (error) => {
      assert.equal(error.name, "RestError");
      assert.equal(error.status, status);
      assert.equal(error.message, message);
      return true;
    });
  }
  const connection = fresh();
  await assert.rejects(connection.call("C", "Fail", []));
  assert.ok(connection.sessionId);
  await connection.call("C", "M", []);
  assert.equal(seen.at(-1).authorization, undefined);
});

test("calls made while the first opens the session share that session", async () => {
  const connection = fresh();
  const values = await Promise.all([connection.call("C", "Slow", []), connection.call("C", "M", []),
                                    connection.call("C", "M", [])]);
  assert.deepEqual(values.map((v) => v.value), ["slow", "first", "first"]);
  assert.equal(seen.filter((r) => r.authorization).length, 1);
  assert.equal(new Set(seen.map((r) => parsePragma(r.pragma).dssession).filter(Boolean)).size, 1);
});

test("new credentials open a new session", async () => {
  const connection = fresh();
  await connection.call("C", "M", []);
  connection.setCredentials("other", "right");
  await connection.call("C", "M", []);
  assert.equal(seen[1].authorization, "Basic " + Buffer.from("other:right").toString("base64"));
  assert.equal(parsePragma(seen[1].pragma).dssession, undefined);
});
