// Checks GET /openapi.json of a running server with an OpenAPI 3.1 validator, then calls a
// method through a client that openapi-client-axios builds from the description alone.
// Usage: node check.mjs <base URL> <user> <password>; prints "ok - ..." / "not ok - ..." lines
// and exits 1 when any check failed.
import { Validator } from "@seriousme/openapi-schema-validator";
import { OpenAPIClientAxios } from "openapi-client-axios";

const [base, user, password] = process.argv.slice(2);
let failed = 0;
function report(ok, name, detail) {
  console.log(`${ok ? "ok" : "not ok"} - ${name}${ok || !detail ? "" : `: ${detail}`}`);
  if (!ok) failed++;
}

const reply = await fetch(`${base}/openapi.json`);
const document = await reply.json();
report(reply.status === 200 && document.openapi === "3.1.0", "GET /openapi.json is an OpenAPI 3.1 document");

const validator = new Validator();
const result = await validator.validate(structuredClone(document));
report(result.valid && validator.version === "3.1", "the description passes the OpenAPI 3.1 schema",
       JSON.stringify(result.errors));

// Every published method has its POST form, and its GET form where all parameters are text.
const operations = new Set();
for (const item of Object.values(document.paths)) for (const op of Object.values(item)) operations.add(op.operationId);
const expected = ["TCorvalisWS_ReverseString_get", "TCorvalisWS_ReverseString_post", "TCorvalisWS_ApplyChanges_post",
                  "TCorvalisFiscal_NCM_get", "DSAdmin_GetServerMethods_post"];
const missing = expected.filter((id) => !operations.has(id));
report(missing.length === 0 && !operations.has("TCorvalisWS_ApplyChanges_get"), "the call forms of the methods",
       `missing ${missing}`);

const api = new OpenAPIClientAxios({ definition: document, withServer: { url: base } });
const client = await api.init();
const auth = { auth: { username: user, password } };
try {
  const byGet = await client.TCorvalisWS_ReverseString_get({ Value: "abc" }, null, auth);
  report(byGet.status === 200 && JSON.stringify(byGet.data) === '{"result":["cba"]}' &&
         /^dssession=/.test(byGet.headers.pragma), "a generated GET call", JSON.stringify(byGet.data));
  const byPost = await client.TCorvalisWS_ReverseString_post(null, { _parameters: ["xyz"] }, auth);
  report(byPost.status === 200 && JSON.stringify(byPost.data) === '{"result":["zyx"]}', "a generated POST call",
         JSON.stringify(byPost.data));
} catch (error) {
  report(false, "generated calls", String(error));
}
process.exit(failed ? 1 : 0);
